// The HTTP/1.1 request head exactly as it goes on the wire: the request line,
// the fields in their order (the request's own sorted by name), the absolute
// form and Proxy-Authorization for an HTTP proxy, and the refusal of values
// that would break their line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/h1/request_writer.h"
#include "tests/support/request_heads.h"
#include "tests/support/request_to.h"

namespace http::h1 {
namespace {

using test_support::request_to;

Request example_request() {
    return request_to("http://example.com:8080/a/b?q=1");
}

TEST(H1Request, WritesTheHeadExactly) {
    // Authorization comes from the user information, ahead of the fields given.
    const Request request = request_to("http://u:p@example.com:8080/a/b?q=1",
                                       {{"X-Dup", "first"}, {"Referer", "http://r/"}, {"X-Dup", "second"}});
    Result<std::string> head = format_request(request, RequestForm{});
    ASSERT_TRUE(head.ok()) << head.error().text();
    EXPECT_EQ(
        head.value(),
        test_support::h1_head(
            "/a/b?q=1", "example.com:8080",
            {{"Authorization", "Basic dTpw"}, {"Referer", "http://r/"}, {"X-Dup", "first"}, {"X-Dup", "second"}}));
}

TEST(H1Request, AbsoluteFormWithProxyAuthorization) {
    Result<std::string> head = format_request(example_request(), RequestForm{true, "Basic cHJveHk6cHc="});
    ASSERT_TRUE(head.ok());
    EXPECT_EQ(head.value(),
              test_support::h1_head("http://example.com:8080/a/b?q=1", "example.com:8080", {}, "Basic cHJveHk6cHc="));
}

TEST(H1Request, RefusesFieldsThatWouldSplitTheHead) {
    struct Case {
        const char* name;
        void (*spoil)(Url&, std::vector<Header>&, RequestForm&);
    };
    // Parsing refuses such URLs; a URL put together by hand reaches the writer.
    const Case cases[] = {
        {"CR LF in authority", [](Url& u, std::vector<Header>&, RequestForm&) { u.host_port = "a\r\nX-Evil: 1"; }},
        {"LF in value",
         [](Url&, std::vector<Header>& h, RequestForm&) {
             h = {{"Referer", "x\ny"}};
         }},
        {"NUL in value",
         [](Url&, std::vector<Header>& h, RequestForm&) {
             h = {{"Referer", std::string("x\0y", 3)}};
         }},
        {"colon in name",
         [](Url&, std::vector<Header>& h, RequestForm&) {
             h = {{"A:B", "x"}};
         }},
        {"CR in proxy credentials",
         [](Url&, std::vector<Header>&, RequestForm& f) { f.proxy_authorization = "Basic x\r"; }},
        {"LF in an opaque target", [](Url& u, std::vector<Header>&, RequestForm&) { u.opaque = "q\n"; }},
    };
    for (const Case& c : cases) {
        Url url = example_request().url();
        std::vector<Header> headers;
        RequestForm form;
        c.spoil(url, headers, form);
        Result<Request> made = Request::to(url, headers);
        ASSERT_TRUE(made.ok()) << c.name;
        Result<std::string> head = format_request(made.value(), form);
        ASSERT_FALSE(head.ok()) << c.name;
        EXPECT_EQ(head.error().kind(), ErrorKind::bad_request) << c.name;
    }
}

}  // namespace
}  // namespace http::h1
