// Reading the proxy settings from the process's environment: the upper-case
// name first, empty values skipped, REQUEST_METHOD for a CGI environment.
// POSIX only: it sets the variables with setenv.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "http/proxy.h"

namespace http {
namespace {

// Sets the proxy variables for one test and puts the previous values back.
class ScopedEnvironment {
public:
    // Clears all the listed variables before setting the case's own, so a proxy configured on the
    // machine running the tests can't leak into a result.
    explicit ScopedEnvironment(const std::map<std::string, std::string>& values) {
        for (const char* name : names) {
            const char* old = std::getenv(name);
            if (old != nullptr) {
                // Copied into a string, because the pointer from getenv may not outlive the
                // unsetenv below. A variable that was unset gets no entry here, while one set to
                // an empty value is kept as empty.
                saved_[name] = old;
            }
            unsetenv(name);
        }
        for (const auto& [name, value] : values) {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnvironment() {
        // Clearing first matters for variables with no saved value: the loop below doesn't touch
        // them, so they would keep the test's value.
        for (const char* name : names) {
            unsetenv(name);
        }
        for (const auto& [name, value] : saved_) {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }

private:
    // Only these names are saved and restored. A case that sets another variable would leave it
    // behind for later tests.
    static constexpr const char* names[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY",   "https_proxy",
                                            "NO_PROXY",   "no_proxy",   "REQUEST_METHOD"};
    std::map<std::string, std::string> saved_;
};

TEST(ProxyEnvironment, ReadsUpperCaseFirstAndSkipsEmptyValues) {
    const struct Case {
        std::map<std::string, std::string> variables;
        ProxyEnvironment expected;
    } cases[] = {
        {{}, {}},
        {{{"HTTP_PROXY", "upper"}, {"http_proxy", "lower"}}, {"upper", "", "", false}},
        {{{"HTTP_PROXY", ""}, {"http_proxy", "lower"}}, {"lower", "", "", false}},
        {{{"https_proxy", "lower"}}, {"", "lower", "", false}},
        {{{"HTTPS_PROXY", " spaced "}, {"https_proxy", "lower"}}, {"", " spaced ", "", false}},
        {{{"NO_PROXY", ""}, {"no_proxy", "a,b"}}, {"", "", "a,b", false}},
        {{{"NO_PROXY", "upper"}, {"no_proxy", "lower"}}, {"", "", "upper", false}},
        {{{"REQUEST_METHOD", "GET"}}, {"", "", "", true}},
        {{{"REQUEST_METHOD", ""}}, {"", "", "", false}},
    };
    for (const Case& c : cases) {
        // A named object, so the variables stay set until the end of this iteration. A temporary
        // would restore the old values before from_process() reads them.
        ScopedEnvironment environment(c.variables);
        ProxyEnvironment read = ProxyEnvironment::from_process();
        EXPECT_EQ(read.http_proxy, c.expected.http_proxy);
        EXPECT_EQ(read.https_proxy, c.expected.https_proxy);
        EXPECT_EQ(read.no_proxy, c.expected.no_proxy);
        EXPECT_EQ(read.cgi, c.expected.cgi);
    }
}

}  // namespace
}  // namespace http
