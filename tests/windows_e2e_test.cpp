// fetchlist.exe under Wine with GNU Wget for Windows as wget.exe, against nginx
// on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "http_server.hpp"
#include "test_support.hpp"
#include "wine_support.hpp"

namespace {

using strings = std::vector<std::string>;
using test::crlf;
using test::ctrl_c_exit_status;
using test::is_prefix;
using test::random_bytes;
using test::wait_for_size;

// The lines of fetchlist's own among wget's.
strings own_lines(const std::string& err) {
    strings own;
    for (const std::string& line : test::lines(err))
        if (line.starts_with("fetchlist: ")) own.push_back(line);
    return own;
}

class WindowsEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::exists(FETCHLIST_EXE))
            << FETCHLIST_EXE << " is missing: cmake --preset windows && cmake --build --preset windows";
        std::filesystem::copy_file(WGET_EXE, work / "wget.exe");
    }
    // wget.exe reads no settings of the user's, and goes through no proxy.
    test::run_options options(const std::string& locale = "C.UTF-8") const {
        test::run_options options = test::downloader_environment(home);
        const test::run_options wine = test::wine(WINE_PREFIX, locale);
        options.env.insert(options.env.end(), wine.env.begin(), wine.env.end());
        for (auto& [name, value] : options.env)
            if (name == "WGETRC" || name == "HOME") value = test::windows_path(value);
        return options;
    }
    test::run_result run(const std::string& list, const std::string& locale = "C.UTF-8") const {
        return test::run(WINE_PATH, {FETCHLIST_EXE, list}, work.path(), options(locale));
    }
    // fetchlist.exe leading a process group of its own, as a shell's
    // foreground job does: the group that a Ctrl+C at the terminal signals.
    test::started start(const std::string& list) const {
        test::run_options own = options();
        own.own_group = true;
        return test::started(WINE_PATH, {FETCHLIST_EXE, list}, work.path(), own);
    }
    // A file of `size` bytes, sent at 256 kB/s from "/slow/".
    std::string slow_file(const std::string& name, std::size_t size) const {
        std::string content = random_bytes(size, static_cast<unsigned>(size));
        if (!test::is_directory(server.root() + "/slow")) test::make_directory(server.root() + "/slow");
        test::write_file(server.root() + "/slow/" + name, content);
        return content;
    }

    test::http_server server{"location /slow/ { limit_rate 256k; }"};
    test::temp_dir work{"fetchlist-windows-work"};
    test::temp_dir home{"fetchlist-windows-home"};
};

TEST_F(WindowsEndToEnd, ABatchLandsByteIdenticalAndARunOverItChangesNothing) {
    const std::string report = random_bytes(500000, 7);
    test::write_file(server.root() + "/report.pdf", report);
    test::write_file(server.root() + "/notes.txt", "notes\r\n");
    test::write_file(server.root() + "/empty", "");
    // Lines end in CR LF, and the middle column is a note that is not read.
    test::write_file(work / "batch.txt", "report\tthe annual report\t" + server.url("/report.pdf") +
                                             "\r\nnotes\t" + server.url("/notes.txt") + "\r\nempty\tx\t" +
                                             server.url("/empty") + "\r\n");
    const test::run_result r = run("batch.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, crlf("Download tool start:\nreport start ...\n\nreport finished\nnotes start ...\n\n"
                          "notes finished\nempty start ...\n\nempty finished\n"));
    EXPECT_TRUE(test::read_file(work / "batch/report.pdf") == report);
    EXPECT_EQ(test::read_file(work / "batch/notes.txt"), "notes\r\n");
    EXPECT_EQ(test::read_file(work / "batch/empty"), "");

    std::vector<long long> times;
    for (const char* name : {"report.pdf", "notes.txt", "empty"})
        times.push_back(test::modified(work / "batch/" + name));
    const test::run_result again = run("batch.txt");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(test::read_file(work / "batch/report.pdf") == report);
    std::vector<long long> after;
    for (const char* name : {"report.pdf", "notes.txt", "empty"})
        after.push_back(test::modified(work / "batch/" + name));
    EXPECT_EQ(after, times) << "the run over a complete batch changed a file";
}

TEST_F(WindowsEndToEnd, AMissingFileIsReportedAndTheNextStillDownloads) {
    test::write_file(server.root() + "/b.bin", "b");
    test::write_file(work / "l.txt",
                     "gone\t" + server.url("/gone.bin") + "\nb\t" + server.url("/b.bin") + "\n");
    const test::run_result r = run("l.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(crlf("fetchlist: line 1 (gone): the downloader exited with status 8\n")),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(test::until_count(r.err).ends_with(crlf("fetchlist: 1 of 2 downloads failed\n"))) << r.err;
    EXPECT_TRUE(r.err.ends_with(crlf("fetchlist:   line 1 (gone) " + server.url("/gone.bin") +
                                     ": the downloader exited with status 8\n"
                                     "fetchlist: running the same list again retries the failed downloads; "
                                     "complete files are not fetched again\n")))
        << r.err;
    EXPECT_EQ(test::read_file(work / "l/b.bin"), "b");
}

TEST_F(WindowsEndToEnd, CtrlCInTheMiddleOfADownloadAlwaysStopsTheRun) {
    const std::string big = slow_file("big.bin", 4 << 20);
    test::write_file(server.root() + "/first.bin", "first");
    test::write_file(server.root() + "/last.bin", "last");
    test::write_file(work / "l.txt", "first\t" + server.url("/first.bin") + "\nbig\t" +
                                         server.url("/slow/big.bin") + "\nlast\t" + server.url("/last.bin") +
                                         "\n");
    std::uintmax_t size = 0;
    for (int attempt = 1; attempt <= 10; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        test::started running = start("l.txt");
        // Each run continues the file; the stop comes once this one has added to it.
        ASSERT_TRUE(wait_for_size(work / "l/big.bin", size + (16 << 10)));
        kill(-running.pid(), SIGINT);  // what the terminal does on Ctrl+C
        const test::run_result r = running.wait();
        EXPECT_EQ(r.status, ctrl_c_exit_status) << r.err;
        EXPECT_NE(r.err.find("fetchlist: line 2 (big): stopped by Ctrl+C; 1 done, 0 failed, 1 left\r\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, crlf("Download tool start:\nfirst start ...\n\nfirst finished\nbig start ...\n"));
        EXPECT_TRUE(test::wait_until([&] { return !test::downloader_in(running.pid()); }))
            << "wget.exe went on";
        EXPECT_FALSE(test::exists(work / "l/last.bin"));
        const std::string partial = test::read_file(work / "l/big.bin");
        EXPECT_LT(partial.size(), big.size());
        EXPECT_TRUE(is_prefix(partial, big)) << "the partial file is not the start of the file";
        size = partial.size();
        if (HasFailure()) break;
    }
    const test::run_result resumed = run("l.txt");
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_TRUE(test::read_file(work / "l/big.bin") == big);
    EXPECT_EQ(test::read_file(work / "l/last.bin"), "last");
}

TEST_F(WindowsEndToEnd, KilledOutrightItLeavesNoDownloaderRunning) {
    const std::string big = slow_file("big.bin", 2 << 20);
    test::write_file(work / "l.txt", "big\t" + server.url("/slow/big.bin") + "\n");
    test::started running = start("l.txt");
    ASSERT_TRUE(wait_for_size(work / "l/big.bin", 16 << 10));
    kill(running.pid(), SIGKILL);
    running.wait();
    EXPECT_TRUE(test::wait_until([&] { return !test::downloader_in(running.pid()); })) << "wget.exe went on";
    // Windows lets go of a dead program's hold on the list a moment after it is gone.
    EXPECT_TRUE(test::wait_until([&] { return !test::group_alive(running.pid()); }));
    const test::run_result resumed = run("l.txt");
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_TRUE(test::read_file(work / "l/big.bin") == big);
}

TEST_F(WindowsEndToEnd, ASecondRunIntoTheSameFolderIsRefusedAndTheFirstsFileIsWhole) {
    const std::string big = slow_file("big.bin", 1 << 20);
    const std::string line = "big\t" + server.url("/slow/big.bin") + "\n";
    test::write_file(work / "l.txt", line);
    test::write_file(work / "l.txt.txt", line);
    test::started first = start("l.txt");
    ASSERT_TRUE(wait_for_size(work / "l/big.bin", 16 << 10));
    for (const std::string list : {"l.txt", "l.txt.txt"}) {
        const test::run_result second = run(list);
        EXPECT_EQ(second.status, 2) << list;
        EXPECT_EQ(second.out, crlf("Download tool start:\n"));
        EXPECT_EQ(second.err,
                  crlf("fetchlist: another run of fetchlist, or a downloader that one started, holds "
                       "the output folder 'l'\n"));
    }
    const test::run_result r = first.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(test::read_file(work / "l/big.bin") == big);
}

TEST_F(WindowsEndToEnd, NamesInTheCodePageLandUnderThoseNames) {
    // The server's files are named by the bytes that wget.exe asks for, in the
    // code page; on disk, Wine names the downloads in UTF-8.
    test::write_file(server.root() + "/caf\xE9.bin", "1252");
    test::write_file(server.root() + "/Data.csv", "Data");
    test::write_file(server.root() + "/data.csv", "data");
    // In code page 1252, \xE9 is é.
    test::write_file(work / "l.txt", "e\t" + server.url("/caf\xE9.bin") + "\nA\t" + server.url("/Data.csv") +
                                         "\nB\t" + server.url("/data.csv") + "\nC\t" +
                                         server.url("/Data.csv.") + "\n");
    const test::run_result r = run("l.txt");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(test::read_file(work / "l/caf\xC3\xA9.bin"), "1252");
    EXPECT_EQ(test::read_file(work / "l/Data.csv"), "Data");
    EXPECT_FALSE(test::exists(work / "l/data.csv"));
    EXPECT_EQ(
        own_lines(test::until_count(r.err)),
        (strings{"fetchlist: line 3 (B): refused: line 2 already downloads another URL to 'l\\data.csv'\r",
                 "fetchlist: line 4 (C): refused: line 2 already downloads another URL to 'l\\Data.csv.'\r",
                 "fetchlist: 2 of 4 downloads failed\r"}));

    // In code page 932, 日本 is \x93\xFA\x96\x7B and 表 is \x95\x5C, whose second
    // byte is a backslash, which wget.exe turns into "/" in a file name.
    test::write_file(server.root() + "/\x93\xFA\x96\x7B.bin", "932");
    test::write_file(server.root() + "/\x95\x5C.bin", "trail");
    test::make_directory(work / "j");
    test::make_directory(work / "j/\x95");
    test::write_file(work / "j.txt", "n\t" + server.url("/\x93\xFA\x96\x7B.bin") + "\nt\t" +
                                         server.url("/\x95\x5C.bin") + "\n");
    const test::run_result japanese = run("j.txt", "ja_JP.UTF-8");
    EXPECT_EQ(japanese.status, 1) << japanese.err;
    EXPECT_EQ(
        own_lines(test::until_count(japanese.err)),
        (strings{"fetchlist: line 2 (t): refused: the file name '\x95\x5C.bin' holds '\x95\x5C' (95 5C in "
                 "code page 932), whose code ends in the byte of a backslash, which wget.exe takes for a "
                 "folder separator\r",
                 "fetchlist: 1 of 2 downloads failed\r"}));
    strings names;
    for (const auto& entry : std::filesystem::directory_iterator(work / "j"))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    EXPECT_EQ(names, (strings{"\x95", "\xE6\x97\xA5\xE6\x9C\xAC.bin"}));
    EXPECT_TRUE(std::filesystem::is_empty(work / "j/\x95"));
}

}  // namespace
