// Stops: a stop signal reaches the downloader and what it started, and ends the
// run as the signal would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "run_support.hpp"

namespace {

using run_test::Run;
using run_test::strings;
using test::lines;
using test::read_calls;

// Whether no process `pid` of the test in `dir` runs any more; one that is left
// is killed. The pid of one that has ended may name a process of another test
// by now, which works in a folder of its own: that one is neither counted nor
// killed, and the pidfd keeps the kill from reaching a pid reused meanwhile.
bool ended_for_good(int pid, const std::filesystem::path& dir) {
    if (pid <= 0) return false;
    const auto fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH;
    std::error_code unreadable;
    const bool ours =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", unreadable) == dir &&
        !unreadable;
    if (ours) syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    close(fd);
    return !ours;
}

// Once the downloader that `running` started in `dir` waits, sends `signal` to
// `target` (the run, or its group), and waits for the run to end. Fails the
// test unless that downloader, the run's one call, is then gone for good.
// Returns whether the run ended, after which the caller may check more of what
// it left before ASSERT_TRUE on it.
bool stop_while_downloading(test::started& running, int target, int signal, const std::filesystem::path& dir,
                            const std::string& trace) {
    if (!test::fake_wget_waiting(dir)) {
        ADD_FAILURE() << trace << ": the downloader did not wait";
        return false;
    }
    kill(target, signal);
    const bool ended = test::wait_until([&] { return running.ended(); });
    const auto calls = read_calls(dir);
    if (calls.size() != 1) {
        ADD_FAILURE() << trace << ": " << calls.size() << " calls, not 1";
        return false;
    }
    EXPECT_TRUE(ended_for_good(calls[0].pid, dir)) << trace << ": the downloader goes on";
    return ended;
}

TEST_F(Run, AStopSignalStopsTheDownloaderAndTheRun) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        test::write_file(dir / "l.txt", "A\thttp://h/a\nH\thttp://h/hang\nC\thttp://h/c\n");
        std::remove((dir / "calls.log").c_str());
        test::started running(FETCHLIST_PATH, {"l.txt"}, dir.path());
        ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
        kill(running.pid(), signal);
        const test::run_result r = running.wait();
        // It ends by the signal itself, as a program that does not catch it would, so that a shell stops too.
        EXPECT_EQ(r.signal, signal);
        EXPECT_EQ(r.out, "Download tool start:\nA start ...\n\nA finished\nH start ...\n");
        EXPECT_EQ(r.err, "fetchlist: line 2 (H): stopped by signal " + std::to_string(signal) + " (" +
                             strsignal(signal) + "); 1 done, 0 failed, 1 left\n");
        const std::string log = test::read_file(dir / "calls.log");
        const int passed_on = signal == SIGHUP ? SIGTERM : signal;
        EXPECT_NE(log.find("signal " + std::to_string(passed_on) + "\n"), std::string::npos) << signal;
        const auto calls = read_calls(dir.path());
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_TRUE(ended_for_good(calls[1].pid, dir.path())) << "the downloader is still running";
    }
}

TEST_F(Run, AStopEndsAWrapperAndTheDownloaderItStarted) {
    install_wrapper();
    struct row {
        int signal;
        bool to_group;  // to the whole process group, as a closed terminal sends a hang-up
    };
    for (const row& r : {row{SIGTERM, false}, row{SIGHUP, false}, row{SIGINT, false}, row{SIGHUP, true}}) {
        const std::string trace = strsignal(r.signal) + std::string(r.to_group ? " to the group" : "");
        test::write_file(dir / "l.txt", "H\thttp://h/hang\n");
        std::remove((dir / "calls.log").c_str());
        std::remove((dir / "wrapper.pids").c_str());
        test::run_options options;
        options.own_group = true;
        test::started running(FETCHLIST_PATH, {"l.txt"}, dir.path(), options);
        const bool ended = stop_while_downloading(running, r.to_group ? -running.pid() : running.pid(),
                                                  r.signal, dir.path(), trace + ", under the wrapper");
        EXPECT_TRUE(ended_for_good(std::atoi(test::read_file(dir / "wrapper.pids").c_str()), dir.path()))
            << trace;
        ASSERT_TRUE(ended) << trace << ": the run did not end";
        const test::run_result result = running.wait();
        EXPECT_EQ(result.signal, r.signal) << trace;
        EXPECT_EQ(result.out, "Download tool start:\nH start ...\n") << trace;
        // Asked to end as the run was, a hang-up as a request to terminate.
        const int passed_on = r.signal == SIGHUP ? SIGTERM : r.signal;
        EXPECT_NE(test::read_file(dir / "calls.log").find("signal " + std::to_string(passed_on) + "\n"),
                  std::string::npos)
            << trace;
    }
}

TEST_F(Run, ASecondStopEndsWhatIgnoresTheFirst) {
    // A wrapper that ignores every stop, and leaves a process that ignores them too.
    install_wrapper();
    test::write_file(wget(),
                     "#!/bin/sh\ntrap '' INT TERM HUP\nhere=\"$(dirname \"$0\")\"\n"
                     "echo $$ >> \"$here/wrapper.pids\"\n\"$here/fake\" \"$@\"\nsleep 1000\n");
    test::write_file(dir / "l.txt", "H\thttp://h/hang\n");
    test::started running(FETCHLIST_PATH, {"l.txt"}, dir.path());
    ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
    kill(running.pid(), SIGTERM);
    // The fake takes the first request; the wrapper and its sleep ignore it.
    ASSERT_TRUE(test::wait_until(
        [&] { return test::read_file(dir / "calls.log").find("signal 15\n") != std::string::npos; }));
    EXPECT_FALSE(running.ended());
    kill(running.pid(), SIGINT);
    const bool ended = test::wait_until([&] { return running.ended(); });
    EXPECT_TRUE(ended_for_good(std::atoi(test::read_file(dir / "wrapper.pids").c_str()), dir.path()));
    ASSERT_TRUE(ended) << "the second stop did not end the run";
    // As the first request stopped it.
    EXPECT_EQ(running.wait().signal, SIGTERM);
}

TEST_F(Run, ChildrenThatTheRunInheritedAreNoPartOfADownload) {
    // A shell that runs fetchlist in its own place leaves it its background job.
    test::write_file(dir / "l.txt", "A\thttp://h/a\nB\thttp://h/b\n");
    const std::string script = "(sleep 60; exit 7) & echo $! > job.pid; exec \"$0\" \"$1\"";
    const test::run_result r = test::run("/bin/sh", {"-c", script, FETCHLIST_PATH, "l.txt"}, dir.path());
    const int job = std::atoi(test::read_file(dir / "job.pid").c_str());
    EXPECT_FALSE(ended_for_good(job, dir.path())) << "the job was stopped or waited for";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Download tool start:\nA start ...\n\nA finished\nB start ...\n\nB finished\n");
    // Nor does a stop reach it.
    test::write_file(dir / "h.txt", "H\thttp://h/hang\n");
    test::started running("/bin/sh", {"-c", script, FETCHLIST_PATH, "h.txt"}, dir.path());
    ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
    kill(running.pid(), SIGTERM);
    ASSERT_TRUE(test::wait_until([&] { return running.ended(); }));
    EXPECT_EQ(running.wait().signal, SIGTERM);
    EXPECT_FALSE(ended_for_good(std::atoi(test::read_file(dir / "job.pid").c_str()), dir.path()));
}

TEST_F(Run, WhatIsBelowAnInheritedChildIsNoPartOfADownloadEither) {
    // The job's own background process outlives it during the first entry, and
    // so becomes the run's child.
    test::write_file(dir / "l.txt", "A\thttp://h/a?leave=2000\nB\thttp://h/b\n");
    const std::string script = "(sleep 60 & echo $! > job.pid; sleep 1) & sleep 0.3; exec \"$0\" l.txt";
    const test::run_result r = test::run("/bin/sh", {"-c", script, FETCHLIST_PATH}, dir.path());
    EXPECT_FALSE(ended_for_good(std::atoi(test::read_file(dir / "job.pid").c_str()), dir.path()))
        << "the job's process was stopped or waited for";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out).size(), 8u) << r.out;
}

TEST_F(Run, AnotherPidNamespacesProcIsNotTakenForThisRunsOwn) {
    if (geteuid() != 0) GTEST_SKIP() << "a pid namespace of its own needs root";
    // The run is process 1 of its namespace, and /proc is still the system's.
    test::write_file(dir / "l.txt", "A\thttp://h/a?leave=300\nB\thttp://h/b\n");
    const test::run_result r =
        test::run("/usr/bin/unshare", {"--pid", "--fork", FETCHLIST_PATH, "l.txt"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    const strings out = lines(r.out);
    ASSERT_EQ(out.size(), 8u) << r.out;
    EXPECT_TRUE(out[2].starts_with("left ")) << r.out;
}

TEST_F(Run, AStopReachesTheDownloaderWhereProcCannotBeRead) {
    if (geteuid() != 0) GTEST_SKIP() << "an empty /proc of its own needs root";
    test::write_file(dir / "l.txt", "H\thttp://h/hang\n");
    test::started running(
        "/usr/bin/unshare",
        {"--mount", "sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" l.txt", FETCHLIST_PATH},
        dir.path());
    ASSERT_TRUE(stop_while_downloading(running, running.pid(), SIGTERM, dir.path(), "with an empty /proc"));
    EXPECT_EQ(running.wait().signal, SIGTERM);
    EXPECT_NE(test::read_file(dir / "calls.log").find("signal 15\n"), std::string::npos);
}

TEST_F(Run, AStopReachesWhatTheDownloaderLeftRunning) {
    test::write_file(dir / "l.txt", "A\thttp://h/a?leave-hang\nB\thttp://h/b\n");
    test::started running(FETCHLIST_PATH, {"l.txt"}, dir.path());
    ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
    const std::string log = test::read_file(dir / "calls.log");
    const std::size_t left = log.find("left ");
    ASSERT_NE(left, std::string::npos) << log;
    const int left_pid = std::atoi(log.c_str() + left + 5);
    kill(running.pid(), SIGTERM);
    const bool ended = test::wait_until([&] { return running.ended(); });
    EXPECT_TRUE(ended_for_good(left_pid, dir.path())) << "what the downloader left running goes on";
    ASSERT_TRUE(ended);
    const test::run_result r = running.wait();
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.out, "Download tool start:\nA start ...\n");
    EXPECT_NE(test::read_file(dir / "calls.log").find("left " + std::to_string(left_pid) + " signal 15\n"),
              std::string::npos);
    EXPECT_EQ(read_calls(dir.path()).size(), 1u);
}

TEST_F(Run, StopSignalsAreActedOnWhateverTheCallerBlockedAndStayIgnoredWhereIgnored) {
    // Blocked by the caller: acted on all the same, and the downloader gets them unblocked.
    for (const int signal : {SIGHUP, SIGTERM}) {
        test::write_file(dir / "l.txt", "H\thttp://h/hang?signals\n");
        std::remove((dir / "calls.log").c_str());
        test::run_options options;
        options.blocked_signals = {SIGINT, SIGTERM, SIGHUP};
        test::started running(FETCHLIST_PATH, {"l.txt"}, dir.path(), options);
        ASSERT_TRUE(stop_while_downloading(running, running.pid(), signal, dir.path(), strsignal(signal)))
            << strsignal(signal) << " was not acted on";
        EXPECT_EQ(running.wait().signal, signal);
        const std::string log = test::read_file(dir / "calls.log");
        // wget starts with a hang-up ignored, which it would take as "go on in the background".
        EXPECT_NE(log.find("blocked\nignored 1\n"), std::string::npos) << log;
        EXPECT_NE(log.find("signal 15\n"), std::string::npos) << log;
    }
    // Ignored by the caller (nohup): ignored by the run and its downloader too.
    for (const int signal : {SIGINT, SIGHUP}) {
        test::write_file(dir / "l.txt", "H\thttp://h/hang?signals\n");
        std::remove((dir / "calls.log").c_str());
        test::run_options options;
        options.ignored_signals = {signal};
        test::started running(FETCHLIST_PATH, {"l.txt"}, dir.path(), options);
        ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
        kill(running.pid(), signal);
        kill(running.pid(), SIGTERM);
        ASSERT_TRUE(test::wait_until([&] { return running.ended(); }));
        EXPECT_EQ(running.wait().signal, SIGTERM) << strsignal(signal);
        const std::string log = test::read_file(dir / "calls.log");
        EXPECT_NE(log.find("ignored " + std::string(signal == SIGINT ? "2 1" : "1") + "\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("signal 15\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("signal " + std::to_string(signal) + "\n"), std::string::npos) << log;
    }
}

TEST_F(Run, AStopWhileNoDownloaderRunsEndsTheRunAtOnce) {
    // A list that is a FIFO with no writer yet: opening it waits.
    ASSERT_EQ(mkfifo((dir / "fifo.txt").c_str(), 0644), 0);
    {
        test::started running(FETCHLIST_PATH, {"fifo.txt"}, dir.path());
        ASSERT_TRUE(
            test::wait_until([&] { return !running.out_so_far().empty() && test::sleeping(running.pid()); }));
        kill(running.pid(), SIGTERM);
        ASSERT_TRUE(test::wait_until([&] { return running.ended(); })) << "the stop did not end the run";
        const test::run_result r = running.wait();
        EXPECT_EQ(r.signal, SIGTERM);
        EXPECT_EQ(r.out, "Download tool start:\n");
        EXPECT_EQ(r.err, "fetchlist: stopped by signal 15 (Terminated)\n");
    }
    // Standard output a pipe that nobody reads.
    ASSERT_NO_FATAL_FAILURE(
        run_cases::a_stop_while_no_downloader_runs_ends_the_run_at_once(run_test::native(), dir.path()));
    EXPECT_TRUE(read_calls(dir.path()).empty());
}

TEST_F(Run, AStopReachesADownloaderThatWasStopped) {
    test::write_file(dir / "l.txt", "H\thttp://h/hang\n");
    test::started running(FETCHLIST_PATH, {"l.txt"}, dir.path());
    ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), 1u);
    kill(calls[0].pid, SIGSTOP);
    kill(running.pid(), SIGTERM);
    ASSERT_TRUE(test::wait_until([&] { return running.ended(); }))
        << "the stopped downloader held up the stop";
    EXPECT_EQ(running.wait().signal, SIGTERM);
    EXPECT_NE(test::read_file(dir / "calls.log").find("signal 15\n"), std::string::npos);
}

TEST_F(Run, AStopThatArrivesAsADownloadEndsStopsTheRunBeforeTheNextEntry) {
    test::write_file(dir / "l.txt", "A\thttp://h/a?stop-parent=15\nB\thttp://h/b\n");
    const test::run_result r = run({"l.txt"});
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(r.out, "Download tool start:\nA start ...\n");
    EXPECT_EQ(r.err, "fetchlist: line 1 (A): stopped by signal 15 (Terminated); 0 done, 0 failed, 1 left\n");
    EXPECT_EQ(read_calls(dir.path()).size(), 1u);
}

TEST_F(Run, AStopSaysHowFarTheRunGot) {
    // Blank lines count as done; a list that is not a regular file has no count ahead.
    test::write_file(dir / "l.txt",
                     "A\thttp://h/a\n\nB\t-b\nH\thttp://h/hang\nC\thttp://h/c\nD\thttp://h/d\n");
    test::started running(FETCHLIST_PATH, {"l.txt"}, dir.path());
    ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
    kill(running.pid(), SIGINT);
    EXPECT_EQ(lines(running.wait().err).back(),
              "fetchlist: line 4 (H): stopped by signal 2 (Interrupt); 2 done, 1 failed, 2 left");

    std::remove((dir / "calls.log").c_str());
    const std::string fifo = dir / "fifo.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    test::started from_fifo(FETCHLIST_PATH, {"fifo.txt"}, dir.path());
    test::write_file(fifo, "A\thttp://h/a\nH\thttp://h/hang\nC\thttp://h/c\n");
    ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
    kill(from_fifo.pid(), SIGTERM);
    EXPECT_EQ(from_fifo.wait().err,
              "fetchlist: line 2 (H): stopped by signal 15 (Terminated); 1 done, 0 failed, left not known\n");
}

TEST_F(Run, AStopsLineCutsALongIdentifierAlikeDuringADownloadAndBetweenEntries) {
    // 300 characters of two bytes each: the line keeps the first 200, whole.
    std::string id;
    for (int i = 0; i < 300; ++i) id += "\xC3\xA9";
    const std::string kept = id.substr(0, 400) + "...";
    // During a download, where the run itself writes the line.
    test::write_file(dir / "l.txt", id + "\thttp://h/hang\n");
    test::started running(FETCHLIST_PATH, {"l.txt"}, dir.path());
    ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
    kill(running.pid(), SIGINT);
    EXPECT_EQ(running.wait().err, "fetchlist: line 1 (" + kept +
                                      "): stopped by signal 2 (Interrupt); 0 done, 0 failed, 0 left\n");
    // Between entries, where the handler writes the line it was given: the
    // list is a FIFO whose writer has sent one refused entry and waits.
    const std::string fifo = dir / "fifo.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    test::started from_fifo(FETCHLIST_PATH, {"fifo.txt"}, dir.path());
    const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string line = id + "\t-x\n";
    ASSERT_EQ(write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ASSERT_TRUE(test::wait_until([&] {
        return from_fifo.out_so_far().find(" finished\n") != std::string::npos &&
               test::sleeping(from_fifo.pid());
    }));
    kill(from_fifo.pid(), SIGTERM);
    const test::run_result r = from_fifo.wait();
    close(writer);
    EXPECT_EQ(lines(r.err).back(),
              "fetchlist: after line 1 (" + kept +
                  "): stopped by signal 15 (Terminated); 0 done, 1 failed, left not known");
}

}  // namespace

// Once a stop is being handled, no writing holds it up or ends the run
// otherwise: a line that cannot go out at once is dropped.
TEST_F(Run, AStopEndsTheRunByItsSignalWhateverStandardErrorIs) {
    test::write_file(dir / "l.txt", "H\thttp://h/hang&progress\n");
    // A reader that has stopped reading: a pipe of one page, all but full.
    int ends[2] = {-1, -1};
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(ends[1], F_SETPIPE_SZ, 4096), 4096);
    const std::string filled(4050, 'x');
    ASSERT_EQ(write(ends[1], filled.data(), filled.size()), static_cast<ssize_t>(filled.size()));
    test::run_options options;
    options.err_fd = ends[1];
    test::started running(FETCHLIST_PATH, {"l.txt"}, dir.path(), options);
    close(ends[1]);
    ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
    kill(running.pid(), SIGTERM);
    EXPECT_TRUE(test::wait_until([&] { return running.ended(); }));
    // Read only now, which would let a run that waits to write go on.
    const std::string got = test::read_to_end(ends[0]);
    EXPECT_TRUE(got.starts_with(filled));
    EXPECT_EQ(got.substr(std::min(got.size(), filled.size())), "   350K ..");
    EXPECT_EQ(running.wait().signal, SIGTERM);

    // A reader that a Ctrl+C ended too: `fetchlist l.txt 2>&1 | tee log.txt`,
    // its status as the shell sees it.
    std::filesystem::remove_all(dir / "l");
    std::remove((dir / "calls.log").c_str());
    test::write_file(dir / "l.txt", "H\thttp://h/hang\n");
    test::run_options group;
    group.own_group = true;
    test::started shell(
        "/bin/bash",
        {"-c", std::string("'") + FETCHLIST_PATH +
                   "' l.txt 2>&1 | tee log.txt >/dev/null; echo \"${PIPESTATUS[0]}\" > status"},
        dir.path(), group);
    ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
    // Ctrl+C reaches every process of the pipeline, but not the shell that
    // waits for it here; tee is gone first.
    const auto interrupt = [&](const std::string& command) {
        bool found = false;
        for (const test::group_member& member : test::group_processes(shell.pid())) {
            if (!member.command.starts_with(command)) continue;
            kill(member.pid, SIGINT);
            found = true;
        }
        return found;
    };
    ASSERT_TRUE(interrupt("tee "));
    ASSERT_TRUE(test::wait_until([&] { return !interrupt("tee "); }));
    interrupt(FETCHLIST_PATH);
    EXPECT_EQ(shell.wait().status, 0);
    EXPECT_EQ(test::read_file(dir / "status"), "130\n");
}

// A terminal says that it takes output while it has a little room, which a
// stop line may not fit: the stop still ends the run at once.
TEST_F(Run, AStopAtATerminalWithLittleRoomEndsTheRunAtOnce) {
    // An identifier of C1 controls, each shown as "\u00XX": a stop line of some 1,300 bytes.
    std::string id;
    for (int i = 0; i < 200; ++i) id += std::string("\xC2") + static_cast<char>(0x80 + i % 32);
    test::write_file(dir / "l.txt", id + "\thttp://h/hang\n");
    const int controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(controller, 0);
    ASSERT_EQ(grantpt(controller), 0);
    ASSERT_EQ(unlockpt(controller), 0);
    const std::string name = ptsname(controller);
    const int terminal = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    test::run_options options;
    options.err_fd = terminal;
    options.env = {{"LC_ALL", "C.UTF-8"}};
    test::started running(FETCHLIST_PATH, {"l.txt"}, dir.path(), options);
    close(terminal);
    ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
    // Filled through a description of the test's own, then read a little at a
    // time until the terminal says that it takes output again.
    const int filler = open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const std::string block(64, 'x');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    char scrap[16];
    pollfd out{filler, POLLOUT, 0};
    while (poll(&out, 1, 0) != 1) ASSERT_GT(read(controller, scrap, sizeof scrap), 0);
    kill(running.pid(), SIGTERM);
    EXPECT_TRUE(test::wait_until([&] { return running.ended(); }));
    // Read the rest only now, which lets a run that waits to write go on.
    ASSERT_EQ(fcntl(controller, F_SETFL, O_NONBLOCK), 0);
    while (!running.ended()) (void)!read(controller, scrap, sizeof scrap);
    EXPECT_EQ(running.wait().signal, SIGTERM);
    close(filler);
    close(controller);
}
