// What the tests of the built program with the fake downloader share: one
// fixture for every source of run_tests, so that their tests are one suite.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "run_cases.hpp"
#include "test_support.hpp"

namespace run_test {

using strings = std::vector<std::string>;

// A temporary working directory with the fake downloader as its wget.
class Run : public testing::Test {
protected:
    void SetUp() override { test::install_fake_wget(dir.path()); }

    test::run_result run(const strings& args, const test::run_options& options = {}) {
        return test::run_fetchlist(dir.path(), args, options);
    }
    std::string wget() const { return dir / "wget"; }
    // A run with both standard streams at a terminal: its status, and what the terminal showed.
    std::pair<int, std::string> run_at_terminal(const strings& args, test::run_options options = {}) {
        test::pseudo_terminal terminal;
        options.out_fd = terminal.terminal();
        options.err_fd = terminal.terminal();
        test::started running(FETCHLIST_PATH, args, dir.path(), options);
        terminal.close_terminal();
        const int status = running.wait().status;
        return {status, terminal.shown()};
    }
    // ./wget as users write a wrapper (to add a rate or a time limit): a script
    // that runs the fake without exec, noting its own pid in "wrapper.pids".
    void install_wrapper() {
        ASSERT_EQ(std::remove(wget().c_str()), 0);
        ASSERT_EQ(symlink(FAKE_WGET_PATH, (dir / "fake").c_str()), 0);
        test::write_file(wget(),
                         "#!/bin/sh\nhere=\"$(dirname \"$0\")\"\necho $$ >> \"$here/wrapper.pids\"\n"
                         "\"$here/fake\" \"$@\"\n");
        ASSERT_EQ(chmod(wget().c_str(), 0755), 0);
    }
    strings downloader_call(const std::string& url, const std::string& downname) const {
        return {wget(), "--continue", "--tries=0", url, "--output-document=" + downname};
    }

    test::temp_dir dir;
};

inline std::string as_it_is(const std::string& text) { return text; }

inline bool ended_by_signal(const test::run_result& result, int signal) { return result.signal == signal; }

// The native build, for the run cases shared with the Windows build.
inline run_cases::platform native() {
    run_cases::platform p;
    p.program = FETCHLIST_PATH;
    p.downloader = "wget";
    p.path = as_it_is;
    p.text = as_it_is;
    p.stop_signal = SIGTERM;
    p.stop_words = "stopped by signal 15 (Terminated)";
    p.interrupt_words = "stopped by signal 2 (Interrupt)";
    p.ended_by = ended_by_signal;
    p.downloader_hint = "put one there with: ln -s \"$(command -v wget)\" wget";
    return p;
}

}  // namespace run_test
