// The program when a system call that it makes at start-up, or in a child
// before the downloader runs, fails: the calls are made to fail through
// LD_PRELOAD.
#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"

namespace {

struct failing_call {
    const char* call;
    const char* in;  // "program" or "child"
    int status;
    const char* err;  // its first line, with DIR for the working directory
};

class Startup : public testing::TestWithParam<failing_call> {};

TEST_P(Startup, AFailingSignalCallIsNamedAndNothingIsLeftHalfDone) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's runtime must come first in the process";
#endif
    const failing_call& c = GetParam();
    test::temp_dir dir;
    test::install_fake_wget(dir.path());
    test::write_file(dir / "l.txt", "A\thttp://h/a.bin\n");
    test::run_options options;
    options.env = {{"LD_PRELOAD", FAILING_CALLS_PATH},
                   {"FETCHLIST_TEST_FAILING", c.call},
                   {"FETCHLIST_TEST_FAILING_IN", c.in}};
    const test::run_result r = test::run_fetchlist(dir.path(), {"l.txt"}, options);
    EXPECT_EQ(r.status, c.status);
    std::string err = c.err;
    if (const std::size_t at = err.find("DIR"); at != std::string::npos) err.replace(at, 3, dir.path());
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(test::lines(r.err).front(), err);
    if (std::string(c.in) == "program") {
        // Nothing was started, nothing written to standard output.
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(test::read_calls(dir.path()).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Startup,
    testing::Values(
        failing_call{"sigaction", "program", 2,
                     "fetchlist: cannot catch the stop requests: sigaction: Invalid argument"},
        failing_call{"pthread_sigmask", "program", 2,
                     "fetchlist: cannot catch the stop requests: pthread_sigmask: Invalid argument"},
        // The child says nothing itself: the parent says why the downloader did not start.
        failing_call{
            "sigaction", "child", 1,
            "fetchlist: line 1 (A): the downloader could not be started: DIR/wget: Invalid argument"},
        failing_call{
            "sigprocmask", "child", 1,
            "fetchlist: line 1 (A): the downloader could not be started: DIR/wget: Invalid argument"}),
    [](const testing::TestParamInfo<failing_call>& row) {
        return std::string(row.param.call) + "_in_" + row.param.in;
    });

}  // namespace
