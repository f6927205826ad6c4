// The CONNECT tunnel through an HTTP proxy: the request head, the status of
// the proxy's answer (read by the HTTP/1.1 head parser), and the hand-over of
// the stream with nothing lost.
#include "http/h1/tunnel.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "http/error_text.h"
#include "http/h1/connection.h"

namespace http::h1 {

Result<std::unique_ptr<net::Stream>> connect_tunnel(std::unique_ptr<net::Stream> proxy,
                                                    const std::string& target_address,
                                                    const std::string& proxy_authorization, Deadline deadline) {
    // Header values come from parsed URLs, but one that breaks its line would
    // add lines of its own to the request.
    if (breaks_header_line(target_address) || breaks_header_line(proxy_authorization)) {
        return Error(ErrorKind::bad_request, "invalid character in CONNECT request");
    }
    std::string head = "CONNECT " + target_address + " HTTP/1.1\r\nHost: " + target_address + "\r\n";
    if (!proxy_authorization.empty()) {
        head += "Proxy-Authorization: " + proxy_authorization + "\r\n";
    }
    head += "\r\n";

    proxy->set_deadline(deadline);
    if (Error error = proxy->write(head.data(), head.size()); !error.ok()) {
        return error;
    }

    net::BufferedReader reader(std::move(proxy));
    auto response = read_response_head(reader);
    if (!response.ok()) {
        // A tunnel is always opened on a new connection, so a connection lost
        // here is a plain network failure, not one to retry elsewhere.
        const Error error = response.error().wrapped("reading CONNECT response: ");
        return error.kind() == ErrorKind::connection_lost ? error.with_kind(ErrorKind::network) : error;
    }
    if (response->status != 200) {
        const std::string_view reason = response->reason;
        if (reason.empty()) {
            return Error(ErrorKind::network, "unknown status code");
        }
        // The reason reaches the user's terminal: control characters go there escaped.
        const bool plain =
            std::none_of(reason.begin(), reason.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
        return Error(ErrorKind::network, plain ? std::string(reason) : quote(reason));
    }

    reader.consume(response->size);
    std::unique_ptr<net::Stream> tunnel = reader.take_stream();
    tunnel->set_deadline(std::nullopt);
    return tunnel;
}

}  // namespace http::h1
