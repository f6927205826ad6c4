// The forms of a URL's host that go on the wire: the Host header value, the
// name to resolve, and the TLS server name, with internationalised names in
// their IDNA ASCII form.
#pragma once

#include <string>

#include "http/error.h"
#include "http/url.h"

namespace http {

// The value of the Host header (and of ":authority"): host and port as written,
// an empty port after ":" dropped, an IPv6 zone removed, an internationalised
// name in its ASCII (punycode) form.
Result<std::string> host_header_value(const Url& url);

// The host to resolve and connect to, or to ask a proxy to connect to: no
// port, no brackets, an IPv6 zone kept (decoded), internationalised names in
// ASCII form; a trailing dot stays.
Result<std::string> connect_host(const Url& url);

// An internationalised host name in its ASCII form (IDNA 2008 / UTS 46
// non-transitional); an ASCII name as it is. Fails for names IDNA rejects,
// and for those whose ASCII form holds anything but letters, digits, "-", "."
// and "_" (a compatibility character mapped to a URL delimiter).
Result<std::string> host_name_to_ascii(const std::string& name);

// The host name as a TLS server name, as it is sent and checked: no port, no
// brackets, without its one trailing dot ("example.com." is "example.com"),
// internationalised names in ASCII form. The one place the dot is dropped.
Result<std::string> server_name(const Url& url);

}  // namespace http
