// Writing HTTP/1.1 request heads; see request_writer.h.
#include "http/h1/request_writer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "http/content_coding.h"
#include "http/error_text.h"
#include "http/net/stream.h"
#include "http/wire_defaults.h"

namespace http::h1 {
namespace {

// Builds a GET request head in two passes: first the pieces taken from the request and the form
// are checked for bytes that would break their line, then they are appended in h1_request_order,
// so a refused request leaves before output is built. format_and_keep stores the finished head in
// the thread's last_formatted_head(), together with the id and form it was built for, where
// formatted_request() finds it again. A failed format leaves the head kept before untouched.
Error check_field(std::string_view value, std::string_view what) {
    if (!breaks_header_line(value)) {
        return {};
    }
    return Error(ErrorKind::bad_request, "invalid byte in " + std::string(what));
}

}  // namespace

bool breaks_header_line(std::string_view text) {
    // The explicit length 3 keeps the NUL in the set; a view made from the bare literal would end
    // before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

Result<std::string> format_request(const Request& request, const RequestForm& form) {
    // Owns the bytes `target` views in absolute form, so it has to live as long as `target` does.
    const std::string absolute_target = form.absolute_form ? request.absolute_target() : std::string();
    const std::string_view target = form.absolute_form ? std::string_view(absolute_target) : request.target();
    std::vector<const Header*> own_fields;
    for (const Header& header : request.headers()) {
        own_fields.push_back(&header);
    }
    // Sorts pointers, leaving the request's own order alone. Fields of equal name keep their given
    // order, and names compare byte by byte, so "Zeta" comes before "accept".
    std::stable_sort(own_fields.begin(), own_fields.end(),
                     [](const Header* a, const Header* b) { return a->name < b->name; });

    const std::pair<std::string_view, std::string_view> checked[] = {
        {target, "request target"},
        {request.authority(), "Host header"},
        {form.proxy_authorization, "Proxy-Authorization header"},
    };
    for (const auto& [value, what] : checked) {
        if (Error error = check_field(value, what); !error.ok()) {
            return error;
        }
    }
    for (const Header* header : own_fields) {
        // A colon inside a name would move the split: name "a:b" with value "c" would read as
        // field "a" with value "b: c".
        if (header->name.empty() || header->name.find_first_of(": \t\r\n") != std::string::npos ||
            header->name.find('\0') != std::string::npos) {
            return Error(ErrorKind::bad_request, "invalid header name " + quote(header->name));
        }
        if (Error error = check_field(header->value, "value of header " + header->name); !error.ok()) {
            return error;
        }
    }

    std::string head;
    head.reserve(net::connection_buffer_size);
    const auto add_line = [&head](std::string_view name, std::string_view value) {
        head.append(name).append(": ").append(value).append("\r\n");
    };
    head.append("GET ").append(target).append(" HTTP/1.1\r\n");
    for (const RequestPart part : h1_request_order) {
        switch (part) {
        case RequestPart::authority:
            add_line("Host", request.authority());
            break;
        case RequestPart::user_agent:
            add_line("User-Agent", h1_user_agent);
            break;
        case RequestPart::own_fields:
            for (const Header* header : own_fields) {
                add_line(header->name, header->value);
            }
            break;
        case RequestPart::accept_encoding:
            add_line("Accept-Encoding", requested_coding);
            break;
        case RequestPart::proxy_authorization:
            if (!form.proxy_authorization.empty()) {
                add_line("Proxy-Authorization", form.proxy_authorization);
            }
            break;
        }
    }
    head.append("\r\n");
    return head;
}

Result<std::string_view> format_and_keep(const Request& request, const RequestForm& form) {
    Result<std::string> head = format_request(request, form);
    if (!head.ok()) {
        return head.error();
    }
    // Reached only with a good head. The returned view points into `last.bytes`, which the next
    // format on this thread replaces.
    FormattedHead& last = last_formatted_head();
    last.bytes = std::move(head).value();
    last.request_id = request.id();
    last.absolute_form = form.absolute_form;
    last.proxy_authorization = form.proxy_authorization;
    return std::string_view(last.bytes);
}

}  // namespace http::h1
