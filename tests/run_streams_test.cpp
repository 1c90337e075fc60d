// The run's standard streams: pipes, a shared log, closed streams, a reader
// that goes away, and messages after a downloader that was cut short.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "run_support.hpp"

namespace {

using run_test::Run;
using run_test::strings;
using test::lines;
using test::read_calls;

TEST_F(Run, MessagesStandBeforeAndAfterTheDownloadersOutputInAPipe) {
    test::write_file(dir / "l.txt", "A\thttp://h/a?say=from-the-downloader\nB\thttp://h/b?say=again\n");
    test::run_options options;
    options.one_stream = true;
    const test::run_result r = run({"l.txt"}, options);
    EXPECT_EQ(r.combined,
              "Download tool start:\nA start ...\nfrom-the-downloader\n\nA finished\n"
              "B start ...\nagain\n\nB finished\n");
}

TEST_F(Run, LinesOfRunsThatShareALogNeverSplice) {
    // Six runs at once, as `xargs -P` or overlapping cron jobs start them,
    // appending to one log, each with its own list and output folder.
    constexpr int runs = 6;
    constexpr int entries = 300;
    const int log = open((dir / "errors.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(log, 0);
    std::vector<std::unique_ptr<test::started>> started;
    for (int i = 0; i < runs; ++i) {
        // Not "l" + a temporary string, of which GCC 12 warns falsely (-Wrestrict, GCC bug 105329).
        const std::string list = std::string("l").append(std::to_string(i)).append(".txt");
        // Every other run's lines are longer than a pipe takes in one piece.
        std::string content = test::refused_entries(entries);
        if (i % 2 == 1) {
            content.clear();
            for (int e = 1; e <= entries; ++e)
                content += "id" + std::to_string(e) + std::string(8000, '0') + "\t-refused\n";
        }
        test::write_file(dir / list, content);
        test::run_options options;
        options.out_fd = log;
        options.err_fd = log;
        started.push_back(
            std::make_unique<test::started>(FETCHLIST_PATH, strings{list}, dir.path(), options));
    }
    close(log);
    for (const auto& running : started) EXPECT_EQ(running->wait().status, 1);
    std::size_t failures = 0;
    // Every line is one message: the run's own, an entry's, or one of fetchlist's on standard error.
    const auto is_entry_line = [](const std::string& line, const std::string& end) {
        if (!line.starts_with("id") || !line.ends_with(end)) return false;
        const std::string number = line.substr(2, line.size() - 2 - end.size());
        return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
    };
    for (const std::string& line : lines(test::read_file(dir / "errors.log"))) {
        if (line.starts_with("fetchlist: line ")) ++failures;
        const bool message = line.starts_with("fetchlist: ") &&
                             line.find("fetchlist:", 1) == std::string::npos &&
                             line.find("Download tool") == std::string::npos &&
                             !line.ends_with(" start ...") && !line.ends_with(" finished");
        const bool whole = line.empty() || line == "Download tool start:" ||
                           is_entry_line(line, " start ...") || is_entry_line(line, " finished") || message;
        EXPECT_TRUE(whole) << line;
    }
    EXPECT_EQ(failures, std::size_t{runs} * entries);
}

TEST_F(Run, AStopWhileNoDownloaderRunsShowsTheEntryEscapedAtATerminal) {
    // Standard output a pipe that nobody reads, so that a message waits for room
    // when the stop comes; standard error a terminal.
    std::string list;
    for (int i = 1; i <= 20000; ++i) list += "\x1B[2Jid" + std::to_string(i) + "\t-refused\n";
    test::write_file(dir / "l.txt", list);
    test::unread_pipe out;
    test::pseudo_terminal terminal;
    test::run_options options;
    options.out_fd = out.write_end();
    options.err_fd = terminal.terminal();
    test::started running(FETCHLIST_PATH, {"l.txt"}, dir.path(), options);
    out.close_write_end();
    terminal.close_terminal();
    ASSERT_TRUE(test::wait_until([&] {
        terminal.shown();
        return out.full() && test::sleeping(running.pid());
    }));
    kill(running.pid(), SIGINT);
    ASSERT_TRUE(test::wait_until([&] {
        terminal.shown();
        return running.ended();
    }));
    EXPECT_EQ(running.wait().signal, SIGINT);
    const std::string& shown = terminal.shown();
    const std::size_t last = shown.rfind("fetchlist: ");
    ASSERT_NE(last, std::string::npos);
    const std::string stop_line = shown.substr(last);
    EXPECT_NE(stop_line.find(" (\\x1b[2Jid"), std::string::npos) << stop_line;
    EXPECT_NE(stop_line.find("): stopped by signal 2 (Interrupt)"), std::string::npos) << stop_line;
    EXPECT_EQ(shown.find('\x1B'), std::string::npos);
}

TEST_F(Run, EveryMessageBeginsALineAfterADownloaderThatWasCutShort) {
    // The downloader leaves its progress line unfinished, or finished, and is
    // stopped or killed. Standard error is a new file, a pipe, or an old file
    // written over from its start (2<>file), whose last byte is a line end.
    struct row {
        std::string url;
        std::string message;
    };
    const std::vector<row> rows = {
        {"http://h/hang&progress",
         "fetchlist: line 1 (A): stopped by signal 2 (Interrupt); 0 done, 0 failed, 0 left\n"},
        {"http://h/hang&progress-line",
         "fetchlist: line 1 (A): stopped by signal 2 (Interrupt); 0 done, 0 failed, 0 left\n"},
        {"http://h/progress&signal=9",
         "fetchlist: line 1 (A): the downloader was killed by signal 9 (Killed)\n"},
        {"http://h/progress-line&signal=9",
         "fetchlist: line 1 (A): the downloader was killed by signal 9 (Killed)\n"},
    };
    enum class stream { file, pipe, old_file };
    const std::string old_err = dir / "old-err";
    for (const row& r : rows) {
        for (const stream to : {stream::file, stream::pipe, stream::old_file}) {
            test::write_file(dir / "l.txt", "A\t" + r.url + "\n");
            std::remove((dir / "calls.log").c_str());
            int ends[2] = {-1, -1};
            test::run_options options;
            if (to == stream::pipe) {
                ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
                options.err_fd = ends[1];
            } else if (to == stream::old_file) {
                test::write_file(old_err, std::string(4000, 'o') + "\n");
                ends[1] = open(old_err.c_str(), O_RDWR | O_CLOEXEC);
                ASSERT_GE(ends[1], 0);
                options.err_fd = ends[1];
            }
            test::started running(FETCHLIST_PATH, {"l.txt"}, dir.path(), options);
            if (ends[1] >= 0) close(ends[1]);
            if (r.url.find("hang") != std::string::npos) {
                ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
                kill(running.pid(), SIGINT);
            }
            std::string err;
            if (to == stream::pipe) err = test::read_to_end(ends[0]);
            const test::run_result result = running.wait();
            if (to == stream::file) err = result.err;
            if (to == stream::old_file) err = test::read_file(old_err);
            const bool whole = r.url.find("progress-line") != std::string::npos;
            // Into a file, a line end only where one is missing; a pipe cannot be looked back into.
            const std::string expected = std::string("   350K ..") + (whole ? "\n" : "") +
                                         (whole && to != stream::pipe ? "" : "\n") + r.message;
            EXPECT_TRUE(err.starts_with(expected)) << r.url << " to " << static_cast<int>(to) << ": "
                                                   << testing::PrintToString(err.substr(0, 200));
        }
    }
}

TEST_F(Run, ClosedStandardStreamsAreNeverTakenByAFile) {
    test::write_file(dir / "l.txt", "A\thttp://h/a?std\n");
    const std::string list = std::filesystem::canonical(dir / "l.txt").string();
    for (const int fd : {0, 2}) {
        std::remove((dir / "calls.log").c_str());
        test::run_options options;
        options.closed = {fd};
        const test::run_result r = run({"l.txt"}, options);
        EXPECT_EQ(r.status, 0) << fd;
        const std::string log = test::read_file(dir / "calls.log");
        // Not " " + a temporary string, of which GCC 12 warns falsely (-Wrestrict, GCC bug 105329).
        EXPECT_NE(log.find(std::string(" ").append(std::to_string(fd)).append(":/dev/null")),
                  std::string::npos)
            << fd << log;
        EXPECT_EQ(log.find(list), std::string::npos) << fd << log;
    }
    // Standard output closed: the run cannot say anything, so it starts nothing.
    std::remove((dir / "calls.log").c_str());
    std::filesystem::remove_all(dir / "l");
    test::run_options options;
    options.closed = {1};
    const test::run_result r = run({"l.txt"}, options);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "fetchlist: cannot write to standard output: Bad file descriptor\n");
    EXPECT_FALSE(test::exists(dir / "calls.log"));
    EXPECT_FALSE(test::exists(dir / "l"));
}

TEST_F(Run, StandardOutputThatGoesAwayStopsTheRunAtItsNextMessage) {
    test::write_file(dir / "l.txt", "A\thttp://h/a\nB\thttp://h/b\n");
    // A full disk: status 2, and no download.
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    test::run_options to_full;
    to_full.out_fd = full;
    const test::run_result on_full = run({"l.txt"}, to_full);
    close(full);
    EXPECT_EQ(on_full.status, 2);
    EXPECT_EQ(on_full.err, "fetchlist: cannot write to standard output: No space left on device\n");
    EXPECT_FALSE(test::exists(dir / "calls.log"));

    // A pipe whose reader goes while the first download runs: the run ends by
    // SIGPIPE at its next message, before the next download; with SIGPIPE
    // ignored, by an error and status 2.
    test::write_file(dir / "h.txt", "H\thttp://h/hang\nB\thttp://h/b\n");
    for (const bool ignored : {false, true}) {
        std::remove((dir / "calls.log").c_str());
        int ends[2] = {-1, -1};
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        test::run_options options;
        options.out_fd = ends[1];
        if (ignored) options.ignored_signals = {SIGPIPE};
        test::started running(FETCHLIST_PATH, {"h.txt"}, dir.path(), options);
        close(ends[1]);
        ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
        close(ends[0]);
        kill(read_calls(dir.path()).at(0).pid, SIGTERM);  // the download ends, here with status 143
        const test::run_result r = running.wait();
        if (ignored) {
            EXPECT_EQ(r.status, 2);
            EXPECT_TRUE(r.err.ends_with("fetchlist: cannot write to standard output: Broken pipe\n"))
                << r.err;
        } else {
            EXPECT_EQ(r.signal, SIGPIPE) << r.err;
        }
        EXPECT_EQ(read_calls(dir.path()).size(), 1u);
    }
}

}  // namespace

// Runs that share a log, each appending to it: each line that fetchlist writes
// there begins a line, whatever another process left open.
TEST_F(Run, EachLineBeginsALineInAFileThatRunsShare) {
    const std::string log = dir / "shared.log";
    test::write_file(dir / "l.txt", "H\thttp://h/hang&progress\n");
    for (const bool both_streams : {false, true}) {
        std::remove(log.c_str());
        std::remove((dir / "calls.log").c_str());
        // The first run's downloader leaves its progress line open.
        const int first = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_GE(first, 0);
        test::run_options first_options;
        first_options.err_fd = first;
        test::started running(FETCHLIST_PATH, {"l.txt"}, dir.path(), first_options);
        close(first);
        ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
        // `2>> shared.log`, or `>> shared.log 2>&1`: refused, as the first run holds the folder.
        const int second = open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(second, 0);
        test::run_options second_options;
        second_options.err_fd = second;
        if (both_streams) second_options.out_fd = second;
        EXPECT_EQ(run({"l.txt"}, second_options).status, 2);
        close(second);
        kill(running.pid(), SIGTERM);
        EXPECT_EQ(running.wait().signal, SIGTERM);
        EXPECT_EQ(
            test::read_file(log),
            std::string("   350K ..\n") + (both_streams ? "Download tool start:\n" : "") +
                "fetchlist: another run of fetchlist, or a downloader that one started, holds the output "
                "folder 'l'\n"
                "fetchlist: line 1 (H): stopped by signal 15 (Terminated); 0 done, 0 failed, 0 left\n")
            << both_streams;
    }
}
