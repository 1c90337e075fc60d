// The built program, run in a temporary working directory with a fake downloader.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "fake_wget.hpp"
#include "test_support.hpp"

namespace {

using strings = std::vector<std::string>;
using test::lines;
using test::read_calls;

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

TEST_F(Run, EveryLineGetsItsMessagesAndItsDownloadInOrder) {
    test::write_file(dir / "batch.txt",
                     "A17\thttp://h/files/report.pdf\n"
                     "\n"
                     "two words\tmiddle\thttp://h/b.bin\r\n"
                     "   \r"
                     "only-field");
    const test::run_result r = run({"batch.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "Download tool start:\n"
              "A17 start ...\n\nA17 finished\n"
              " start ...\n\n finished\n"
              "two words start ...\n\ntwo words finished\n"
              " start ...\n\n finished\n"
              "only-field start ...\n\nonly-field finished\n");
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].argv, downloader_call("http://h/files/report.pdf", "batch/report.pdf"));
    EXPECT_EQ(calls[1].argv, downloader_call("", "batch/"));
    EXPECT_EQ(calls[2].argv, downloader_call("http://h/b.bin", "batch/b.bin"));
    EXPECT_EQ(calls[3].argv, downloader_call("", "batch/"));
    EXPECT_EQ(calls[4].argv, downloader_call("only-field", "batch/only-field"));
    for (const auto& c : calls) EXPECT_EQ(c.cwd, dir.path());
    EXPECT_TRUE(test::is_directory(dir / "batch"));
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

TEST_F(Run, MessagesStandBeforeAndAfterTheDownloadersOutputInAPipe) {
    test::write_file(dir / "l.txt", "A\thttp://h/a?say=from-the-downloader\nB\thttp://h/b?say=again\n");
    test::run_options options;
    options.one_stream = true;
    const test::run_result r = run({"l.txt"}, options);
    EXPECT_EQ(r.combined,
              "Download tool start:\nA start ...\nfrom-the-downloader\n\nA finished\n"
              "B start ...\nagain\n\nB finished\n");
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

TEST_F(Run, WithoutAnArgumentTheFirstListedNameEndingInTxtIsTheList) {
    test::write_file(dir / "LIST.TXT", "upper\thttp://h/u\n");
    test::write_file(dir / "notestxt", "N\thttp://h/n\n");
    test::write_file(dir / ".hidden.txt", "H\thttp://h/h\n");
    test::write_file(dir / "z.txt", "Z\thttp://h/z\n");
    std::string first;
    for (const std::string& name : test::listing(dir.path())) {
        if (name.ends_with("txt")) {
            first = name;
            break;
        }
    }
    const test::run_result r = run({});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), 1u);
    const std::string folder = first == "notestxt" ? first : first.substr(0, first.size() - 4);
    EXPECT_EQ(calls[0].argv[4].substr(0, 18 + folder.size() + 1), "--output-document=" + folder + "/")
        << first;
}

TEST_F(Run, WithoutAnArgumentTheRunsOwnOutputFileIsNeverTheList) {
    test::write_file(dir / "urls.txt", "U\thttp://h/u\n");
    enum class log_of { output, error, both };
    for (const log_of streams : {log_of::output, log_of::error, log_of::both}) {
        // A log that the system lists before the list, so that it would be taken first.
        const std::string log =
            test::listed_before(dir.path(), "urls.txt", streams == log_of::both ? "both" : "log");
        const int fd = open((dir / log).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        test::run_options options;
        if (streams != log_of::error) options.out_fd = fd;
        if (streams != log_of::output) options.err_fd = fd;
        test::started running(FETCHLIST_PATH, {}, dir.path(), options);
        close(fd);
        // Reading its own messages, a run would go on for as long as it writes them.
        ASSERT_TRUE(test::wait_until([&] { return running.ended(); })) << log << " taken as the list";
        const test::run_result r = running.wait();
        EXPECT_EQ(r.status, 0) << log << ": " << r.err;
        const auto calls = read_calls(dir.path());
        ASSERT_EQ(calls.size(), 1u) << log;
        EXPECT_EQ(calls[0].argv, downloader_call("http://h/u", "urls/u")) << log;
        const std::string said = streams == log_of::output ? r.err : test::read_file(dir / log);
        EXPECT_NE(
            said.find("fetchlist: no list given: reading 'urls.txt', the first name in the working directory "
                      "that ends in \"txt\" other than this run's own output '" +
                      log + "'\n"),
            std::string::npos)
            << said;
        std::remove((dir / "calls.log").c_str());
        std::remove((dir / log).c_str());
    }
    // Standard output and standard error in two files, both passed over.
    const std::string out_log = test::listed_before(dir.path(), "urls.txt", "out");
    const std::string err_log = test::listed_before(dir.path(), "urls.txt", "err");
    const int out_fd = open((dir / out_log).c_str(), O_WRONLY | O_CLOEXEC);
    const int err_fd = open((dir / err_log).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(out_fd, 0);
    ASSERT_GE(err_fd, 0);
    test::run_options apart;
    apart.out_fd = out_fd;
    apart.err_fd = err_fd;
    EXPECT_EQ(run({}, apart).status, 0);
    close(out_fd);
    close(err_fd);
    const strings names = test::listing(dir.path());
    const bool out_first =
        std::find(names.begin(), names.end(), out_log) < std::find(names.begin(), names.end(), err_log);
    EXPECT_EQ(
        test::read_file(dir / err_log),
        "fetchlist: no list given: reading 'urls.txt', the first name in the working directory that ends "
        "in \"txt\" other than this run's own output '" +
            (out_first ? out_log : err_log) + "' and '" + (out_first ? err_log : out_log) + "'\n");
    std::remove((dir / out_log).c_str());
    std::remove((dir / err_log).c_str());
    std::remove((dir / "calls.log").c_str());

    // With only the log there, there is no list.
    std::remove((dir / "urls.txt").c_str());
    const int fd = open((dir / "log.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    test::run_options options;
    options.out_fd = fd;
    const test::run_result alone = run({}, options);
    close(fd);
    EXPECT_EQ(alone.status, 2);
    EXPECT_EQ(alone.err, "fetchlist: no list given, and no entry of '" + dir.path() +
                             "' has a name ending in \"txt\" but 'log.txt', this run's own output\n");
}

TEST_F(Run, WithoutAnArgumentAFolderEndingInTxtCanBeChosenAndFailsToOpen) {
    test::make_directory(dir / "folder.txt");
    const test::run_result r = run({});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Download tool start:\n");
    EXPECT_EQ(r.err,
              "fetchlist: no list given: reading 'folder.txt', the first name in the working directory that "
              "ends in \"txt\"\n"
              "fetchlist: cannot open the list 'folder.txt': Is a directory\n");
}

TEST_F(Run, FatalFailuresEndTheRunWithStatusTwo) {
    test::write_file(dir / ".txt", "A\thttp://h/a\n");
    test::make_directory(dir / "d.txt");
    test::write_file(dir / "d.txt/l.txt", "A\thttp://h/a\n");
    test::write_file(dir / "d", "a file where a folder should be");
    test::temp_dir no_list;
    test::write_file(no_list / "NOT.TXT", "A\thttp://h/a\n");
    struct row {
        std::string work;
        strings args;
        std::string out, err;
    };
    const std::string banner = "Download tool start:\n";
    const std::vector<row> rows = {
        {dir.path(),
         {"missing.txt"},
         banner,
         "fetchlist: cannot open the list 'missing.txt': No such file or directory\n"},
        {dir.path(), {""}, banner, "fetchlist: cannot open the list '': No such file or directory\n"},
        {no_list.path(),
         {},
         banner,
         "fetchlist: no list given, and no entry of '" + no_list.path() + "' has a name ending in \"txt\"\n"},
        {dir.path(),
         {".txt"},
         banner + "A start ...\n",
         "fetchlist: cannot create the output folder '': No such file or directory\n"},
        {dir.path(),
         {"d.txt/l.txt"},
         banner + "A start ...\n",
         "fetchlist: cannot create the output folder 'd/l': Not a directory\n"},
    };
    for (const row& r : rows) {
        const test::run_result result = test::run_fetchlist(r.work, r.args);
        EXPECT_EQ(result.status, 2) << testing::PrintToString(r.args);
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.err, r.err);
    }
    EXPECT_FALSE(test::exists(dir / "calls.log"));
}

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
    // Decoding holds the line a few times over, but no more: 63 MiB fit in 260 MiB of address space.
    const std::size_t limit = test::address_space_limit(260UL << 20);
    if (limit == 0) GTEST_SKIP() << "the sanitizers' build cannot run under an address-space limit";
    test::temp_dir locales;
    test::run_options latin1;
    ASSERT_NO_FATAL_FAILURE(build_locale(locales, "en_US", "ISO-8859-1", latin1));
    latin1.address_space = limit;
    const std::string bulk(63 << 20, 'x');
    test::write_file(dir / "id.txt", bulk + "\thttp://h/a\n");
    const test::run_result in_id = run({"id.txt"}, latin1);
    EXPECT_EQ(in_id.status, 0) << in_id.err.substr(0, 300);
    EXPECT_EQ(read_calls(dir.path()).size(), 1u);
    test::write_file(dir / "url.txt", "B\thttp://h/" + bulk + "\n");
    const test::run_result in_url = run({"url.txt"}, latin1);
    EXPECT_EQ(in_url.status, 1) << in_url.err.substr(0, 300);
    EXPECT_NE(in_url.err.find("fetchlist: line 1 (B): refused: the URL is longer than"), std::string::npos)
        << in_url.err.substr(0, 300);
    EXPECT_EQ(read_calls(dir.path()).size(), 1u);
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

TEST_F(Run, OutputFolderRules) {
    struct row {
        std::string list;       // the list's path, relative to the working directory or absolute
        std::string save_path;  // where the downloads go
        bool folder_made;       // whether the run makes that folder
    };
    test::make_directory(dir / "lists");
    test::make_directory(dir / "my.txtfiles");
    test::make_directory(dir / "kept");
    test::write_file(dir / "kept/old.bin", "partial");
    test::write_file(dir / "blocker", "a file in the way");
    test::write_file(dir / "blocker.txt", "");
    const std::vector<row> rows = {
        {"lists/batch.txt", "lists/batch", true}, {dir / "lists/abs.txt", dir / "lists/abs", true},
        {"my.txtfiles/l.txt", "myfiles/l", true}, {"kept.txt", "kept", false},
        {"LIST.TXT", "LIST.TXT", false},          {"list.tsv", "list.tsv", false},
        {"blocker.txt", "blocker", false},
    };
    for (const row& r : rows) {
        test::write_file(r.list.starts_with("/") ? r.list : dir / r.list, "A\thttp://h/old.bin\n");
        std::remove((dir / "calls.log").c_str());
        const test::run_result result = run({r.list});
        EXPECT_EQ(result.status, 0) << r.list << result.err;
        const auto calls = read_calls(dir.path());
        ASSERT_EQ(calls.size(), 1u) << r.list;
        EXPECT_EQ(calls[0].argv, downloader_call("http://h/old.bin", r.save_path + "/old.bin")) << r.list;
        const std::string save = r.save_path.starts_with("/") ? r.save_path : dir / r.save_path;
        if (r.folder_made) {
            EXPECT_TRUE(test::is_directory(save)) << r.list;
        }
    }
    EXPECT_EQ(test::read_file(dir / "kept/old.bin"), "partial");
    EXPECT_EQ(test::read_file(dir / "blocker"), "a file in the way");
}

TEST_F(Run, AFolderRemovedDuringTheRunIsMadeAgain) {
    test::write_file(dir / "l.txt", "A\thttp://h/remove-folder\nB\thttp://h/b\n");
    const test::run_result r = run({"l.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_calls(dir.path()).size(), 2u);
    EXPECT_TRUE(test::is_directory(dir / "l"));
}

TEST_F(Run, FailedDownloadsAreReportedAndCounted) {
    test::write_file(dir / "l.txt",
                     "ok\thttp://h/ok\n"
                     "A17\thttp://h/a?status=8\n"
                     "\n"
                     "sig\thttp://h/s?signal=9\n"
                     "ok2\thttp://h/ok2\n");
    const test::run_result r = run({"l.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.out).size(), 1u + 5 * 3);
    EXPECT_EQ(
        r.err,
        "fetchlist: line 2 (A17): the downloader exited with status 8\n"
        "fetchlist: line 4 (sig): the downloader was killed by signal 9 (Killed)\n"
        "fetchlist: 2 of 4 downloads failed\n"
        "fetchlist:   line 2 (A17) http://h/a?status=8: the downloader exited with status 8\n"
        "fetchlist:   line 4 (sig) http://h/s?signal=9: the downloader was killed by signal 9 (Killed)\n"
        "fetchlist: running the same list again retries the failed downloads; complete files are not "
        "fetched again\n");
    EXPECT_EQ(read_calls(dir.path()).size(), 5u);
}

TEST_F(Run, TheReportAtTheEndIsShortWhateverFailed) {
    // Twenty-three refusals, the first with an identifier and a URL of 300 characters
    // of two bytes each, and one failed download among them.
    const std::string long_id = [] {
        std::string id;
        for (int i = 0; i < 300; ++i) id += "\xC3\xA9";
        return id;
    }();
    std::string list = long_id + "\t-" + long_id + "\n";
    for (int i = 2; i <= 23; ++i) list += "id" + std::to_string(i) + "\t-" + std::to_string(i) + "\n";
    list += "X\thttp://h/x?status=4\n";
    test::write_file(dir / "l.txt", list);
    const test::run_result r = run({"l.txt"});
    EXPECT_EQ(r.status, 1);
    const strings err = lines(r.err);
    ASSERT_EQ(err.size(), 24u + 1 + 20 + 2);
    EXPECT_EQ(err[24], "fetchlist: 24 of 24 downloads failed");
    std::string cut;
    for (int i = 0; i < 200; ++i) cut += "\xC3\xA9";
    EXPECT_EQ(err[25], "fetchlist:   line 1 (" + cut + "...) -" + cut.substr(2) +
                           "...: refused: the URL begins with \"-\"");
    EXPECT_EQ(err[44], "fetchlist:   line 20 (id20) -20: refused: the URL begins with \"-\"");
    EXPECT_EQ(err[45], "fetchlist:   and 4 more");
    EXPECT_EQ(err[46],
              "fetchlist: running the same list again retries the failed downloads; complete files are not "
              "fetched again; a refused line is refused again until the list, or what its reason names, is "
              "changed");

    // Refusals alone, and a run that ends on a fatal failure, which is the news itself.
    test::write_file(dir / "r.txt", "A\t-a\n\n");
    EXPECT_EQ(
        lines(run({"r.txt"}).err).back(),
        "fetchlist: a refused line is refused again until the list, or what its reason names, is changed");
    test::write_file(dir / "f.txt", "A\t-a\nB\thttp://h/\xFF\n");
    const test::run_result fatal = run({"f.txt"}, {{{"LC_ALL", "C.UTF-8"}}});
    EXPECT_EQ(fatal.status, 2);
    EXPECT_EQ(fatal.err,
              "fetchlist: line 1 (A): refused: the URL begins with \"-\"\n"
              "fetchlist: 'f.txt': line 2 does not decode as UTF-8\n");
}

TEST_F(Run, ABlankLineAsksForNothingSoItsOutcomeDoesNotCount) {
    std::remove(wget().c_str());
    test::write_file(dir / "l.txt", "\n \t \n");
    const test::run_result r = run({"l.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(Run, AMissingDownloaderFailsEachEntryAndTheRunGoesOn) {
    std::remove(wget().c_str());
    test::write_file(dir / "l.txt", "A\thttp://h/a\nB\thttp://h/b\n");
    const test::run_result r = run({"l.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Download tool start:\nA start ...\n\nA finished\nB start ...\n\nB finished\n");
    const std::string why =
        ": the downloader could not be started: " + wget() + ": No such file or directory\n";
    EXPECT_EQ(test::until_count(r.err),
              "fetchlist: line 1 (A)" + why + "fetchlist: no wget in the working directory '" + dir.path() +
                  "': put one there with: ln -s \"$(command -v wget)\" wget\n" + "fetchlist: line 2 (B)" +
                  why + "fetchlist: 2 of 2 downloads failed\n");
}

TEST_F(Run, TheDownloaderIsNeverLookedUpOnThePath) {
    std::remove(wget().c_str());
    const std::string bin = dir / "bin";
    test::make_directory(bin);
    test::install_fake_wget(bin);
    test::write_file(dir / "l.txt", "A\thttp://h/a\n");
    const test::run_result r = run({"l.txt"}, {{{"PATH", bin}}});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(test::exists(bin + "/calls.log"));
}

TEST_F(Run, UrlsThatWouldBeOptionsOrHoldANulAreRefused) {
    using namespace std::string_literals;
    test::write_file(dir / "l.txt", "A\t-e\nB\t--execute=robots=off\nC\thttp://h/c\nD\0d\thttp://h/\0x\n"s);
    const test::run_result r = run({"l.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "Download tool start:\n"
              "A start ...\n\nA finished\nB start ...\n\nB finished\n"
              "C start ...\n\nC finished\nD\0d start ...\n\nD\0d finished\n"s);
    EXPECT_EQ(test::until_count(r.err),
              "fetchlist: line 1 (A): refused: the URL begins with \"-\"\n"
              "fetchlist: line 2 (B): refused: the URL begins with \"-\"\n"
              "fetchlist: line 4 (D\0d): refused: the URL holds a NUL character\n"s +
                  "fetchlist: 3 of 4 downloads failed\n");
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, downloader_call("http://h/c", "l/c"));
}

TEST_F(Run, NoDownloadWritesIntoAnotherEntrysFile) {
    test::write_file(dir / "l.txt",
                     "A\thttp://one/report.pdf\n"
                     "B\thttp://two/report.pdf\n"
                     "C\thttp://one/report.pdf\n"
                     "D\thttp://one/x/\n"
                     "E\thttp://two/y/\n"
                     // Two URLs for one file whose 32-bit FNV-1a hashes are
                     // equal: the record of the run's outputs tells them apart
                     // all the same.
                     "F\thttp://host557538.example/r.pdf\n"
                     "G\thttp://host696006.example/r.pdf\n");
    const test::run_result r = run({"l.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::until_count(r.err),
              "fetchlist: line 2 (B): refused: line 1 already downloads another URL to 'l/report.pdf'\n"
              "fetchlist: line 5 (E): refused: line 4 already downloads another URL to 'l/'\n"
              "fetchlist: line 7 (G): refused: line 6 already downloads another URL to 'l/r.pdf'\n"
              "fetchlist: 3 of 7 downloads failed\n");
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].argv, downloader_call("http://one/report.pdf", "l/report.pdf"));
}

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
        ASSERT_TRUE(test::fake_wget_waiting(dir.path())) << trace;
        kill(r.to_group ? -running.pid() : running.pid(), r.signal);
        const bool ended = test::wait_until([&] { return running.ended(); });
        const auto calls = read_calls(dir.path());
        ASSERT_EQ(calls.size(), 1u) << trace;
        EXPECT_TRUE(ended_for_good(calls[0].pid, dir.path()))
            << trace << ": the downloader under the wrapper goes on";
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
    ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
    kill(running.pid(), SIGTERM);
    const bool ended = test::wait_until([&] { return running.ended(); });
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(ended_for_good(calls[0].pid, dir.path()));
    ASSERT_TRUE(ended);
    EXPECT_EQ(running.wait().signal, SIGTERM);
    EXPECT_NE(test::read_file(dir / "calls.log").find("signal 15\n"), std::string::npos);
}

TEST_F(Run, AnEntryEndsWhenEveryProcessThatTheDownloaderLeftRunningHasEnded) {
    test::write_file(dir / "l.txt",
                     "A\thttp://h/a?leave=300\n"
                     "B\thttp://h/b?leave=50&left-exit=3\n"
                     "C\thttp://h/c?status=4&leave=50&left-exit=5\n"
                     "D\thttp://h/d?leave=50&left-kill=9\n"
                     // It waits for what it started, whose failure is its own to take.
                     "E\thttp://h/e?leave=50&left-exit=3&wait-left\n");
    const test::run_result r = run({"l.txt"});
    EXPECT_EQ(r.status, 1);
    const strings out = lines(r.out);
    ASSERT_EQ(out.size(), 1u + 4 * 5) << r.out;
    for (std::size_t entry = 0; entry < 5; ++entry) {
        const std::string id(1, static_cast<char>('A' + entry));
        // What the downloader left running writes before the entry's finish line.
        EXPECT_EQ(out[1 + 4 * entry], id + " start ...");
        EXPECT_TRUE(out[2 + 4 * entry].starts_with("left ") && out[2 + 4 * entry].ends_with(" ended"))
            << out[2 + 4 * entry];
        EXPECT_EQ(out[4 + 4 * entry], id + " finished");
    }
    EXPECT_EQ(test::until_count(r.err),
              "fetchlist: line 2 (B): the downloader succeeded, but a process that it left running exited "
              "with status 3\n"
              "fetchlist: line 3 (C): the downloader exited with status 4\n"
              "fetchlist: line 4 (D): the downloader succeeded, but a process that it left running was "
              "killed by signal 9 (Killed)\n"
              "fetchlist: 3 of 5 downloads failed\n");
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
        ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
        kill(running.pid(), signal);
        const bool ended = test::wait_until([&] { return running.ended(); });
        const auto calls = read_calls(dir.path());
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_TRUE(ended_for_good(calls[0].pid, dir.path()));
        ASSERT_TRUE(ended) << strsignal(signal) << " was not acted on";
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
    // Standard output a pipe that nobody reads, and standard error a file or the
    // same pipe: a message waits for room.
    test::write_file(dir / "l.txt", test::refused_entries(20000));
    for (const bool one_stream : {false, true}) {
        test::unread_pipe out;
        test::run_options options;
        options.out_fd = out.write_end();
        options.one_stream = one_stream;
        test::started running(FETCHLIST_PATH, {"l.txt"}, dir.path(), options);
        out.close_write_end();
        ASSERT_TRUE(test::wait_until([&] { return out.full() && test::sleeping(running.pid()); }));
        kill(running.pid(), SIGINT);
        ASSERT_TRUE(test::wait_until([&] { return running.ended(); })) << "the stop did not end the run";
        const test::run_result r = running.wait();
        EXPECT_EQ(r.signal, SIGINT);
        if (one_stream) continue;
        const strings err = lines(r.err);
        ASSERT_FALSE(err.empty());
        // Where it stopped, and how far it got: every entry so far was refused.
        test::refused_stop stop;
        ASSERT_TRUE(test::parse_refused_stop(err.back(), "stopped by signal 2 (Interrupt)", stop))
            << err.back();
        EXPECT_EQ(stop.id, stop.line);
        EXPECT_EQ(stop.done, 0u);
        EXPECT_EQ(stop.failed, stop.after ? stop.line : stop.line - 1);
        EXPECT_EQ(stop.left, 20000 - stop.line);
    }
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

TEST_F(Run, FailuresAreSeenWhenTheCallerLeftChildSignalsIgnored) {
    // The system would reap each downloader unasked, and no wait could see its status.
    test::write_file(dir / "l.txt", "A\thttp://h/a?status=8\nB\thttp://h/b?status=4\nC\thttp://h/c\n");
    test::run_options options;
    options.ignored_signals = {SIGCHLD};
    const test::run_result r = run({"l.txt"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::until_count(r.err),
              "fetchlist: line 1 (A): the downloader exited with status 8\n"
              "fetchlist: line 2 (B): the downloader exited with status 4\n"
              "fetchlist: 2 of 3 downloads failed\n");
}

TEST_F(Run, ASecondRunIntoTheSameOutputFolderIsRefusedWhateverNamesIt) {
    test::write_file(dir / "l.txt", "H\thttp://h/hang\n");
    test::write_file(dir / "l.txt.txt", "A\thttp://h/a\n");
    test::make_directory(dir / "sub");
    test::write_file(dir / "sub/l.txt", "A\thttp://h/a\n");
    ASSERT_EQ(symlink(".", (dir / "here").c_str()), 0);
    ASSERT_EQ(symlink("l", (dir / "linked").c_str()), 0);
    test::write_file(dir / "linked.txt", "A\thttp://h/a\n");
    // The folder is made, and held, by the first entry.
    test::started first(FETCHLIST_PATH, {"l.txt"}, dir.path());
    ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
    // Each reaches the folder "l" by another path, or from another list.
    for (const std::string& path :
         {std::string("l.txt"), std::string("./l.txt"), dir / "l.txt", std::string("sub/../l.txt"),
          std::string("here/l.txt"), std::string("l.txt.txt"), std::string("linked.txt")}) {
        test::started running(FETCHLIST_PATH, {path}, dir.path());
        ASSERT_TRUE(test::wait_until([&] { return running.ended(); })) << path << ": a second run started";
        const test::run_result second = running.wait();
        EXPECT_EQ(second.status, 2) << path;
        EXPECT_EQ(second.out, "Download tool start:\n");
        std::string folder = path.substr(0, path.find(".txt"));
        EXPECT_EQ(second.err,
                  "fetchlist: another run of fetchlist, or a downloader that one started, holds "
                  "the output folder '" +
                      folder + "'\n");
    }
    // Another folder is another matter, whatever list it comes from.
    const test::run_result other = run({"sub/l.txt"});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(read_calls(dir.path()).size(), 2u);
    kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.wait().signal, SIGTERM);
    // The hold goes with the run: the folder can be written again.
    EXPECT_EQ(run({"l.txt.txt"}).status, 0);
}

TEST_F(Run, AFolderMadeAgainDuringTheRunIsHeldAgain) {
    // The first entry's downloader removes the folder, and the next one makes it again.
    test::write_file(dir / "l.txt", "A\thttp://h/remove-folder\nH\thttp://h/hang\n");
    test::write_file(dir / "l.txt.txt", "B\thttp://h/b\n");
    test::started first(FETCHLIST_PATH, {"l.txt"}, dir.path());
    ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
    const test::run_result second = run({"l.txt.txt"});
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.err,
              "fetchlist: another run of fetchlist, or a downloader that one started, holds the output "
              "folder 'l'\n");
    kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.wait().signal, SIGTERM);
}

TEST_F(Run, ARunWhoseFolderIsTakenBeforeItsFirstDownloadEndsThere) {
    // The second run's list is a FIFO, so that it is past its start before the
    // folder is there, and reaches an entry that needs it once the first run holds it.
    const std::string fifo = dir / "l.txt.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    test::started second(FETCHLIST_PATH, {"l.txt.txt"}, dir.path());
    const int writer = open(fifo.c_str(), O_WRONLY);  // waits for the reader
    ASSERT_GE(writer, 0);
    const auto feed = [&](const std::string& line) {
        ASSERT_EQ(write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    };
    // Refused before it needs the folder.
    feed("R\t-r\n");
    ASSERT_TRUE(test::wait_until([&] { return second.out_so_far().ends_with("R finished\n"); }));
    test::write_file(dir / "l.txt", "H\thttp://h/hang\n");
    test::started first(FETCHLIST_PATH, {"l.txt"}, dir.path());
    ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
    feed("B\thttp://h/b\n");
    close(writer);
    ASSERT_TRUE(test::wait_until([&] { return second.ended(); }));
    const test::run_result r = second.wait();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Download tool start:\nR start ...\n\nR finished\nB start ...\n");
    EXPECT_EQ(lines(r.err).back(),
              "fetchlist: another run of fetchlist, or a downloader that one started, holds the output "
              "folder 'l'");
    EXPECT_EQ(read_calls(dir.path()).size(), 1u);
    kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.wait().signal, SIGTERM);
}

TEST_F(Run, TheDownloaderHoldsTheOutputFolderAndNoOtherDescriptor) {
    test::write_file(dir / "l.txt", "A\thttp://h/a?fds\n");
    const test::run_result r = run({"l.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string log = test::read_file(dir / "calls.log");
    const std::string folder = std::filesystem::canonical(dir / "l").string();
    const std::size_t at = log.find("\nfds ");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string fds = log.substr(at + 1, log.find('\n', at + 1) - at - 1);
    EXPECT_TRUE(fds.starts_with("fds ") && fds.ends_with(":" + folder) &&
                fds.find(' ', 4) == std::string::npos)
        << fds;
    // Nothing of the hold is left on disk.
    EXPECT_EQ(test::listing(dir / "l"), strings{});
}

TEST_F(Run, AFlockOfTheListAroundARunIsTheCallersOwn) {
    test::write_file(dir / "l.txt", "A\thttp://h/a\n");
    const test::run_result r =
        test::run("/usr/bin/flock", {"-n", "l.txt", FETCHLIST_PATH, "l.txt"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Download tool start:\nA start ...\n\nA finished\n");
}

TEST_F(Run, AListThatIsThisRunsOwnOutputIsRefusedUnread) {
    for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
        test::write_file(dir / "l.txt", "A\thttp://h/a\n");
        // As `>> l.txt` or `2>> l.txt` opens it.
        const int fd = open((dir / "l.txt").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        test::run_options options;
        (stream == STDOUT_FILENO ? options.out_fd : options.err_fd) = fd;
        test::started running(FETCHLIST_PATH, {"l.txt"}, dir.path(), options);
        close(fd);
        ASSERT_TRUE(test::wait_until([&] { return running.ended(); }))
            << stream << ": it read its own output";
        const test::run_result r = running.wait();
        EXPECT_EQ(r.status, 2) << stream;
        const std::string refusal = "fetchlist: the list 'l.txt' is this run's own standard " +
                                    std::string(stream == STDOUT_FILENO ? "output" : "error") +
                                    ": fetchlist would read its own messages as entries\n";
        if (stream == STDOUT_FILENO) {
            // Not even the first line goes into the list.
            EXPECT_EQ(test::read_file(dir / "l.txt"), "A\thttp://h/a\n");
            EXPECT_EQ(r.err, refusal);
        } else {
            // Where the caller sends the run's errors.
            EXPECT_EQ(test::read_file(dir / "l.txt"), "A\thttp://h/a\n" + refusal);
            EXPECT_EQ(r.out, "Download tool start:\n");
        }
        EXPECT_FALSE(test::exists(dir / "calls.log"));
        EXPECT_FALSE(test::exists(dir / "l"));
    }
    // A FIFO that is the run's own standard output or error (`2<> f.txt`) is
    // not waited for: its only writer is the run.
    ASSERT_EQ(mkfifo((dir / "f.txt").c_str(), 0644), 0);
    for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
        const int fd = open((dir / "f.txt").c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        test::run_options options;
        (stream == STDOUT_FILENO ? options.out_fd : options.err_fd) = fd;
        test::started running(FETCHLIST_PATH, {"f.txt"}, dir.path(), options);
        const bool ended = test::wait_until([&] { return running.ended(); });
        if (!ended) kill(running.pid(), SIGKILL);
        close(fd);
        EXPECT_TRUE(ended) << stream << ": it waited for itself";
        EXPECT_EQ(running.wait().status, ended ? 2 : -1) << stream;
    }
    EXPECT_FALSE(test::exists(dir / "calls.log"));
}

TEST_F(Run, ALogOfFetchlistIsNeverReadAsAList) {
    const std::string log = "Download tool start:\nA start ...\n\nA finished\n";
    std::string utf16 = "\xFF\xFE";
    for (const char c : std::string("Download tool start:\r\nA start ...\r\n")) utf16 += std::string{c, '\0'};
    // A list after a log: the run reads its lines up to where the log begins.
    test::write_file(dir / "grown.txt", "A\thttp://h/a\n" + log);
    const test::run_result grown = run({"grown.txt"});
    EXPECT_EQ(grown.status, 2);
    EXPECT_EQ(grown.out, "Download tool start:\nA start ...\n\nA finished\n");
    EXPECT_EQ(grown.err,
              "fetchlist: 'grown.txt': line 2 is \"Download tool start:\": the file is a log of "
              "fetchlist, not a list\n");
    std::remove((dir / "grown.txt").c_str());
    std::remove((dir / "calls.log").c_str());

    // Without an argument, logs that come first in the directory are passed over.
    test::write_file(dir / "urls.txt", "U\thttp://h/u\n");
    const std::string first = test::listed_before(dir.path(), "urls.txt", "log");
    test::write_file(dir / first, log);
    const std::string second = test::listed_before(dir.path(), "urls.txt", "wide");
    test::write_file(dir / second, utf16);
    const test::run_result r = run({});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(read_calls(dir.path()).size(), 1u);
    EXPECT_EQ(read_calls(dir.path())[0].argv, downloader_call("http://h/u", "urls/u"));
    std::string listed_first;
    for (const std::string& name : test::listing(dir.path())) {
        if (name == first || name == second) {
            listed_first = name;
            break;
        }
    }
    EXPECT_EQ(r.err,
              "fetchlist: no list given: reading 'urls.txt', the first name in the working directory "
              "that ends in \"txt\" other than the logs of fetchlist '" +
                  listed_first + "' and 1 more\n");

    // With only logs there, the first is taken, and its first line ends the run.
    std::remove((dir / "urls.txt").c_str());
    std::remove((dir / second).c_str());
    std::remove((dir / "calls.log").c_str());
    const test::run_result only = run({});
    EXPECT_EQ(only.status, 2);
    EXPECT_EQ(only.err, "fetchlist: no list given: reading '" + first +
                            "', the first name in the working directory that ends in \"txt\"\n"
                            "fetchlist: '" +
                            first +
                            "': line 1 is \"Download tool start:\": the file is a log of fetchlist, not a "
                            "list\n");
    EXPECT_FALSE(test::exists(dir / "calls.log"));
}

TEST_F(Run, WithoutAnArgumentALogWrittenThroughAPipeEndsTheRun) {
    // `fetchlist 2>&1 | tee log.txt`, where the log is the only name ending in "txt".
    test::run_options options;
    options.own_group = true;
    for (int round = 0; round < 20; ++round) {
        test::started running("/bin/sh", {"-c", std::string("'") + FETCHLIST_PATH + "' 2>&1 | tee log.txt"},
                              dir.path(), options);
        if (!test::wait_until([&] { return running.ended(); })) {
            kill(-running.pid(), SIGKILL);
            FAIL() << "the run read its own messages through the pipe and never ended";
        }
        const test::run_result r = running.wait();
        EXPECT_TRUE(r.status == 0 || r.status == 2) << r.out;
        EXPECT_FALSE(test::exists(dir / "log")) << "an output folder was made for the log";
        EXPECT_FALSE(test::exists(dir / "calls.log")) << r.out;
        std::remove((dir / "log.txt").c_str());
    }
}

TEST_F(Run, WithoutAnArgumentAFifoIsChosenAndLosesNoLine) {
    test::write_file(dir / "other.txt", "O\thttp://h/o\n");
    const std::string name = test::listed_before(dir.path(), "other.txt", "fifo");
    const std::string fifo = dir / name;
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Where the system lists entries in the order they were made, the list goes after it again.
    std::remove((dir / "other.txt").c_str());
    test::write_file(dir / "other.txt", "O\thttp://h/o\n");
    const strings listed = test::listing(dir.path());
    ASSERT_LT(std::find(listed.begin(), listed.end(), name),
              std::find(listed.begin(), listed.end(), "other.txt"));
    const std::string folder = name.substr(0, name.size() - 4);
    const std::string line = "F\thttp://h/f\n";
    const auto feed = [&] {
        const int writer = open(fifo.c_str(), O_WRONLY);  // waits for a reader
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        close(writer);
    };
    for (const bool writer_first : {false, true}) {
        std::remove((dir / "calls.log").c_str());
        std::unique_ptr<test::started> running;
        if (writer_first) {
            // The writer is let in by the look at the candidates, writes and goes.
            std::thread writer(feed);
            running = std::make_unique<test::started>(FETCHLIST_PATH, strings{}, dir.path());
            writer.join();
        } else {
            running = std::make_unique<test::started>(FETCHLIST_PATH, strings{}, dir.path());
            ASSERT_TRUE(test::wait_until([&] { return test::sleeping(running->pid()); }));
            feed();
        }
        ASSERT_TRUE(test::wait_until([&] { return running->ended(); })) << writer_first;
        const test::run_result r = running->wait();
        EXPECT_EQ(r.status, 0) << writer_first << r.err;
        const auto calls = read_calls(dir.path());
        ASSERT_EQ(calls.size(), 1u) << writer_first;
        EXPECT_EQ(calls[0].argv, downloader_call("http://h/f", folder + "/f"));
    }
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
    // A FIFO cannot be counted ahead.
    const std::string fifo = dir / "fifo.txt";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(at_terminal({"fifo.txt"}, [&] { test::write_file(fifo, "A\thttp://h/a\nB\thttp://h/b\n"); }),
              (strings{"fetchlist: entry 1", "fetchlist: entry 2"}));
    // Where standard error is not a terminal, it carries no such line.
    EXPECT_EQ(run({"l.txt"}).err, "");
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

TEST_F(Run, SetUpMistakesGetAHintAndNothingElseChanges) {
    test::write_file(dir / "l.txt", "A\thttp://h/a\n");
    // An option taken as the list's name.
    for (const std::string option : {"--help", "-V"}) {
        const test::run_result r = run({option});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err,
                  "fetchlist: cannot open the list '" + option +
                      "': No such file or directory; fetchlist takes no options (usage: fetchlist [LIST])\n");
    }
    EXPECT_EQ(run({"./--help"}).err,
              "fetchlist: cannot open the list './--help': No such file or directory\n");
    // Here a Windows program's help switch is a path like any other.
    EXPECT_EQ(run({"/?"}).err, "fetchlist: cannot open the list '/?': No such file or directory\n");

    // Blanks where a tab was meant: the line's failure says so, and only then.
    test::write_file(dir / "blanks.txt",
                     "a    http://h/a?status=4\nb http://h/b\nc d\thttp://h/c?status=4\ne f?status=4\n");
    const test::run_result blanks = run({"blanks.txt"});
    EXPECT_EQ(blanks.status, 1);
    EXPECT_EQ(
        test::until_count(blanks.err),
        "fetchlist: line 1 (a    http://h/a?status=4): the downloader exited with status 4; the line has no "
        "tab: fields are separated by tabs, not blanks\n"
        "fetchlist: line 3 (c d): the downloader exited with status 4\n"
        "fetchlist: line 4 (e f?status=4): the downloader exited with status 4\n"
        "fetchlist: 3 of 4 downloads failed\n");
    EXPECT_EQ(read_calls(dir.path())[0].argv,
              downloader_call("a    http://h/a?status=4", "blanks/a?status=4"));

    // A downloader that is there but cannot be run gets no hint of where to put
    // one: without its run bit, a script whose interpreter is missing, or a link
    // that leads nowhere. (A file of its own each: the fake downloader is a link
    // to the one that every test runs.)
    struct downloader {
        std::function<void()> make;
        std::string reason;
    };
    const std::vector<downloader> downloaders = {
        {[&] { test::write_file(wget(), "#!/bin/sh\n"); }, "Permission denied"},
        {[&] {
             test::write_file(wget(), "#!/nonexistent/sh\n");
             chmod(wget().c_str(), 0755);
         },
         "No such file or directory"},
        {[&] { ASSERT_EQ(symlink("/nonexistent/wget", wget().c_str()), 0); }, "No such file or directory"},
    };
    for (const downloader& d : downloaders) {
        std::remove(wget().c_str());
        d.make();
        const test::run_result not_runnable = run({"l.txt"});
        EXPECT_EQ(not_runnable.status, 1);
        EXPECT_EQ(test::until_count(not_runnable.err),
                  "fetchlist: line 1 (A): the downloader could not be started: " + wget() + ": " + d.reason +
                      "\nfetchlist: 1 of 1 downloads failed\n");
    }

    // A list whose output folder is the list itself, or a file: every download fails below it.
    struct row {
        std::string list;
        std::string warning;
    };
    const std::vector<row> rows = {
        {"list.tsv",
         "the list 'list.tsv' has no \".txt\" in its path, so its output folder is the list itself"},
        {"LIST.TXT",
         "the list 'LIST.TXT' has no \".txt\" in its path, so its output folder is the list itself"},
        {"batch.txt", "a file stands where the output folder 'batch' goes"},
    };
    std::remove(wget().c_str());
    test::install_fake_wget(dir.path());
    test::write_file(dir / "batch", "a file");
    for (const row& r : rows) {
        test::write_file(dir / r.list, "A\thttp://h/a\n");
        const test::run_result result = run({r.list});
        EXPECT_EQ(result.status, 0) << r.list;
        EXPECT_EQ(result.err, "fetchlist: warning: " + r.warning +
                                  ": every download will fail, its file going below a file; lists are named "
                                  "NAME.txt and download into the folder NAME\n");
    }
    EXPECT_EQ(run({"l.txt"}).err, "");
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

TEST_F(Run, AnotherUsersLinkAsTheOutputFolderOrFileIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    test::make_directory(dir / "elsewhere");
    test::write_file(dir / "secret", "root only\n");
    const auto link = [&](const std::string& target, const std::string& name, bool foreign) {
        ASSERT_EQ(symlink(target.c_str(), (dir / name).c_str()), 0);
        if (foreign) {
            ASSERT_EQ(lchown((dir / name).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
    };
    // The output folder a link: another user's, then one's own.
    link(dir / "elsewhere", "f", true);
    link(dir / "elsewhere", "own", false);
    // The output file a link, in a folder of another user's.
    test::make_directory(dir / "g");
    ASSERT_EQ(chown((dir / "g").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    link(dir / "secret", "g/secret", true);
    link(dir / "secret", "g/mine", false);
    test::write_file(dir / "f.txt", "A\thttp://h/a\n");
    test::write_file(dir / "own.txt", "A\thttp://h/a\n");
    test::write_file(dir / "g.txt", "S\thttp://h/secret\nT\thttp://other/secret\nM\thttp://h/mine\n");

    test::run_result r = run({"f.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::until_count(r.err),
              "fetchlist: line 1 (A): refused: 'f' is a symbolic link that another user owns\n"
              "fetchlist: 1 of 1 downloads failed\n");
    r = run({"g.txt"});
    EXPECT_EQ(r.status, 1);
    // A refused entry claims no output: the next one for the same file is refused for what it is.
    EXPECT_EQ(test::until_count(r.err),
              "fetchlist: line 1 (S): refused: 'g/secret' is a symbolic link that another user owns\n"
              "fetchlist: line 2 (T): refused: 'g/secret' is a symbolic link that another user owns\n"
              "fetchlist: 2 of 3 downloads failed\n");
    r = run({"own.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].argv, downloader_call("http://h/mine", "g/mine"));
    EXPECT_EQ(calls[1].argv, downloader_call("http://h/a", "own/a"));
}

// Failures that need a user whom the file system refuses: root passes every permission check.
TEST(Unprivileged, PermissionFailuresEndTheRunWithStatusTwo) {
    test::temp_dir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string fetchlist = test::copy_fetchlist(dir.path());
    const std::string open = dir / "open";
    const std::string read_only = dir / "read-only";
    const std::string unlistable = dir / "unlistable";
    for (const std::string& d : {open, read_only, read_only + "/x.txt", unlistable}) test::make_directory(d);
    test::write_file(open + "/locked.txt", "A\thttp://h/a\n");
    chmod((open + "/locked.txt").c_str(), 0);
    chmod(open.c_str(), 0777);
    test::write_file(read_only + "/l.txt", "A\thttp://h/a\n");
    test::write_file(read_only + "/x.txt/l.txt", "A\thttp://h/a\n");
    chmod(read_only.c_str(), 0555);
    test::write_file(unlistable + "/l.txt", "A\thttp://h/a\n");
    chmod(unlistable.c_str(), 0311);

    struct row {
        std::string work;
        strings args;
        std::string out, err;
    };
    const std::string banner = "Download tool start:\n";
    const std::vector<row> rows = {
        {open, {"locked.txt"}, banner, "fetchlist: cannot open the list 'locked.txt': Permission denied\n"},
        {read_only,
         {"l.txt"},
         banner + "A start ...\n",
         "fetchlist: cannot create the output folder 'l': Permission denied\n"},
        {read_only,
         {"x.txt/l.txt"},
         banner + "A start ...\n",
         "fetchlist: cannot create the output folder 'x/l': Permission denied\n"},
        {unlistable,
         {},
         banner,
         "fetchlist: cannot list the working directory '" + unlistable + "': Permission denied\n"},
    };
    test::run_options as_nobody;
    as_nobody.unprivileged = true;
    for (const row& r : rows) {
        const test::run_result result = test::run(fetchlist, r.args, r.work, as_nobody);
        EXPECT_EQ(result.status, 2) << r.work << testing::PrintToString(r.args);
        EXPECT_EQ(result.out, r.out);
        EXPECT_EQ(result.err, r.err);
    }
    EXPECT_EQ(test::listing(read_only).size(), 2u);
}

// A working directory that `nobody` owns, with the fake downloader, in a
// folder that holds a copy of the program: root can give files to another user.
class NobodysWork : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "only root can run a test as another user";
        ASSERT_NE(nobody, nullptr);
        chmod(dir.path().c_str(), 0755);
        fetchlist = test::copy_fetchlist(dir.path());
        test::make_directory(work);
        std::filesystem::copy_file(FAKE_WGET_PATH, work + "/wget");
    }
    // Gives the working directory, the downloader and `paths` to `nobody`.
    void give(const strings& paths) {
        for (const std::string& path : {work, work + "/wget"}) give_one(path);
        for (const std::string& path : paths) give_one(work + "/" + path);
    }
    void give_one(const std::string& path) {
        ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;
    }
    test::run_result run(const strings& args) const {
        test::run_options as_nobody;
        as_nobody.unprivileged = true;
        return test::run(fetchlist, args, work, as_nobody);
    }

    const passwd* nobody = getpwnam("nobody");
    test::temp_dir dir;
    std::string fetchlist;
    std::string work = dir / "work";
};

TEST_F(NobodysWork, AFolderThatCannotBeHeldIsWarnedOfAndTheRunGoesOn) {
    // A drop box: its files can be written, but it cannot be opened to be held.
    test::make_directory(work + "/d");
    test::write_file(work + "/d.txt", "A\thttp://h/a\nB\thttp://h/b\n");
    give({"d", "d.txt"});
    chmod((work + "/d").c_str(), 0333);
    const test::run_result r = run({"d.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "fetchlist: warning: the output folder 'd' cannot be held for this run: Permission denied; a "
              "second run into it at the same time would not be refused\n");
    EXPECT_EQ(read_calls(work).size(), 2u);
}

TEST_F(NobodysWork, LinksOfTheAdministratorAreFollowedAndOfAThirdUserRefused) {
    test::make_directory(work + "/o");
    test::write_file(work + "/target", "");
    ASSERT_EQ(symlink((work + "/target").c_str(), (work + "/o/root-link").c_str()), 0);
    ASSERT_EQ(symlink((work + "/target").c_str(), (work + "/o/third").c_str()), 0);
    constexpr uid_t third_user = 54321;
    ASSERT_EQ(lchown((work + "/o/third").c_str(), third_user, third_user), 0);
    test::write_file(work + "/o.txt", "R\thttp://h/root-link\nT\thttp://h/third\n");
    give({"o", "o.txt"});
    const test::run_result r = run({"o.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::until_count(r.err),
              "fetchlist: line 2 (T): refused: 'o/third' is a symbolic link that another user owns\n"
              "fetchlist: 1 of 2 downloads failed\n");
    const auto calls = read_calls(work);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv.back(), "--output-document=o/root-link");
}

}  // namespace
