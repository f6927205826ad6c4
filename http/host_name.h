// Internationalised host names in their IDNA ASCII form, as every host form
// that goes on the wire holds them (endpoint.h makes those forms).
#pragma once

#include <string>

#include "http/error.h"

namespace http {

// An internationalised host name in its ASCII form (IDNA 2008 / UTS 46
// non-transitional); an ASCII name as it is. Fails for names IDNA rejects,
// and for those whose ASCII form holds anything but letters, digits, "-", "."
// and "_" (a compatibility character mapped to a URL delimiter).
Result<std::string> host_name_to_ascii(const std::string& name);

}  // namespace http
