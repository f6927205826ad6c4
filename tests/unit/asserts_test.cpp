// Built where the build keeps assert() live (FETCHBENCH_ASSERTS: the sanitizer
// build), and fails there if an assert is compiled out: the contracts below
// are what those asserts guard.
#ifdef FETCHBENCH_ASSERTS

#include <gtest/gtest.h>

#include "http/error.h"

namespace http {
namespace {

TEST(AssertsDeathTest, BrokenErrorContractsAbort) {
    // A Result made from a success would hold neither a value nor a failure.
    EXPECT_DEATH((void)Result<int>(Error{}), "Assertion");
    // Only a failure can be given another kind of failure.
    EXPECT_DEATH((void)Error{}.with_kind(ErrorKind::network), "Assertion");
}

}  // namespace
}  // namespace http

#endif
