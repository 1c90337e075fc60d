// The list's lines as the run reads them, and what each asks of the downloader.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fake_wget.hpp"
#include "run_support.hpp"

namespace {

using run_test::Run;
using run_test::strings;
using test::lines;
using test::read_calls;

TEST_F(Run, EveryLineGetsItsMessagesAndItsDownloadInOrder) {
    run_cases::every_line_gets_its_messages_and_its_download_in_order(run_test::native(), dir.path());
}

// The fake downloader takes fetchlist's four arguments wherever they stand and
// ends at once on any other, so that a change to them fails the tests plainly
// rather than as a downloader that never hangs.
TEST_F(Run, TheFakeDownloaderTakesTheFourArgumentsAndEndsAtOnceOnAnyOther) {
    struct row {
        strings args;
        std::string refused;  // why, or "" when they are taken
    };
    const std::vector<row> rows = {
        {{"--continue", "--tries=0", "http://h/a", "--output-document=l/a"}, ""},
        {{"--output-document=l/a", "http://h/a", "--tries=0", "--continue"}, ""},
        {{"--continue", "--tries=0", "", "--output-document=l/"}, ""},
        {{"--continue", "--tries=0", "--quiet", "http://h/hang", "--output-document=l/a"},
         "unexpected argument 3 '--quiet'"},
        {{"--continue", "--tries=1", "http://h/hang", "--output-document=l/a"},
         "unexpected argument 2 '--tries=1'"},
        {{"--continue", "--continue", "--tries=0", "http://h/hang", "--output-document=l/a"},
         "unexpected argument 2 '--continue'"},
        {{"--continue", "--tries=0", "http://h/hang", "http://h/b", "--output-document=l/a"},
         "unexpected argument 4 'http://h/b'"},
        {{"--continue", "--tries=0", "http://h/hang"}, "no --output-document=PATH"},
        {{"--tries=0", "http://h/hang", "--output-document=l/a"}, "no --continue"},
        {{"--continue", "http://h/hang", "--output-document=l/a"}, "no --tries=0"},
        {{"--continue", "--tries=0", "--output-document=l/a"}, "no URL"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.args));
        std::remove((dir / "calls.log").c_str());
        strings argv = {wget()};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        if (r.refused.empty()) {
            const test::run_result taken = test::run(wget(), r.args, dir.path());
            EXPECT_EQ(taken.status, 0) << taken.err;
            const auto calls = read_calls(dir.path());
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].argv, argv);
            continue;
        }
        test::started running(wget(), r.args, dir.path());
        // A test that waits for it to hang is told why at once.
        EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(test::fake_wget_waiting(dir.path())), r.refused);
        ASSERT_TRUE(test::wait_until([&] { return running.ended(); })) << "it went on";
        const test::run_result refused = running.wait();
        EXPECT_EQ(refused.status, fake_wget::refused_status);
        EXPECT_EQ(refused.err, "fake wget: " + r.refused + "\n");
        EXPECT_EQ(read_calls(dir.path()).at(0).argv, argv);
    }
}

TEST_F(Run, HostileUrlsReachTheDownloaderAsOneUnchangedArgument) {
    const strings urls = {
        "http://h/a b  c.pdf",
        "http://h/\"quoted\" 'single'",
        "http://h/$(touch pwned)",
        "http://h/`touch pwned`",
        "http://h/a;touch pwned",
        "http://h/a&touch pwned&",
        "http://h/a|touch pwned>x<y",
        "http://h/*?[a]~${HOME}%PATH%\\",
        "http://h/caf\xC3\xA9 \xE2\x82\xAC",
        "http://h/..",
        "http://h/.",
        "../../../etc/passwd",
        "http://h/a\\..\\..\\x",
        "http://h/\x1B[2J\x07",
        "http://h/x --output-document=/tmp/evil",
    };
    std::string list;
    for (std::size_t i = 0; i < urls.size(); ++i) list += "id" + std::to_string(i) + "\t" + urls[i] + "\n";
    test::write_file(dir / "list.txt", list);
    const test::run_result r = run({"list.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const std::string& url = urls[i];
        EXPECT_EQ(calls[i].argv, downloader_call(url, "list/" + url.substr(url.rfind('/') + 1)));
    }
    EXPECT_FALSE(test::exists(dir / "pwned"));
    EXPECT_FALSE(test::exists(dir / "list/pwned"));
}

TEST_F(Run, AWorkingDirectoryWithBlanksWorks) {
    const std::string work = dir / "my work dir";
    test::make_directory(work);
    test::install_fake_wget(work);
    test::write_file(work + "/l.txt", "A\thttp://h/a\n");
    const test::run_result r = test::run_fetchlist(work, {"l.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto calls = read_calls(work);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv[0], work + "/wget");
}

TEST_F(Run, AnEmptyListWritesOnlyTheBanner) {
    test::write_file(dir / "empty.txt", "");
    const test::run_result r = run({"empty.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Download tool start:\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(test::exists(dir / "empty"));
}

TEST_F(Run, OnlyTheFirstArgumentCounts) {
    test::write_file(dir / "a.txt", "A\thttp://h/a\n");
    test::write_file(dir / "b.txt", "B\thttp://h/b\n");
    const test::run_result r = run({"a.txt", "b.txt", "--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, downloader_call("http://h/a", "a/a"));
}

TEST_F(Run, TheListIsReadAsTheRunGoes) {
    test::write_file(dir / "l.txt", "A\thttp://h/a?append=l.txt\n");
    const test::run_result r = run({"l.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Download tool start:\nA start ...\n\nA finished\nappended start ...\n\nappended finished\n");
    EXPECT_EQ(read_calls(dir.path()).size(), 2u);
}

TEST_F(Run, AnEntryFromAPipeIsDownloadedAsSoonAsItsLineHasCome) {
    // A writer that sends one line and waits: the run takes it at once.
    const std::string fifo = dir / "fifo.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    test::started running(FETCHLIST_PATH, {"fifo.txt"}, dir.path());
    const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string first = "A\thttp://h/a\n";
    ASSERT_EQ(write(writer, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    EXPECT_TRUE(test::wait_until([&] { return read_calls(dir.path()).size() == 1; }))
        << "line 1 waited for more";
    const std::string second = "B\thttp://h/b\n";
    ASSERT_EQ(write(writer, second.data(), second.size()), static_cast<ssize_t>(second.size()));
    close(writer);
    const test::run_result r = running.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_calls(dir.path()).size(), 2u);
}

TEST_F(Run, LineEndsAloneMakeOneEntryEach) {
    const std::vector<std::pair<std::string, std::size_t>> rows = {
        {"", 0},           {"\n", 1},       {"\r\n", 1}, {"\r", 1},
        {"\n\n\r\n\r", 4}, {"\r\r\n\n", 3}, {"x", 1},    {"x\r\r", 2},
    };
    for (const auto& [content, entries] : rows) {
        test::write_file(dir / "l.txt", content);
        std::remove((dir / "calls.log").c_str());
        const test::run_result r = run({"l.txt"});
        EXPECT_EQ(r.status, 0) << testing::PrintToString(content) << r.err;
        EXPECT_EQ(lines(r.out).size(), 1 + 3 * entries) << testing::PrintToString(content);
        EXPECT_EQ(read_calls(dir.path()).size(), entries) << testing::PrintToString(content);
    }
}

TEST_F(Run, AHundredThousandLinesAreReadInOrder) {
    // All but three lines are refused, so that the run starts only three downloads.
    constexpr std::size_t count = 100000;
    const std::vector<std::size_t> fetched = {1, count / 2, count};
    std::string list;
    for (std::size_t line = 1; line <= count; ++line) {
        const std::string n = std::to_string(line);
        const bool fetch = std::find(fetched.begin(), fetched.end(), line) != fetched.end();
        list += "id" + n + "\t" + (fetch ? "http://h/" + n : "-" + n) + (line % 3 == 0 ? "\r\n" : "\n");
    }
    test::write_file(dir / "l.txt", list);
    const test::run_result r = run({"l.txt"});
    EXPECT_EQ(r.status, 1);
    const strings out = lines(r.out);
    ASSERT_EQ(out.size(), 1 + 3 * count);
    EXPECT_EQ(out[3 * count - 2], "id100000 start ...");
    EXPECT_EQ(out[3 * count], "id100000 finished");
    const strings err = lines(test::until_count(r.err));
    ASSERT_EQ(err.size(), count - fetched.size() + 1);
    EXPECT_EQ(err[0], "fetchlist: line 2 (id2): refused: the URL begins with \"-\"");
    EXPECT_EQ(err[count - 4], "fetchlist: line 99999 (id99999): refused: the URL begins with \"-\"");
    EXPECT_EQ(err.back(), "fetchlist: 99997 of 100000 downloads failed");
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), fetched.size());
    for (std::size_t i = 0; i < fetched.size(); ++i) {
        const std::string n = std::to_string(fetched[i]);
        EXPECT_EQ(calls[i].argv, downloader_call("http://h/" + n, "l/" + n));
    }
}

TEST_F(Run, HugeLinesAreReadWholeAndAUrlTooLongForOneArgumentIsRefused) {
    const std::string middle(50 << 20, 'm');
    const std::string long_url = "http://h/" + std::string(200 << 10, 'u');
    test::write_file(dir / "l.txt",
                     "big\t" + middle + "\thttp://h/a\nlong\t" + long_url + "\nnext\thttp://h/n\n");
    const test::run_result r = run({"l.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "Download tool start:\nbig start ...\n\nbig finished\nlong start ...\n\nlong finished\n"
              "next start ...\n\nnext finished\n");
    EXPECT_EQ(test::until_count(r.err),
              "fetchlist: line 2 (long): refused: the URL is longer than the 131071 bytes that the system "
              "passes to a program as one argument\nfetchlist: 1 of 3 downloads failed\n");
    // The report shows its start, as it does of any long URL.
    EXPECT_NE(r.err.find("\nfetchlist:   line 2 (long) " + long_url.substr(0, 200) + "...: refused: "),
              std::string::npos);
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].argv, downloader_call("http://h/a", "l/a"));
    EXPECT_EQ(calls[1].argv, downloader_call("http://h/n", "l/n"));
}

TEST_F(Run, ALineWithoutEndStopsTheRunAtSixtyFourMebibytes) {
    // An endless line, and a file of 100 MiB without a line end after an entry
    // that downloads, within an address space of 1 GiB.
    test::write_file(dir / "big.txt", "A\thttp://h/a\n" + std::string(100 << 20, 'x'));
    test::run_options options;
    options.address_space = test::address_space_limit(1UL << 30);
    struct row {
        std::string list;
        std::string err;
        std::size_t calls;
    };
    for (const row& r : {row{"/dev/zero", "fetchlist: '/dev/zero': line 1 is longer than 64 MiB\n", 0},
                         row{"big.txt", "fetchlist: 'big.txt': line 2 is longer than 64 MiB\n", 1}}) {
        std::remove((dir / "calls.log").c_str());
        const test::run_result result = run({r.list}, options);
        EXPECT_EQ(result.status, 2) << r.list;
        // /dev/zero also gets the warning that its output folder is no folder.
        EXPECT_TRUE(result.err.ends_with(r.err)) << result.err;
        EXPECT_EQ(read_calls(dir.path()).size(), r.calls) << r.list;
    }
}

TEST_F(Run, RunningOutOfMemoryIsOneClearLine) {
    const std::size_t limit = test::address_space_limit(96UL << 20);
    if (limit == 0) GTEST_SKIP() << "the sanitizers' build cannot run under an address-space limit";
    test::write_file(dir / "l.txt", "A\thttp://h/a\n" + std::string(60 << 20, 'x') + "\n");
    test::run_options options;
    options.address_space = limit;
    const test::run_result r = run({"l.txt"}, options);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "fetchlist: out of memory\n");
    EXPECT_EQ(read_calls(dir.path()).size(), 1u);
}

}  // namespace
