// Header look-up on responses; names compare without regard to letter case.
#include "http/message.h"

#include <openssl/evp.h>

#include <algorithm>

#include "http/ascii.h"

namespace http {

std::string basic_authorization(const UserInfo& user) {
    const std::string credentials = user.username + ":" + user.password;
    std::string encoded(4 * ((credentials.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(credentials.data()),
                                       static_cast<int>(credentials.size()));
    encoded.resize(static_cast<std::size_t>(length));
    return "Basic " + encoded;
}

bool header_name_equals(std::string_view a, std::string_view b) {
    return ascii::equals_ignoring_case(a, b);
}

const std::string* Response::find_header(std::string_view name) const {
    for (const Header& header : headers) {
        if (header_name_equals(header.name, name)) {
            return &header.value;
        }
    }
    return nullptr;
}

void Response::remove_header(std::string_view name) {
    std::erase_if(headers, [name](const Header& header) { return header_name_equals(header.name, name); });
}

}  // namespace http
