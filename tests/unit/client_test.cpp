// The client's redirect rules against scripted connections: which statuses are
// followed, how Location resolves, the Referer and Authorization of each hop,
// the limit of ten requests per GET, and the drained redirect body whose
// connection carries the next hop.
#include "http/client.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/transport.h"
#include "tests/support/fake_connection.h"
#include "tests/support/read_to_end.h"

namespace http {
namespace {

using test_support::Answer;
using test_support::EventLog;
using test_support::FakeConnection;

Answer redirect(int status, std::string location) {
    return Answer::response(status, {{"Location", std::move(location)}});
}

// A client whose connections answer each URL (in normal form) as the test
// says, 200 where it says nothing. `sent` gets one line per request: its URL,
// then its own fields (Authorization, Referer) in order.
class ClientTest : public ::testing::Test {
protected:
    std::unique_ptr<Client> make_client() {
        auto transport = std::make_unique<Transport>(
            [this](const Request&, const std::optional<Proxy>&) -> Result<std::unique_ptr<Connection>> {
                ++opened;
                return std::unique_ptr<Connection>(std::make_unique<FakeConnection>(
                    "connection", log, [this](const Request& request) { return answer(request); }));
            },
            ProxySelector(ProxyEnvironment{}));
        return Client::over(std::move(transport));
    }

    // The final status, or the error's text; the body is read to its end.
    std::string get(const std::string& url) {
        Result<Response> response = client->get(url);
        if (!response.ok()) {
            return response.error().text();
        }
        test_support::read_to_end(*response->body);
        return std::to_string(response->status);
    }

    std::map<std::string, Answer> answers;
    EventLog sent;
    int opened = 0;
    std::unique_ptr<Client> client = make_client();

private:
    Answer answer(const Request& request) {
        std::string line = request.url().to_string();
        for (const Header& header : request.headers()) {
            line += " " + header.name + ": " + header.value;
        }
        sent.push_back(line);
        const auto found = answers.find(request.url().to_string());
        return found == answers.end() ? Answer{} : found->second;
    }

    std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
};

TEST_F(ClientTest, FollowsTheFiveRedirectStatusesAndNoOther) {
    for (const int status : {301, 302, 303, 307, 308, 300, 304, 305, 306, 200, 404}) {
        SCOPED_TRACE(status);
        answers = {{"http://a.test/", redirect(status, "/next")}};
        sent.clear();
        const bool followed = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        EXPECT_EQ(get("http://a.test/"), followed ? "200" : std::to_string(status));
        EXPECT_EQ(sent.size(), followed ? 2U : 1U);
    }
}

struct HopsCase {
    const char* name;
    const char* url;
    std::map<std::string, Answer> answers;
    std::string outcome;  // the final status, or the error's text
    EventLog sent;
};

class ClientHopsTest : public ClientTest, public ::testing::WithParamInterface<HopsCase> {};

TEST_P(ClientHopsTest, SendsTheseRequests) {
    answers = GetParam().answers;
    EXPECT_EQ(get(GetParam().url), GetParam().outcome);
    EXPECT_EQ(sent, GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(
    Client, ClientHopsTest,
    ::testing::Values(
        HopsCase{"RelativeLocationResolvesAgainstTheRequestUrl",
                 "http://a.test/dir/page?q=1",
                 {{"http://a.test/dir/page?q=1", redirect(302, "../other?x=2#part")}},
                 "200",
                 {"http://a.test/dir/page?q=1", "http://a.test/other?x=2#part Referer: http://a.test/dir/page?q=1"}},
        HopsCase{"RefererHasNeitherUserInformationNorFragment",
                 "http://user:secret@a.test/p#top",
                 {{"http://user:secret@a.test/p#top", redirect(301, "http://b.test/")}},
                 "200",
                 {"http://user:secret@a.test/p#top Authorization: Basic dXNlcjpzZWNyZXQ=",
                  "http://b.test/ Referer: http://a.test/p"}},
        // A URI, as the request line and Host field carry it; an empty path is "/".
        HopsCase{
            "RefererIsEscapedAsTheRequestTargetIs",
            "http://bücher.test/ü x?q=a b&r=é&t=%zz ",
            {{"http://bücher.test/%C3%BC%20x?q=a b&r=é&t=%zz ", redirect(302, "http://a.test")},
             {"http://a.test", redirect(302, "/s?p=d a")},
             {"http://a.test/s?p=d a", redirect(302, "/end")}},
            "200",
            {"http://bücher.test/%C3%BC%20x?q=a b&r=é&t=%zz ",
             "http://a.test Referer: http://xn--bcher-kva.test/%C3%BC%20x?q=a%20b&r=%C3%A9&t=%zz%20",
             "http://a.test/s?p=d a Referer: http://a.test/", "http://a.test/end Referer: http://a.test/s?p=d%20a"}},
        // The request line keeps what a URI excludes as written; the Referer
        // escapes it, the brackets of an IP literal aside.
        HopsCase{"RefererEscapesWhatAUriExcludes",
                 "http://a.test/p[1]?a=<x>&b={1}|^\"`\\[]",
                 {{"http://a.test/p[1]?a=<x>&b={1}|^\"`\\[]", redirect(302, "http://[::1]:8/q[2]")},
                  {"http://[::1]:8/q[2]", redirect(302, "/end")}},
                 "200",
                 {"http://a.test/p[1]?a=<x>&b={1}|^\"`\\[]",
                  "http://[::1]:8/q[2] Referer: http://a.test/p%5B1%5D?a=%3Cx%3E&b=%7B1%7D%7C%5E%22%60%5C%5B%5D",
                  "http://[::1]:8/end Referer: http://[::1]:8/q%5B2%5D"}},
        HopsCase{"ErrorTextsKeepTheUrlAsWritten",
                 "http://a.test/",
                 {{"http://a.test/", redirect(302, "/s?p=d é")},
                  {"http://a.test/s?p=d é", Answer::failure(ErrorKind::network)}},
                 "Get \"http://a.test/s?p=d é\": connection failed",
                 {"http://a.test/", "http://a.test/s?p=d é Referer: http://a.test/"}},
        HopsCase{"EachHopIsAuthorizedByTheUserInformationOfItsOwnUrl",
                 "http://a.test/",
                 {{"http://a.test/", redirect(307, "http://me:pw@b.test/")},
                  {"http://me:pw@b.test/", redirect(308, "/last")},  // keeps the base's user information
                  {"http://me:pw@b.test/last", redirect(303, "http://c.test/")}},
                 "200",
                 {"http://a.test/", "http://me:pw@b.test/ Authorization: Basic bWU6cHc= Referer: http://a.test/",
                  "http://me:pw@b.test/last Authorization: Basic bWU6cHc= Referer: http://b.test/",
                  "http://c.test/ Referer: http://b.test/last"}},
        HopsCase{"HttpsToHttpSendsNoReferer",
                 "https://a.test/",
                 {{"https://a.test/", redirect(302, "https://b.test/")},
                  {"https://b.test/", redirect(302, "http://c.test/")},
                  {"http://c.test/", redirect(302, "https://d.test/")}},
                 "200",
                 {"https://a.test/", "https://b.test/ Referer: https://a.test/", "http://c.test/",
                  "https://d.test/ Referer: http://c.test/"}},
        HopsCase{"RedirectWithoutLocationIsTheResponse",
                 "http://a.test/",
                 {{"http://a.test/", Answer::response(302, {})}},
                 "302",
                 {"http://a.test/"}},
        HopsCase{"EmptyLocationIsTheResponse",
                 "http://a.test/",
                 {{"http://a.test/", redirect(301, "")}},
                 "301",
                 {"http://a.test/"}},
        // A host whose ASCII form holds a delimiter is refused before any request.
        HopsCase{"HostMappedToADelimiterIsRefused",
                 "http://x\uff20a.test/",
                 {},
                 "Get \"http://x\uff20a.test/\": invalid host name \"x\uff20a.test\": its ASCII form \"x@a.test\" "
                 "contains \"@\"",
                 {}},
        HopsCase{"LocationWhoseHostMapsToADelimiterIsRefused",
                 "http://a.test/",
                 {{"http://a.test/", redirect(302, "http://b\uff0fc.test/")}},
                 "Get \"http://b\uff0fc.test/\": invalid host name \"b\uff0fc.test\": its ASCII form \"b/c.test\" "
                 "contains \"/\"",
                 {"http://a.test/"}},
        HopsCase{"LocationThatDoesNotParseFailsTheGet",
                 "http://a.test/",
                 {{"http://a.test/", redirect(302, "http://user:pw@[::1/")}},
                 "Get \"http://a.test/\": failed to parse Location header \"http://user:***@[::1/\": missing \"]\" "
                 "in host",
                 {"http://a.test/"}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(ClientTest, TenRequestsPerGetAtMost) {
    const struct {
        int redirects;
        std::string outcome;
    } cases[] = {
        {9, "200"},
        {10, "Get \"/11\": stopped after 10 redirects"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirects);
        answers.clear();
        sent.clear();
        for (int hop = 1; hop <= c.redirects; ++hop) {
            answers["http://a.test/" + std::to_string(hop)] = redirect(302, "/" + std::to_string(hop + 1));
        }
        EXPECT_EQ(get("http://a.test/1"), c.outcome);
        EXPECT_EQ(sent.size(), 10U);
    }
    Result<Response> stopped = client->get("http://a.test/1");
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().kind(), ErrorKind::too_many_redirects);
}

TEST_F(ClientTest, RedirectBodyUpToTheLimitIsDrainedSoItsConnectionCarriesTheNextHop) {
    const struct {
        std::size_t body_size;  // of unknown length
        int connections;
    } cases[] = {{2048, 1}, {2049, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body_size);
        client = make_client();
        opened = 0;
        answers = {{"http://a.test/", Answer::response(302, {{"Location", "/b"}}, std::string(c.body_size, 'x'))}};
        EXPECT_EQ(get("http://a.test/"), "200");
        EXPECT_EQ(opened, c.connections);
    }
}

}  // namespace
}  // namespace http
