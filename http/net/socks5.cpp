// SOCKS 5: greeting and method choice, RFC 1929 username/password
// sub-negotiation, then the CONNECT request and its reply, every field of
// which is checked before the stream is handed on.
#include "http/net/socks5.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "http/ip_address.h"

namespace http::net {
namespace {

// Speaks the client side of a SOCKS 5 proxy handshake over a stream that is already connected.
// socks5_connect checks the arguments, sets the deadline and runs negotiate, which takes the steps
// in a fixed order: method choice, login if the proxy chose it, request, reply. The steps share
// one Handshake, which holds the stream and the error prefix, and the first error ends the
// sequence. Reads ask for exactly the bytes the next field needs, so nothing the target sends is
// taken off the stream.
constexpr std::uint8_t socks_version = 5;
constexpr std::uint8_t method_none = 0x00;
constexpr std::uint8_t method_username_password = 0x02;
constexpr std::uint8_t method_unacceptable = 0xff;
constexpr std::uint8_t username_password_version = 1;
constexpr std::uint8_t command_connect = 1;
constexpr std::uint8_t address_ipv4 = 1;
constexpr std::uint8_t address_domain = 3;
constexpr std::uint8_t address_ipv6 = 4;
constexpr std::size_t max_field = 255;  // one length byte

// A code without a case keeps its number in the text, so 9 gives "unknown reply code 9". Code 0 is
// success, which read_reply sorts out before calling this.
std::string reply_meaning(std::uint8_t code) {
    switch (code) {
    case 1:
        return "general SOCKS server failure";
    case 2:
        return "connection not allowed by ruleset";
    case 3:
        return "network unreachable";
    case 4:
        return "host unreachable";
    case 5:
        return "connection refused";
    case 6:
        return "TTL expired";
    case 7:
        return "command not supported";
    case 8:
        return "address type not supported";
    default:
        return "unknown reply code " + std::to_string(code);
    }
}

// Writes a length byte and then the bytes, so "bob" goes out as 3, 'b', 'o', 'b'. The cast keeps
// one byte of the size, and 256 would announce 0, so callers depend on the length checks in
// socks5_connect.
void append_field(std::string& message, std::string_view field) {
    message += static_cast<char>(field.size());
    message += field;
}

// One exchange with the proxy; every failure is reported with the same prefix.
class Handshake {
public:
    // Refers to the stream without owning it, so the stream must outlive this object.
    Handshake(Stream& stream, std::string prefix) : stream_(stream), prefix_(std::move(prefix)) {}

    Error fail(std::string_view cause) const { return Error(ErrorKind::network, prefix_ + std::string(cause)); }

    Error send(const std::string& message) {
        Error error = stream_.write(message.data(), message.size());
        // The stream's error is wrapped rather than replaced through fail(), so that a timeout
        // stays a timeout.
        return error.ok() ? error : error.wrapped(prefix_);
    }

    // Fills `bytes` completely; the proxy closing the connection first is a failure.
    Error receive(std::uint8_t* bytes, std::size_t size) {
        std::size_t received = 0;
        // One read may give fewer bytes than asked for: a 4-byte header can arrive as 1 and then
        // 3. Asking for no more than the remainder leaves whatever follows the field in the
        // stream.
        while (received < size) {
            auto count = stream_.read(reinterpret_cast<char*>(bytes) + received, size - received);
            if (!count.ok()) {
                return count.error().wrapped(prefix_);
            }
            // A count of 0 is the end of the stream; without this check the loop would never
            // finish.
            if (count.value() == 0) {
                return fail("proxy closed the connection during the handshake");
            }
            received += count.value();
        }
        return {};
    }

private:
    Stream& stream_;
    std::string prefix_;
};

// The greeting and the proxy's choice of method: "no authentication", and
// username/password too when there are credentials.
Result<std::uint8_t> choose_method(Handshake& handshake, bool with_credentials) {
    // Version, number of methods, then the methods: 5, 1, 0 without credentials and 5, 2, 0, 2
    // with them. The string is built from a list of characters because a zero byte would end a C
    // string.
    std::string greeting{static_cast<char>(socks_version), 1, static_cast<char>(method_none)};
    if (with_credentials) {
        greeting[1] = 2;
        greeting += static_cast<char>(method_username_password);
    }
    if (Error error = handshake.send(greeting); !error.ok()) {
        return error;
    }
    std::uint8_t choice[2];
    if (Error error = handshake.receive(choice, sizeof choice); !error.ok()) {
        return error;
    }
    if (choice[0] != socks_version) {
        return handshake.fail("unexpected protocol version " + std::to_string(choice[0]));
    }
    if (choice[1] == method_unacceptable) {
        return handshake.fail("no acceptable authentication methods");
    }
    // The proxy may pick only what the greeting listed. Refusing username/password when there were
    // no credentials is what lets negotiate dereference them later.
    const bool offered = choice[1] == method_none || (choice[1] == method_username_password && with_credentials);
    if (!offered) {
        return handshake.fail("unsupported authentication method " + std::to_string(choice[1]));
    }
    return choice[1];
}

// The username/password sub-negotiation (RFC 1929).
Error log_in(Handshake& handshake, const UserInfo& credentials) {
    // For "bob" with an empty password this sends 1, 3, 'b', 'o', 'b', 0: an empty password still
    // needs its length byte.
    std::string login{static_cast<char>(username_password_version)};
    append_field(login, credentials.username);
    append_field(login, credentials.password);
    if (Error error = handshake.send(login); !error.ok()) {
        return error;
    }
    std::uint8_t status[2];
    if (Error error = handshake.receive(status, sizeof status); !error.ok()) {
        return error;
    }
    if (status[0] != username_password_version) {
        return handshake.fail("unexpected username/password version " + std::to_string(status[0]));
    }
    if (status[1] != 0) {
        return handshake.fail("username/password authentication failed");
    }
    return {};
}

// The CONNECT request: the target's address when its host is an IP literal,
// its name otherwise, and its port.
Error request_connect(Handshake& handshake, const Endpoint& target) {
    std::string request{static_cast<char>(socks_version), static_cast<char>(command_connect), 0};
    if (const std::optional<IpAddress>& address = target.literal) {
        // An IPv4 address sits in the last 4 of the 16 stored bytes, hence the offset of 12. An
        // address not written as IPv4 goes out with all 16.
        const bool ipv4 = address->written_as_ipv4;
        request += static_cast<char>(ipv4 ? address_ipv4 : address_ipv6);
        request.append(reinterpret_cast<const char*>(address->bytes.data()) + (ipv4 ? 12 : 0), ipv4 ? 4 : 16);
    } else {
        request += static_cast<char>(address_domain);
        append_field(request, target.host);
    }
    // The port goes high byte first: 443 becomes 1 and 187. It is dereferenced unchecked, since
    // socks5_connect has already refused a target without one.
    request += static_cast<char>(*target.port >> 8);
    request += static_cast<char>(*target.port & 0xff);
    return handshake.send(request);
}

// The reply to the CONNECT request, read to its end.
Error read_reply(Handshake& handshake) {
    // The fixed part is read on its own because the length of the rest depends on its last byte.
    std::uint8_t reply[4];  // version, reply code, reserved, address type
    if (Error error = handshake.receive(reply, sizeof reply); !error.ok()) {
        return error;
    }
    if (reply[0] != socks_version) {
        return handshake.fail("unexpected protocol version " + std::to_string(reply[0]));
    }
    // Checked before the remaining fields, so that a refusal is reported with the proxy's reason.
    // The rest of such a reply stays unread.
    if (reply[1] != 0) {
        return handshake.fail(reply_meaning(reply[1]));
    }
    if (reply[2] != 0) {
        return handshake.fail("non-zero reserved field in reply");
    }

    // The bound address and port are of no use to us, but must be consumed so
    // that the stream starts with the target's first byte.
    std::uint8_t bound[max_field + 2];
    std::size_t bound_size = 0;
    switch (reply[3]) {
    case address_ipv4:
        bound_size = 4;
        break;
    case address_ipv6:
        bound_size = 16;
        break;
    case address_domain: {
        std::uint8_t length;
        if (Error error = handshake.receive(&length, 1); !error.ok()) {
            return error;
        }
        // One byte gives at most 255, which with the port makes 257, the exact size of `bound`. A
        // length of 0 is accepted and leaves just the port to read.
        bound_size = length;
        break;
    }
    default:
        return handshake.fail("unknown address type " + std::to_string(reply[3]) + " in reply");
    }
    // The extra 2 bytes are the port, so a reply with an IPv4 address takes 4 + 4 + 2 = 10 bytes
    // in all.
    return handshake.receive(bound, bound_size + 2);
}

Error negotiate(Handshake& handshake, const Endpoint& target, const std::optional<UserInfo>& credentials) {
    const Result<std::uint8_t> method = choose_method(handshake, credentials.has_value());
    if (!method.ok()) {
        return method.error();
    }
    // choose_method returns this method only when credentials were given, so the optional holds a
    // value here. If the proxy chose no authentication, they are not sent.
    if (method.value() == method_username_password) {
        if (Error error = log_in(handshake, *credentials); !error.ok()) {
            return error;
        }
    }
    if (Error error = request_connect(handshake, target); !error.ok()) {
        return error;
    }
    return read_reply(handshake);
}

}  // namespace

Error socks5_connect(Stream& proxy, std::string_view proxy_address, const Endpoint& target,
                     const std::optional<UserInfo>& credentials, Deadline deadline) {
    Handshake handshake(proxy, "socks connect tcp " + std::string(proxy_address) + "->" + target.address + ": ");

    // The argument checks come before any I/O, so a refused call leaves the stream and its
    // deadline as they were.
    if (!target.port) {
        return handshake.fail("invalid port");
    }
    // The limit comes from the one length byte of a domain name, but it is applied to IP literals
    // as well.
    if (target.host.empty() || target.host.size() > max_field) {
        return handshake.fail("host name must be 1 to 255 bytes");
    }
    if (credentials) {
        if (credentials->username.empty() || credentials->username.size() > max_field) {
            return handshake.fail("username must be 1 to 255 bytes");
        }
        if (credentials->password.size() > max_field) {
            return handshake.fail("password must be at most 255 bytes");
        }
    }

    // One deadline covers the whole exchange, not each read or write.
    proxy.set_deadline(deadline);
    Error error = negotiate(handshake, target, credentials);
    // The result is held in `error` so that the deadline is removed after a failure as well as
    // after success.
    proxy.set_deadline(std::nullopt);
    return error;
}

}  // namespace http::net
