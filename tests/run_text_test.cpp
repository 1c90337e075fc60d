// The list's text in the locale's encoding, and as a terminal shows it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run_support.hpp"

namespace {

using run_test::Run;
using run_test::strings;
using test::lines;
using test::read_calls;

TEST_F(Run, TextThatDoesNotDecodeStopsTheRunAtItsLine) {
    test::write_file(dir / "l.txt", "A\thttp://h/a\nB\thttp://h/b\nC\thttp://h/\xC3\x28\nD\thttp://h/d\n");
    const test::run_result r = run({"l.txt"}, {{{"LC_ALL", "C.UTF-8"}}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Download tool start:\nA start ...\n\nA finished\nB start ...\n\nB finished\n");
    EXPECT_EQ(r.err, "fetchlist: 'l.txt': line 3 does not decode as UTF-8\n");
    EXPECT_EQ(read_calls(dir.path()).size(), 2u);
}

TEST_F(Run, ThePlainCLocaleReadsUtf8AndPassesItsBytesUnchanged) {
    test::write_file(dir / "l.txt", "caf\xC3\xA9\thttp://h/caf\xC3\xA9\xC2\xA0\n");
    const test::run_result r = run({"l.txt"}, {{{"LC_ALL", "C"}, {"LANG", ""}, {"LC_CTYPE", ""}}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Download tool start:\ncaf\xC3\xA9 start ...\n\ncaf\xC3\xA9 finished\n");
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, downloader_call("http://h/caf\xC3\xA9", "l/caf\xC3\xA9"));
}

// Builds the locale `name` with `charset` into `locales`, and sets `options` to run in it.
void build_locale(const test::temp_dir& locales, const std::string& name, const std::string& charset,
                  test::run_options& options) {
    const std::string locale = name + "." + charset;
    const test::run_result made =
        test::run("/usr/bin/localedef", {"-i", name, "-f", charset, locales / locale}, locales.path());
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    options.env = {{"LOCPATH", locales.path()}, {"LC_ALL", locale}};
}

TEST_F(Run, TheListIsDecodedInTheLocalesEncodingAndItsBytesPassUnchanged) {
    // A Latin-1 locale, built for this test: there 0xA0 is a no-break space and 0x85 next line.
    test::temp_dir locales;
    test::run_options latin1;
    ASSERT_NO_FATAL_FAILURE(build_locale(locales, "en_US", "ISO-8859-1", latin1));
    test::write_file(dir / "l.txt", "caf\xE9\xA0\thttp://h/caf\xE9\xA0\n\xA0\x85 x \xA0\n");
    const test::run_result r = run({"l.txt"}, latin1);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.out,
        "Download tool start:\ncaf\xE9\xA0 start ...\n\ncaf\xE9\xA0 finished\nx start ...\n\nx finished\n");
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].argv, downloader_call("http://h/caf\xE9", "l/caf\xE9"));
    EXPECT_EQ(calls[1].argv, downloader_call("x", "l/x"));
}

// A list saved as UTF-8 and read in Latin-1: one warning, before the first
// entry of a file, at the first line beyond ASCII of a pipe; the run is as it was.
TEST_F(Run, AListSavedAsUtf8AndReadInAnotherEncodingIsWarnedOfOnce) {
    test::temp_dir locales;
    test::run_options latin1;
    ASSERT_NO_FATAL_FAILURE(build_locale(locales, "en_US", "ISO-8859-1", latin1));
    const std::string warning =
        "fetchlist: warning: the list 'l.txt' is UTF-8 text, but lists are read in ISO-8859-1, so its names "
        "come "
        "out wrong, \"caf\xE9\" as \"caf\xC3\xA9\"; save it as ISO-8859-1, the encoding that lists are read "
        "in\n";
    const std::string list = "A\thttp://h/a\ncaf\xC3\xA9\thttp://h/caf\xC3\xA9\nna\xC3\xAFve\thttp://h/n\n";
    test::write_file(dir / "l.txt", list);
    test::run_options one_stream = latin1;
    one_stream.one_stream = true;
    const test::run_result file = run({"l.txt"}, one_stream);
    EXPECT_EQ(file.status, 0) << file.out;
    EXPECT_TRUE(file.out.starts_with("Download tool start:\n" + warning + "A start ...\n")) << file.out;
    EXPECT_EQ(file.out.find("warning", file.out.find("A start")), std::string::npos) << file.out;
    EXPECT_EQ(read_calls(dir.path()).size(), 3u);

    // Through a FIFO, which cannot be counted ahead: at the line, before its entry starts.
    std::remove((dir / "l.txt").c_str());
    ASSERT_EQ(mkfifo((dir / "l.txt").c_str(), 0600), 0);
    test::run_options piped = latin1;
    piped.one_stream = true;
    test::started running(FETCHLIST_PATH, {"l.txt"}, dir.path(), piped);
    { std::ofstream(dir / "l.txt", std::ios::binary) << list; }
    const test::run_result through_fifo = running.wait();
    EXPECT_EQ(through_fifo.status, 0) << through_fifo.out;
    EXPECT_EQ(through_fifo.out, "Download tool start:\nA start ...\n\nA finished\n" + warning +
                                    "caf\xC3\xA9 start ...\n\ncaf\xC3\xA9 finished\nna\xC3\xAFve start "
                                    "...\n\nna\xC3\xAFve finished\n");

    // Not for Latin-1 text, nor for ASCII, nor for text that is only in part UTF-8.
    for (const std::string& other : {std::string("caf\xE9\thttp://h/a\n"), std::string("A\thttp://h/a\n"),
                                     std::string("caf\xC3\xA9\thttp://h/a\ncaf\xE9\thttp://h/b\n")}) {
        std::remove((dir / "l.txt").c_str());
        test::write_file(dir / "l.txt", other);
        const test::run_result r = run({"l.txt"}, latin1);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "") << other;
    }
    // Nor in a UTF-8 locale.
    test::write_file(dir / "l.txt", list);
    const test::run_result utf8 = run({"l.txt"}, {{{"LC_ALL", "C.UTF-8"}}});
    EXPECT_EQ(utf8.err, "");

    // In EUC-JP, where UTF-8 text rarely decodes, a FIFO's line that does not is
    // warned of before the run stops at it.
    test::run_options euc_jp;
    ASSERT_NO_FATAL_FAILURE(build_locale(locales, "ja_JP", "EUC-JP", euc_jp));
    std::remove((dir / "l.txt").c_str());
    ASSERT_EQ(mkfifo((dir / "l.txt").c_str(), 0600), 0);
    test::started japanese(FETCHLIST_PATH, {"l.txt"}, dir.path(), euc_jp);
    { std::ofstream(dir / "l.txt", std::ios::binary) << "\xE6\x97\xA5\thttp://h/a\n"; }
    const test::run_result stopped = japanese.wait();
    EXPECT_EQ(stopped.status, 2);
    EXPECT_TRUE(
        stopped.err.starts_with("fetchlist: warning: the list 'l.txt' is UTF-8 text, but lists are read in "
                                "EUC-JP, so its names come out wrong"))
        << stopped.err;
    EXPECT_TRUE(stopped.err.ends_with("\nfetchlist: 'l.txt': line 1 does not decode as EUC-JP\n"))
        << stopped.err;
}

TEST_F(Run, AHugeLineInTheLocalesEncodingIsDecodedWithinItsMemoryBound) {
    // A line of N bytes, each of which decodes into two, takes about 2N and at
    // most 3N and some MiB, at a terminal too: 63 MiB fit in 200 MiB of
    // address space, and 16 MiB shown at a terminal in 80 MiB.
    if (test::address_space_limit(1) == 0)
        GTEST_SKIP() << "the sanitizers' build cannot run under an address-space limit";
    test::temp_dir locales;
    test::run_options latin1;
    ASSERT_NO_FATAL_FAILURE(build_locale(locales, "en_US", "ISO-8859-1", latin1));
    for (const bool terminal : {false, true}) {
        const std::string bulk(terminal ? 16 << 20 : 63 << 20, '\xE9');
        latin1.address_space = terminal ? 80UL << 20 : 200UL << 20;
        // The bulk in the identifier, and in a line without a tab, both fields.
        for (const std::string& line : {bulk + "\thttp://h/a\n", bulk + "\n"}) {
            test::write_file(dir / "id.txt", line);
            std::remove((dir / "calls.log").c_str());
            test::pseudo_terminal shown_at;
            test::run_options options = latin1;
            if (terminal) options.out_fd = options.err_fd = shown_at.terminal();
            test::started running(FETCHLIST_PATH, {"id.txt"}, dir.path(), options);
            shown_at.close_terminal();
            // Read as it comes: a terminal holds only a few KiB.
            while (!running.ended()) shown_at.shown();
            const test::run_result r = running.wait();
            // Without a tab the URL is the bulk too, which no program can be given.
            const bool refused = line.find('\t') == std::string::npos;
            EXPECT_EQ(r.status, refused ? 1 : 0) << r.err.substr(0, 300);
            EXPECT_EQ(read_calls(dir.path()).size(), refused ? 0U : 1U);
            if (terminal) {
                EXPECT_NE(shown_at.shown().find(bulk.substr(0, 1000) + " start ..."), std::string::npos);
            }
        }
    }
    latin1.address_space = 200UL << 20;
    test::write_file(dir / "url.txt", "B\thttp://h/" + std::string(63 << 20, '\xE9') + "\n");
    std::remove((dir / "calls.log").c_str());
    const test::run_result in_url = run({"url.txt"}, latin1);
    EXPECT_EQ(in_url.status, 1) << in_url.err.substr(0, 300);
    EXPECT_NE(in_url.err.find("fetchlist: line 1 (B): refused: the URL is longer than"), std::string::npos)
        << in_url.err.substr(0, 300);
    EXPECT_TRUE(read_calls(dir.path()).empty());
}

TEST_F(Run, TheReportCutsTextBetweenCharactersOfTheLocalesEncoding) {
    // EUC-JP, built for this test: each of あ and 漢 is two bytes there.
    test::temp_dir locales;
    test::run_options euc_jp;
    ASSERT_NO_FATAL_FAILURE(build_locale(locales, "ja_JP", "EUC-JP", euc_jp));
    std::string a, kan;
    for (int i = 0; i < 250; ++i) a += "\xA4\xA2", kan += "\xB4\xC1";
    test::write_file(dir / "l.txt", a + "\t-" + kan + "\n");
    const test::run_result r = run({"l.txt"}, euc_jp);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("\nfetchlist:   line 1 (" + a.substr(0, 400) + "...) -" + kan.substr(0, 398) +
                         "...: refused: the URL begins with \"-\""),
              std::string::npos)
        << r.err;
}

TEST_F(Run, AtATerminalControlCharactersFromTheListShowEscaped) {
    const std::string hostile = "\x1B]0;PWNED\x07\x1B[2J\x1B[31mX";
    const std::string c1 =
        "C1\xC2\x9B"
        "caf\xC3\xA9";
    test::write_file(dir / "l.txt", hostile + "\thttp://h/a\n" + c1 + "\t-\x1B[1m\n");
    const auto [status, shown] = run_at_terminal({"l.txt"});
    EXPECT_EQ(status, 1);
    for (const char* text :
         {"\\x1b]0;PWNED\\x07\\x1b[2J\\x1b[31mX start ...", "\\x1b]0;PWNED\\x07\\x1b[2J\\x1b[31mX finished",
          "fetchlist: line 2 (C1\\u009bcaf\xC3\xA9): refused: the URL begins with \"-\""})
        EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
    for (const std::string raw : {"\x1B", "\x07", "\xC2\x9B"})
        EXPECT_EQ(shown.find(raw), std::string::npos) << testing::PrintToString(shown);
    // What the downloader is given stays as the list has it.
    EXPECT_EQ(read_calls(dir.path()).at(0).argv, downloader_call("http://h/a", "l/a"));

    // Into a pipe and a file, the bytes stay as they are, as callers may rely on them.
    test::run_options options;
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    options.out_fd = ends[1];
    options.err_fd = -1;
    test::started piped(FETCHLIST_PATH, {"l.txt"}, dir.path(), options);
    close(ends[1]);
    const std::string out = test::read_to_end(ends[0]);
    const test::run_result r = piped.wait();
    EXPECT_EQ(out, "Download tool start:\n" + hostile + " start ...\n\n" + hostile + " finished\n" + c1 +
                       " start ...\n\n" + c1 + " finished\n");
    EXPECT_EQ(test::until_count(r.err), "fetchlist: line 2 (" + c1 +
                                            "): refused: the URL begins with \"-\"\n"
                                            "fetchlist: 1 of 2 downloads failed\n");
}

// The lines that a terminal shows as standard error, without its CR LF line ends.
strings progress_lines(const std::string& shown) {
    strings found;
    for (std::string line : lines(shown)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("fetchlist: entry ")) found.push_back(line);
    }
    return found;
}

TEST_F(Run, AtATerminalTextInTheLocalesEncodingShowsEscapedInThatEncoding) {
    // In Latin-1, 0x9B is the C1 control CSI and 0xE9 is é, which stays as it is.
    test::temp_dir locales;
    test::run_options options;
    ASSERT_NO_FATAL_FAILURE(build_locale(locales, "en_US", "ISO-8859-1", options));
    test::write_file(dir / "l.txt",
                     "\x1B[2J\x9B"
                     "31mcaf\xE9\thttp://h/a\n");
    const auto [status, shown] = run_at_terminal({"l.txt"}, options);
    EXPECT_EQ(status, 0);
    EXPECT_NE(shown.find("\\x1b[2J\\u009b31mcaf\xE9 start ..."), std::string::npos)
        << testing::PrintToString(shown);
    for (const std::string raw : {"\x1B", "\x9B"})
        EXPECT_EQ(shown.find(raw), std::string::npos) << testing::PrintToString(shown);
}

TEST_F(Run, AtATerminalEachEntrySaysWhichOfHowManyItIs) {
    const auto at_terminal = [&](const strings& args, const std::function<void()>& meanwhile = {}) {
        test::pseudo_terminal terminal;
        test::run_options options;
        options.err_fd = terminal.terminal();
        test::started running(FETCHLIST_PATH, args, dir.path(), options);
        terminal.close_terminal();
        if (meanwhile) meanwhile();
        EXPECT_TRUE(test::wait_until([&] {
            terminal.shown();
            return running.ended();
        }));
        running.wait();
        return progress_lines(terminal.shown());
    };
    // Blank lines are entries too; a line that the run adds to its own list
    // makes the total grow with it.
    test::write_file(dir / "l.txt", "A\thttp://h/a\n\r\nC\thttp://h/c?append=l.txt\n");
    EXPECT_EQ(at_terminal({"l.txt"}), (strings{"fetchlist: entry 1 of 3", "fetchlist: entry 2 of 3",
                                               "fetchlist: entry 3 of 3", "fetchlist: entry 4 of 4"}));
    // Lines added before the last entry are counted before the next one, and
    // so is what a stop says is left.
    test::write_file(dir / "g.txt", "A\thttp://h/a?append=g.txt&appends=2\nB\thttp://h/b?hang\n");
    {
        test::pseudo_terminal terminal;
        test::run_options options;
        options.err_fd = terminal.terminal();
        test::started running(FETCHLIST_PATH, {"g.txt"}, dir.path(), options);
        terminal.close_terminal();
        ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
        kill(running.pid(), SIGTERM);
        EXPECT_TRUE(test::wait_until([&] {
            terminal.shown();
            return running.ended();
        }));
        EXPECT_TRUE(run_test::ended_by_signal(running.wait(), SIGTERM));
        const std::string shown = terminal.shown();
        EXPECT_EQ(progress_lines(shown), (strings{"fetchlist: entry 1 of 2", "fetchlist: entry 2 of 4"}));
        EXPECT_NE(
            shown.find(
                "fetchlist: line 2 (B): stopped by signal 15 (Terminated); 1 done, 0 failed, 2 left\r\n"),
            std::string::npos)
            << shown;
    }
    // A FIFO cannot be counted ahead.
    const std::string fifo = dir / "fifo.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(at_terminal({"fifo.txt"}, [&] { test::write_file(fifo, "A\thttp://h/a\nB\thttp://h/b\n"); }),
              (strings{"fetchlist: entry 1", "fetchlist: entry 2"}));
    // Where standard error is not a terminal, it carries no such line.
    EXPECT_EQ(run({"l.txt"}).err, "");
}

}  // namespace
