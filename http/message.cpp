// Header names, request ids and the Basic credentials.
#include "http/message.h"

#include <openssl/evp.h>

#include <atomic>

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

std::uint64_t Request::new_id() {
    // Atomic, so that clients on several threads never share an id.
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

}  // namespace http
