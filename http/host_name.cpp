// IDNA conversion of host names; see host_name.h.
#include "http/host_name.h"

#include <idn2.h>

#include <algorithm>
#include <utility>

#include "http/error_text.h"

namespace http {
namespace {

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

Result<std::string> host_name_to_ascii(const std::string& name) {
    if (is_ascii(name)) {
        return name;
    }
    if (name.find('\0') != std::string::npos) {
        return Error(ErrorKind::invalid_url, "invalid host name " + quote(name));
    }
    char* converted = nullptr;
    int rc = idn2_to_ascii_8z(name.c_str(), &converted, IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) {
        return Error(ErrorKind::invalid_url, "invalid host name " + quote(name) + ": " + idn2_strerror(rc));
    }
    std::string result(converted);
    idn2_free(converted);
    return result;
}

}  // namespace http
