// fetchlist.exe under Wine, in a temporary working directory with the fake
// downloader as wget.exe. The fake logs its arguments as its C runtime split
// them, in UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "run_cases.hpp"
#include "test_support.hpp"
#include "wine_support.hpp"

namespace {

using strings = std::vector<std::string>;
using test::read_calls;

using test::crlf;
using test::ctrl_c_exit_status;
using test::windows_path;

// Where the fake downloader writes, as the program forms it: after the last "/" or "\".
std::string downname(const std::string& save_path, const std::string& url) {
    return save_path + "/" + url.substr(url.find_last_of("/\\") + 1);
}

bool ended_by_ctrl_c(const test::run_result& result, int /*signal*/) {
    return result.status == ctrl_c_exit_status;
}

// fetchlist.exe under Wine, for the run cases shared with the native build: a
// stop is Ctrl+C, which the terminal sends to the process group.
run_cases::platform wine_platform() {
    run_cases::platform p;
    p.windows = true;
    p.program = WINE_PATH;
    p.program_args = {FETCHLIST_EXE};
    p.options = test::wine(WINE_PREFIX);
    p.started_is_fetchlist = false;
    p.downloader = "wget.exe";
    p.path = windows_path;
    p.separator = '\\';
    p.text = crlf;
    p.stop_signal = SIGINT;
    p.stop_to_group = true;
    p.stop_words = "stopped by Ctrl+C";
    p.interrupt_words = "stopped by Ctrl+C";
    p.ended_by = ended_by_ctrl_c;
    p.downloader_hint = "put GNU Wget for Windows there as wget.exe";
    p.checks_system_words = false;
    return p;
}

class Windows : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::exists(FETCHLIST_EXE))
            << FETCHLIST_EXE << " is missing: cmake --preset windows && cmake --build --preset windows";
        install_fake_wget(dir.path());
    }
    static void install_fake_wget(const std::string& work) {
        std::filesystem::copy_file(FAKE_WGET_EXE, work + "/wget.exe");
    }
    static test::run_options wine(const std::string& locale = "en_US.UTF-8") {
        return test::wine(WINE_PREFIX, locale);
    }
    static strings command(const strings& args) {
        strings command = {FETCHLIST_EXE};
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }
    // fetchlist.exe on `list`, leading a process group of its own as a shell's foreground job does.
    test::started start(const std::string& list) const {
        test::run_options options = wine();
        options.own_group = true;
        return test::started(WINE_PATH, command({list}), dir.path(), options);
    }
    test::run_result run(const strings& args, const test::run_options& options = wine()) const {
        return test::run(WINE_PATH, command(args), dir.path(), options);
    }
    static strings downloader_call(const std::string& work, const std::string& url,
                                   const std::string& output) {
        return {windows_path(work) + "/wget.exe", "--continue", "--tries=0", url,
                "--output-document=" + output};
    }

    test::temp_dir dir{"fetchlist-windows"};
};

TEST_F(Windows, EveryLineGetsItsMessagesAndItsDownloadInOrder) {
    run_cases::every_line_gets_its_messages_and_its_download_in_order(wine_platform(), dir.path());
}

TEST_F(Windows, HostileArgumentsArriveUnchangedInAWorkingDirectoryWithBlanks) {
    struct row {
        std::string in_list;  // in code page 1252
        std::string arrives;  // as the downloader's C runtime gives it, in UTF-8
    };
    // A URL that ends in a backslash names no file, so each list holds one of
    // them; the others get a last part of their own, as names that Windows
    // refuses stop at the file name.
    const std::vector<std::vector<row>> lists = {
        {
            {"http://h/a b  c", "http://h/a b  c"},
            {"http://h/\"quoted\" x", "http://h/\"quoted\" x"},
            {"http://h/\"", "http://h/\""},
            {"http://h/a\\\"b", "http://h/a\\\"b"},
            {"http://h/a\\\\\\\"b c", "http://h/a\\\\\\\"b c"},
            {"http://h/x\\\\\\y", "http://h/x\\\\\\y"},
            {"http://h/%PATH%", "http://h/%PATH%"},
            {"http://h/^a&b|c<d>e", "http://h/^a&b|c<d>e"},
            {"http://h/a&echo pwned>pwned.txt", "http://h/a&echo pwned>pwned.txt"},
            {"http://h/caf\xE9 \xE0 \xFC", "http://h/caf\xC3\xA9 \xC3\xA0 \xC3\xBC"},
            {"http://h/a b\\", "http://h/a b\\"},
        },
        {{"http://h/end\\", "http://h/end\\"}},
        {{"http://h/a b\\\\", "http://h/a b\\\\"}},
        {{"", ""}},
    };
    const std::string work = dir / "my work dir";
    test::make_directory(work);
    install_fake_wget(work);
    const auto with_name = [](const std::string& url, std::size_t i) {
        return url.empty() || url.ends_with('\\') ? url : url + "/" + std::to_string(i);
    };
    for (const std::vector<row>& rows : lists) {
        std::string list;
        for (std::size_t i = 0; i < rows.size(); ++i)
            list += rows[i].in_list.empty()
                        ? "\n"
                        : "id" + std::to_string(i) + "\t" + with_name(rows[i].in_list, i) + "\n";
        test::write_file(work + "/l.txt", list);
        std::remove((work + "/calls.log").c_str());
        const test::run_result r = test::run(WINE_PATH, command({"l.txt"}), work, wine());
        EXPECT_EQ(r.status, 0) << r.err;
        const auto calls = read_calls(work);
        ASSERT_EQ(calls.size(), rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::string url = with_name(rows[i].arrives, i);
            EXPECT_EQ(calls[i].argv, downloader_call(work, url, downname("l", url))) << rows[i].in_list;
        }
    }
    EXPECT_FALSE(test::exists(work + "/pwned.txt"));
}

TEST_F(Windows, NamesOutsideTheCodePageReachTheSystemWholeOrEndTheRun) {
    // Ж is not in code page 1252: only the wide interfaces carry it, and the
    // downloader, which takes its arguments in the code page, would get "?" for it.
    const std::string work = dir / "\xD0\x96 dir";
    test::make_directory(work);
    install_fake_wget(work);
    test::write_file(work + "/\xD0\x96.txt", "A\thttp://h/a\n");
    test::write_file(work + "/l.txt", "A\thttp://h/a\n");
    const test::run_result r = test::run(WINE_PATH, command({"l.txt"}), work, wine("C.UTF-8"));
    EXPECT_EQ(r.status, 0) << r.err;
    const auto calls = read_calls(work);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, downloader_call(work, "http://h/a", "l/a"));

    struct row {
        std::string list, locale, folder, code_page, shown;
    };
    test::make_directory(work + "/cafe");
    test::write_file(work + "/cafe/b", "kept");
    // Ł is outside 1252, which would fit it in as L, and é is outside 932, which
    // would make it e and send the files into "cafe".
    const std::vector<row> rows = {
        {"\xD0\x96.txt", "C.UTF-8", "\xD0\x96", "1252", "?"},
        {"\xC5\x81\xC3\xB3"
         "d\xC5\xBA.txt",
         "C.UTF-8",
         "\xC5\x81\xC3\xB3"
         "d\xC5\xBA",
         "1252",
         "?\xF3"
         "d?"},
        {"caf\xC3\xA9.txt", "ja_JP.UTF-8", "caf\xC3\xA9", "932", "caf?"},
        // ¥, which 932 lacks, would be fitted in as the byte of a backslash: it
        // is named as a character that the code page lacks, which it is.
        {"\xC2\xA5.txt", "ja_JP.UTF-8", "\xC2\xA5", "932", "?"},
    };
    for (const row& each : rows) {
        test::write_file(work + "/" + each.list, "A\thttp://h/b\n");
        const test::run_result ended = test::run(WINE_PATH, command({each.list}), work, wine(each.locale));
        EXPECT_EQ(ended.status, 2) << each.list;
        // Redirected, the message is in the code page too, where what it lacks shows as "?".
        EXPECT_TRUE(ended.err.starts_with("fetchlist: the output folder '" + each.shown + "'")) << ended.err;
        EXPECT_TRUE(ended.err.ends_with("' cannot be written exactly in code page " + each.code_page +
                                        ", in which wget.exe takes its arguments\r\n"))
            << ended.err;
        EXPECT_EQ(test::lines(ended.err).size(), 1u) << ended.err;
        EXPECT_FALSE(test::exists(work + "/" + each.folder)) << each.list;
        EXPECT_EQ(test::read_file(work + "/cafe/b"), "kept");
    }
    EXPECT_EQ(read_calls(work).size(), 1u);
}

TEST_F(Windows, FailuresRefusalsAndTheirStatuses) {
    test::write_file(dir / "l.txt",
                     "ok\thttp://h/ok\n"
                     "A17\thttp://h/status=8/a17\n"
                     "big\thttp://h/status=3221225477/big\n"
                     "brk\thttp://h/status=2147483651/brk\n"
                     "opt\t-e\n"
                     "one\thttp://one/r.pdf\n"
                     "two\thttp://two/r.pdf\n"
                     "back\thttp://two/x\\r.pdf\n");
    const test::run_result r = run({"l.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        test::until_count(r.err),
        crlf("fetchlist: line 2 (A17): the downloader exited with status 8\n"
             "fetchlist: line 3 (big): the downloader exited with status 0xC0000005 (an access violation)\n"
             "fetchlist: line 4 (brk): the downloader exited with status 0x80000003 (a breakpoint)\n"
             "fetchlist: line 5 (opt): refused: the URL begins with \"-\"\n"
             "fetchlist: line 7 (two): refused: line 6 already downloads another URL to 'l\\r.pdf'\n"
             "fetchlist: line 8 (back): refused: line 6 already downloads another URL to 'l\\r.pdf'\n"
             "fetchlist: 6 of 8 downloads failed\n"));
    EXPECT_EQ(read_calls(dir.path()).size(), 5u);
}

TEST_F(Windows, AUrlTooLongForACommandLineIsRefusedOrFailsItsEntry) {
    // A URL of 32,767 characters can never be passed; one of 32,750 can, but
    // with the other arguments it makes the command line too long.
    test::write_file(dir / "l.txt", "long\thttp://h/" + std::string(32767, 'u') + "\nname\thttp://h/" +
                                        std::string(32739, 'n') + "/x\nok\thttp://h/ok\n");
    const test::run_result r = run({"l.txt"});
    EXPECT_EQ(r.status, 1);
    // The system's own words for the second, ERROR_FILENAME_EXCED_RANGE, are Wine's here.
    for (const std::string& line : {crlf("fetchlist: line 1 (long): refused: the URL is longer than the "
                                         "32766 characters that the system "
                                         "passes to a program as one argument\n"),
                                    crlf("\nfetchlist: line 2 (name): the downloader could not be started: " +
                                         windows_path(dir.path()) + "\\wget.exe: "),
                                    crlf("\nfetchlist: 2 of 3 downloads failed\n")})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
    EXPECT_EQ(read_calls(dir.path()).size(), 1u);
}

TEST_F(Windows, FatalFailuresEndTheRunWithStatusTwo) {
    ASSERT_NO_FATAL_FAILURE(
        run_cases::fatal_failures_end_the_run_with_status_two(wine_platform(), dir.path()));

    // A last dot alone is dropped in both places, so the folder is one.
    test::write_file(dir / "x.txt", "A\thttp://h/a\n");
    const test::run_result dot = run({"x.txt."});
    EXPECT_EQ(dot.status, 0) << dot.err;
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, downloader_call(dir.path(), "http://h/a", "x./a"));
    EXPECT_TRUE(test::is_directory(dir / "x"));
}

TEST_F(Windows, NamesThatWindowsWouldNotWriteAsThatFileAreRefused) {
    test::write_file(dir / "l.txt",
                     "q\thttp://h/hello.txt?x=1\n"
                     "star\thttp://h/a*b\n"
                     "pipe\thttp://h/a|b\n"
                     "ctl\thttp://h/a\x01"
                     "b\n"
                     "stream\thttp://h/report.pdf:x\n"
                     "nul\thttp://h/nul.txt\n"
                     "con\thttp://h/CON\n"
                     "com\thttp://h/com1.log\n"
                     "sup\thttp://h/LPT\xB9\n"  // ¹ in code page 1252
                     "conin\thttp://h/conin$\n"
                     "ok\thttp://h/q?x=1/report.pdf\n");
    const test::run_result r = run({"l.txt"});
    EXPECT_EQ(r.status, 1);
    const strings err = test::lines(test::until_count(r.err));
    ASSERT_EQ(err.size(), 11u) << r.err;
    EXPECT_EQ(err[0],
              "fetchlist: line 1 (q): refused: the file name 'hello.txt?x=1' holds '?', which Windows does "
              "not allow in a name\r");
    EXPECT_EQ(err[3],
              "fetchlist: line 4 (ctl): refused: the file name 'a\x01"
              "b' holds the control character "
              "\\x01, which Windows does not allow in a name\r");
    EXPECT_EQ(err[4],
              "fetchlist: line 5 (stream): refused: the file name 'report.pdf:x' holds ':', with which "
              "Windows would write into a hidden part of another file\r");
    EXPECT_EQ(err[5],
              "fetchlist: line 6 (nul): refused: the file name 'nul.txt' is the name of a Windows device, "
              "which would take the download and write no file\r");
    for (std::size_t i = 6; i < 10; ++i)
        EXPECT_NE(err[i].find("is the name of a Windows device"), std::string::npos) << err[i];
    EXPECT_EQ(err[10], "fetchlist: 10 of 11 downloads failed\r");
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, downloader_call(dir.path(), "http://h/q?x=1/report.pdf", "l/report.pdf"));
}

TEST_F(Windows, ACtrlZEndsTheList) {
    // As "copy a.txt+b.txt all.txt" leaves the list.
    test::write_file(dir / "all.txt", "A\thttp://h/a\r\nB\thttp://h/b\r\n\x1A");
    const test::run_result r = run({"all.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, crlf("Download tool start:\nA start ...\n\nA finished\nB start ...\n\nB finished\n"));
    EXPECT_EQ(read_calls(dir.path()).size(), 2u);
}

TEST_F(Windows, StartedWithoutStandardHandlesTheRunGoesOn) {
    // As a scheduler, a service or a launcher starts it: no console and no
    // standard handles. The downloader gets the null device for each.
    test::write_file(dir / "l.txt", "A\thttp://h/a&std\nB\thttp://h/status=3/b\n");
    const test::run_result r =
        test::run(WINE_PATH, {CONSOLE_HELPER_EXE, "detached", FETCHLIST_EXE, "l.txt"}, dir.path(), wine());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(test::read_file(dir / "calls.log").find("std 0:2 1:2 2:2\n"), std::string::npos)
        << test::read_file(dir / "calls.log");
}

TEST_F(Windows, WithoutAnArgumentTheListIsFoundInTheWorkingDirectory) {
    test::make_directory(dir / "folder");
    test::write_file(dir / "notestxt", "N\thttp://h/n\n");
    const test::run_result r = run({});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, downloader_call(dir.path(), "http://h/n", "notestxt/n"));
}

TEST_F(Windows, WithoutAnArgumentAFolderOrALogOfStandardErrorIsNeverTheList) {
    // Wine lists a folder's entries sorted by name, as NTFS does: both of these come first.
    test::write_file(dir / "w.txt", "A\thttp://h/a\r\n");
    // `urls_txt.txt` downloads into `urls_txt`.
    const std::string folder = "urls_txt";
    test::make_directory(dir / folder);
    // cmd's `fetchlist 2> errors.txt`: standard error's file is passed over,
    // and so it is once it holds the log, in the next run.
    const std::string errors = "errors.txt";
    const test::run_result first = test::run(
        WINE_PATH, {"cmd", "/c", windows_path(FETCHLIST_EXE) + " 2> " + errors}, dir.path(), wine());
    EXPECT_EQ(first.status, 0);
    const std::string chose =
        "fetchlist: no list given: reading 'w.txt', the first name in the working "
        "directory that ends in \"txt\" other than ";
    EXPECT_EQ(test::read_file(dir / errors),
              crlf(chose + "this run's own output '" + errors + "' and the folder '" + folder + "'\n"));
    const test::run_result second = run({});
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(second.err,
              crlf(chose + "the folder '" + folder + "' and the log of fetchlist '" + errors + "'\n"));
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), 2u);
    for (const test::call& call : calls)
        EXPECT_EQ(call.argv, downloader_call(dir.path(), "http://h/a", "w/a"));

    // With only those there, the log is taken and ends the run; without it, there is no list.
    std::remove((dir / "w.txt").c_str());
    std::remove((dir / "calls.log").c_str());
    const test::run_result log = run({});
    EXPECT_EQ(log.status, 2);
    EXPECT_EQ(log.err,
              crlf("fetchlist: no list given: reading '" + errors +
                   "', the first name in the working directory that ends in \"txt\" other than the "
                   "folder '" +
                   folder + "'\nfetchlist: '" + errors +
                   "': line 1 is one of fetchlist's messages: the file is a log of fetchlist's standard "
                   "error, not a list\n"));
    std::remove((dir / errors).c_str());
    const test::run_result none = run({});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err, crlf("fetchlist: no list given, and no entry of '" + windows_path(dir.path()) +
                             "' has a name ending in \"txt\" other than the folder '" + folder + "'\n"));
    EXPECT_FALSE(test::exists(dir / "calls.log"));
}

TEST_F(Windows, SetUpMistakesGetAHint) {
    // Without an argument, a log of the run's own output that is listed first is passed over.
    test::write_file(dir / "urls.txt", "U\thttp://h/u\n");
    const std::string log = test::listed_before(dir.path(), "urls.txt", "log");
    const int fd = open((dir / log).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    test::run_options options = wine();
    options.out_fd = fd;
    const test::run_result chosen = run({}, options);
    close(fd);
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(chosen.err, crlf("fetchlist: no list given: reading 'urls.txt', the first name in the working "
                               "directory that ends in \"txt\" other than this run's own output '" +
                               log + "'\n"));
    EXPECT_EQ(read_calls(dir.path()).size(), 1u);

    // An option taken as the list's name, Windows's help switches too, and no
    // wget.exe, which is said once.
    run_cases::an_option_taken_as_the_list_gets_a_hint(wine_platform(), dir.path());
    run_cases::a_missing_downloader_fails_each_entry_and_is_said_once(wine_platform(), dir.path());
}

TEST_F(Windows, AListInCodePage1252KeepsItsBytesInTheOutput) {
    test::write_file(dir / "l.txt", "caf\xE9\xA0\thttp://h/caf\xE9\xA0\n");
    const test::run_result r = run({"l.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, crlf("Download tool start:\ncaf\xE9\xA0 start ...\n\ncaf\xE9\xA0 finished\n"));
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, downloader_call(dir.path(), "http://h/caf\xC3\xA9", "l/caf\xC3\xA9"));

    // Saved as UTF-8, as Notepad does by default: one warning before the first entry.
    test::write_file(dir / "u.txt", "caf\xC3\xA9\thttp://h/u\n");
    const test::run_result utf8 = run({"u.txt"});
    EXPECT_EQ(utf8.status, 0) << utf8.err;
    EXPECT_EQ(utf8.err,
              crlf("fetchlist: warning: the list 'u.txt' is UTF-8 text, but lists are read in code page "
                   "1252, so its names come out wrong, \"caf\xE9\" as \"caf\xC3\xA9\"; save it as code "
                   "page 1252, the encoding that lists are read in\n"));
}

TEST_F(Windows, AListInCodePage932DecodesDoubleByteLinesAndNamesTheOneThatDoesNot) {
    // 日本 and 表, whose second byte is a backslash's; the folder rule splits
    // characters, not bytes. (A file name with 表 is refused: wget.exe would split it.)
    test::write_file(dir / "j.txt",
                     "\x93\xFA\x96\x7B\thttp://h/\x95\x5C/\x93\xFA\n"
                     "bad\thttp://h/\x81\x20\n"
                     "after\thttp://h/after\n");
    const test::run_result r = run({"j.txt"}, wine("ja_JP.UTF-8"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, crlf("Download tool start:\n\x93\xFA\x96\x7B start ...\n\n\x93\xFA\x96\x7B finished\n"));
    EXPECT_EQ(r.err, crlf("fetchlist: 'j.txt': line 2 does not decode as code page 932\n"));
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv,
              downloader_call(dir.path(), "http://h/\xE8\xA1\xA8/\xE6\x97\xA5", "j/\xE6\x97\xA5"));

    test::write_file(dir / "k.txt", "ok\thttp://h/ok\nlone\thttp://h/\x93\n");
    const test::run_result lone = run({"k.txt"}, wine("ja_JP.UTF-8"));
    EXPECT_EQ(lone.status, 2);
    EXPECT_EQ(lone.err, crlf("fetchlist: 'k.txt': line 2 does not decode as code page 932\n"));
}

TEST_F(Windows, AUrlThatWgetExeWouldGetAsOtherBytesIsRefused) {
    // In code page 932, 87 9A and 81 E6 are both U+2235, and ED 40 and FA 5C
    // both U+7E8A: Windows gives wget.exe the second of each. Messages in a file
    // are in the code page, where the character shows as the system writes it.
    test::write_file(dir / "j.txt",
                     "a\thttp://h/\x87\x9A.bin\n"
                     "b\thttp://h/\xED\x40.bin\n"
                     "c\thttp://h/\x95\x5C.bin\n"
                     "http://h/one/\x87\x9A\n"
                     "\x87\x9A\t\x87\x9A\thttp://h/\x81\xE6.bin\n");
    const test::run_result r = run({"j.txt"}, wine("ja_JP.UTF-8"));
    EXPECT_EQ(r.status, 1);
    const auto note = [](const std::string& escaped) {
        return ", its other code in code page 932, and ask the server for another name; percent-encoded in "
               "the URL's path, as " +
               escaped + ", it reaches the server as the list has it, and names the file so\n";
    };
    EXPECT_EQ(
        test::until_count(r.err),
        crlf("fetchlist: line 1 (a): refused: the URL holds '\x81\xE6' as 87 9A, which wget.exe would be "
             "given as 81 E6" +
             note("%87%9A") +
             "fetchlist: line 2 (b): refused: the URL holds '\xFA\x5C' as ED 40, which wget.exe would be "
             "given as FA 5C" +
             note("%ED%40") +
             "fetchlist: line 3 (c): refused: the file name '\x95\x5C.bin' holds '\x95\x5C' (95 5C in code "
             "page 932), whose code ends in the byte of a backslash, which wget.exe takes for a folder "
             "separator\n"
             "fetchlist: line 4 (http://h/one/\x81\xE6): refused: the URL holds '\x81\xE6' as 87 9A, which "
             "wget.exe would be given as 81 E6" +
             note("%87%9A") + "fetchlist: 4 of 5 downloads failed\n"));
    // The identifier and a field between are no argument.
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, downloader_call(dir.path(), "http://h/\xE2\x88\xB5.bin", "j/\xE2\x88\xB5.bin"));
}

TEST_F(Windows, AtAConsoleTheIdShowsWhateverTheCodePage) {
    // script(1) gives the program a terminal, which Wine presents as its console.
    test::write_file(dir / "l.txt", "caf\xE9\thttp://h/x\n");
    const std::string line = std::string(WINE_PATH) + " " + FETCHLIST_EXE + " l.txt";
    const test::run_result r =
        test::run("/usr/bin/script", {"-qec", line, "/dev/null"}, dir.path(), wine("C.UTF-8"));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("caf\xC3\xA9 start ..."), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("caf\xC3\xA9 finished"), std::string::npos) << r.out;
    // At a console, each entry also says which of how many it is.
    const std::size_t progress = r.out.find("fetchlist: entry 1 of 1");
    EXPECT_LT(progress, r.out.find("caf\xC3\xA9 start ...")) << r.out;
}

TEST_F(Windows, AtAConsoleControlCharactersShowEscaped) {
    // In code page 1252, \xE9 is a letter; ESC and DEL are control characters.
    const std::string id = "\x1B[2Jcaf\xE9\x7F";
    test::write_file(dir / "l.txt", id + "\thttp://h/x\n");
    const std::string line = std::string(WINE_PATH) + " " + FETCHLIST_EXE + " l.txt";
    const test::run_result shown =
        test::run("/usr/bin/script", {"-qec", line, "/dev/null"}, dir.path(), wine("C.UTF-8"));
    EXPECT_EQ(shown.status, 0) << shown.out << shown.err;
    EXPECT_NE(shown.out.find("\\x1b[2Jcaf\xC3\xA9\\x7f start ..."), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find("\x1B[2Jcaf"), std::string::npos) << shown.out;
    // Redirected, the bytes stay as the list has them.
    const test::run_result redirected = run({"l.txt"});
    EXPECT_EQ(redirected.out, crlf("Download tool start:\n" + id + " start ...\n\n" + id + " finished\n"));
}

TEST_F(Windows, CtrlCEndsTheDownloaderWhichIsWaitedFor) {
    test::write_file(dir / "h.txt", "H\thttp://h/hang\nN\thttp://h/next\n");
    test::started running = start("h.txt");
    ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
    kill(-running.pid(), SIGINT);  // what the terminal does on Ctrl+C
    const test::run_result r = running.wait();
    EXPECT_EQ(r.status, ctrl_c_exit_status);
    EXPECT_EQ(r.out, crlf("Download tool start:\nH start ...\n"));
    EXPECT_EQ(r.err, crlf("fetchlist: line 1 (H): stopped by Ctrl+C; 0 done, 0 failed, 1 left\n"));
    // The downloader ignores Ctrl+C, so that it cannot end as if it had
    // succeeded before the program has heard of it: the program ends it.
    EXPECT_EQ(test::read_file(dir / "calls.log").find("signal"), std::string::npos);
    EXPECT_EQ(read_calls(dir.path()).size(), 1u);
    // Wine's own services may stay on in the group; the downloader must not.
    for (const std::string& command : test::group_members(running.pid()))
        EXPECT_EQ(command.find("wget.exe"), std::string::npos) << "still running: " << command;
}

TEST_F(Windows, ACtrlCAsTheDownloaderEndsStopsTheRunBeforeTheNextDownload) {
    // Ctrl+C on a console of the run's own, sent by the downloader just as it
    // ends with success: the program hears of it while it still waits for the
    // downloader, or just after. Either way no further downloader starts.
    test::write_file(dir / "c.txt", "H\thttp://h/ctrl-c/h\nN\thttp://h/next\n");
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string list = "c.txt";
        std::remove((dir / "calls.log").c_str());
        const test::run_result r =
            test::run(WINE_PATH, {CONSOLE_HELPER_EXE, "on-console", FETCHLIST_EXE, list}, dir.path(), wine());
        EXPECT_EQ(r.status, ctrl_c_exit_status) << list << ": " << r.err;
        EXPECT_EQ(read_calls(dir.path()).size(), 1u);
        EXPECT_EQ(r.out.find("N finished"), std::string::npos) << r.out;
        const strings err = test::lines(r.err);
        ASSERT_EQ(err.size(), 1u) << r.err;
        EXPECT_TRUE(err[0] == "fetchlist: line 1 (H): stopped by Ctrl+C; 0 done, 0 failed, 1 left\r" ||
                    err[0] == "fetchlist: after line 1 (H): stopped by Ctrl+C; 1 done, 0 failed, 1 left\r" ||
                    err[0] == "fetchlist: line 2 (N): stopped by Ctrl+C; 1 done, 0 failed, 0 left\r")
            << err[0];
    }
}

TEST_F(Windows, ADownloaderEndedAsCtrlCEndsAProgramStopsTheRun) {
    // 0xC000013A: what Windows' own handling of Ctrl+C ends a console program
    // with, which a Windows shell takes as a Ctrl+C too.
    test::write_file(dir / "l.txt", "H\thttp://h/status=3221225786/h\nN\thttp://h/next\n");
    const test::run_result r = run({"l.txt"});
    EXPECT_EQ(r.status, ctrl_c_exit_status) << r.err;
    EXPECT_EQ(r.out, crlf("Download tool start:\nH start ...\n"));
    EXPECT_EQ(r.err, crlf("fetchlist: line 1 (H): stopped by Ctrl+C; 0 done, 0 failed, 1 left\n"));
    EXPECT_EQ(read_calls(dir.path()).size(), 1u);
}

TEST_F(Windows, CtrlCOnAConsoleEndsTheDownloader) {
    test::write_file(dir / "h.txt", "H\thttp://h/hang\nN\thttp://h/next\n");
    const test::run_result r = test::run(
        WINE_PATH, {CONSOLE_HELPER_EXE, "ctrl-c", windows_path(dir / "calls.log"), FETCHLIST_EXE, "h.txt"},
        dir.path(), wine());
    EXPECT_EQ(r.status, ctrl_c_exit_status) << r.err;
    EXPECT_EQ(r.out, crlf("Download tool start:\nH start ...\n"));
    EXPECT_TRUE(r.err.ends_with(crlf("fetchlist: line 1 (H): stopped by Ctrl+C; 0 done, 0 failed, 1 left\n")))
        << r.err;
    EXPECT_EQ(read_calls(dir.path()).size(), 1u);
}

TEST_F(Windows, TheStopLineBeginsALineAfterTheDownloadersUnfinishedOne) {
    for (const std::string progress : {"progress", "progress-line"}) {
        std::remove((dir / "calls.log").c_str());
        test::write_file(dir / "h.txt", "H\thttp://h/hang&" + progress + "\n");
        test::started running = start("h.txt");
        ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
        kill(-running.pid(), SIGINT);
        const test::run_result r = running.wait();
        EXPECT_EQ(r.status, ctrl_c_exit_status);
        // A line end comes only where one is missing, where the file can be read
        // back; Wine's redirected files cannot be, so there one always comes first.
        EXPECT_TRUE(
            r.err ==
                crlf("   350K ..\nfetchlist: line 1 (H): stopped by Ctrl+C; 0 done, 0 failed, 0 left\n") ||
            (progress == "progress-line" &&
             r.err ==
                 crlf("   350K ..\n\nfetchlist: line 1 (H): stopped by Ctrl+C; 0 done, 0 failed, 0 left\n")))
            << progress << ": " << testing::PrintToString(r.err);
    }
}

TEST_F(Windows, NamesThatWindowsTakesForOneFileAreOneOutput) {
    // In code page 1252: \xC9 is É, \xE9 is é.
    test::write_file(dir / "l.txt",
                     "A\thttp://h/Data.csv\n"
                     "B\thttp://g/data.csv\n"
                     "C\thttp://k/DATA.CSV.\n"
                     "D\thttp://h/\xC9t\xE9.csv\n"
                     "E\thttp://g/\xE9t\xE9.csv\n"
                     "F\thttp://h/Data.csv\n");
    const test::run_result r = run({"l.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        test::until_count(r.err),
        crlf("fetchlist: line 2 (B): refused: line 1 already downloads another URL to 'l\\data.csv'\n"
             "fetchlist: line 3 (C): refused: line 1 already downloads another URL to 'l\\DATA.CSV.'\n"
             "fetchlist: line 5 (E): refused: line 4 already downloads another URL to 'l\\\xE9t\xE9.csv'\n"
             "fetchlist: 3 of 6 downloads failed\n"));
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].argv, downloader_call(dir.path(), "http://h/Data.csv", "l/Data.csv"));
    EXPECT_EQ(calls[1].argv,
              downloader_call(dir.path(), "http://h/\xC3\x89t\xC3\xA9.csv", "l/\xC3\x89t\xC3\xA9.csv"));
    EXPECT_EQ(calls[2].argv, calls[0].argv);
}

TEST_F(Windows, AShortNameIsTheFileWhoseShortNameItIs) {
    // As a first entry's download left it. Wine's short name for it is a hash
    // of the long name, the same on every run.
    test::make_directory(dir / "l");
    test::write_file(dir / "l/verylongfilename.bin", "part");
    test::write_file(dir / "l.txt",
                     "A\thttp://h/verylongfilename.bin\n"
                     "B\thttp://g/VERY~AZ5.BIN\n"
                     "C\thttp://g/NONE~1.BIN\n"
                     "D\thttp://k/very~az5.bin.\n");
    const test::run_result r = run({"l.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::until_count(r.err),
              crlf("fetchlist: line 2 (B): refused: line 1 already downloads another URL to "
                   "'l\\VERY~AZ5.BIN', the short name of 'l\\verylongfilename.bin'\n"
                   "fetchlist: line 4 (D): refused: line 1 already downloads another URL to "
                   "'l\\very~az5.bin.', the short name of 'l\\verylongfilename.bin'\n"
                   "fetchlist: 2 of 4 downloads failed\n"));
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].argv, downloader_call(dir.path(), "http://g/NONE~1.BIN", "l/NONE~1.BIN"));
}

TEST_F(Windows, AListThatNamesADeviceIsNeverOpened) {
    // Wine, as Windows 10, takes these names for devices whatever their extension.
    for (const std::string device : {"aux", "com1", "nul"}) {
        test::write_file(dir / (device + ".txt"), "A\thttp://h/a\n");
        const test::run_result r = run({device + ".txt"});
        EXPECT_EQ(r.status, 2) << device;
        EXPECT_EQ(r.out, crlf("Download tool start:\n"));
        EXPECT_EQ(r.err, crlf("fetchlist: the list '" + device + ".txt' names the device " + device +
                              ", which the system reads in its place: rename the list\n"));
    }
    // Without an argument such a name is passed over.
    std::filesystem::remove(dir / "com1.txt");
    std::filesystem::remove(dir / "nul.txt");
    const test::run_result chosen = run({});
    EXPECT_EQ(chosen.status, 2);
    EXPECT_EQ(chosen.err, crlf("fetchlist: no list given, and no entry of '" + windows_path(dir.path()) +
                               "' has a name ending in \"txt\" other than the device 'aux.txt'\n"));
    // A list that is no device, whose output folder is one: Windows 11 takes
    // "aux.txt" for a file, but "aux" still for its device.
    test::write_file(dir / "au.txtx.txt", "A\thttp://h/a\n");
    const test::run_result folder = run({"au.txtx.txt"});
    EXPECT_EQ(folder.status, 2);
    EXPECT_EQ(folder.err,
              crlf("fetchlist: the output folder 'aux' names the device aux, which the system would "
                   "write to in its place: rename the list\n"));
    EXPECT_FALSE(test::exists(dir / "calls.log"));
}

TEST_F(Windows, AListPathInTheVerbatimFormIsRefusedWithTheNameToGive) {
    test::write_file(dir / "l.txt", "A\thttp://h/a\n");
    const std::string plain = windows_path(dir.path()) + "\\l.txt";
    const std::string form =
        "' is in the \\\\?\\ form, in which Windows takes \"/\" for a part of a name, so that "
        "no download could be written: ";
    // The NT form \??\ too; a volume by its GUID has no name in the usual form.
    const std::string volume = "\\\\?\\Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}\\l.txt";
    for (const auto& [path, advice] :
         {std::pair<std::string, std::string>{"\\\\?\\" + plain, "name it '" + plain + "'"},
          {"\\??\\" + plain, "name it '" + plain + "'"},
          {volume, "name it by a drive letter or a share"}}) {
        const test::run_result r = run({path});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, crlf("fetchlist: the list path '" + path + form + advice + "\n"));
    }
    EXPECT_FALSE(test::exists(dir / "l"));
    EXPECT_EQ(run({plain}).status, 0);
}

TEST_F(Windows, AnOutputFolderOnANetworkShareIsWarnedOf) {
    // The prefix's folder "network" is the network drive N: and the share \\host\share.
    const std::string name = std::filesystem::path(dir.path()).filename().string();
    const std::string folder = std::string(WINE_PREFIX) + "/network/" + name;
    test::make_directory(folder);
    test::write_file(folder + "/l.txt", "A\thttp://h/a\nB\thttp://h/b\n");
    for (const auto& [list, reached] :
         {std::pair<std::string, std::string>{"N:\\" + name + "\\l.txt", "a network drive"},
          {"\\\\host\\share\\" + name + "\\l.txt", "a network share"},
          // Through the device namespace too.
          {"\\\\.\\N:\\" + name + "\\l.txt", "a network drive"},
          {"\\\\.\\UNC\\host\\share\\" + name + "\\l.txt", "a network share"}}) {
        const std::string save_path = list.substr(0, list.size() - 4);
        const test::run_result r = run({list});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, crlf("fetchlist: warning: the output folder '" + save_path +
                              "' is on a network file system (" + reached +
                              "), where it is held against runs on this machine only; a run on another "
                              "machine into it at the same time would not be refused\n"));
    }
    std::filesystem::remove_all(folder);
}

TEST_F(Windows, AnOutputPathLongerThanWgetExeOpensFailsBeforeItStarts) {
    // The working directory, "\l\" and the name: 259 characters, and then one more.
    const std::string folder = windows_path(dir.path()) + "\\l\\";
    const std::string fits(259 - folder.size(), 'n');
    const std::string longer = fits + "n";
    test::write_file(dir / "l.txt", "fits\thttp://h/" + fits + "\nlonger\thttp://h/" + longer + "\n");
    const test::run_result r = run({"l.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::until_count(r.err),
              crlf("fetchlist: line 2 (longer): the output path '" + folder + longer +
                   "' is 260 characters long; wget.exe opens no path longer than 259 characters: a shorter "
                   "working directory or list path makes room\n"
                   "fetchlist: 1 of 2 downloads failed\n"));
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, downloader_call(dir.path(), "http://h/" + fits, "l/" + fits));

    // A path that is short made whole, but given to wget.exe at its length.
    std::string detour;
    while (detour.size() < 260) detour += "x/../";
    test::write_file(dir / "m.txt", "a\thttp://h/a\n");
    const test::run_result given = run({detour + "m.txt"});
    EXPECT_EQ(given.status, 1);
    EXPECT_EQ(test::until_count(given.err),
              crlf("fetchlist: line 1 (a): the output path '" + detour + "m\\a' is " +
                   std::to_string(detour.size() + 3) +
                   " characters long; wget.exe opens no path longer than 259 characters: a shorter working "
                   "directory or list path makes room\n"
                   "fetchlist: 1 of 1 downloads failed\n"));
    EXPECT_EQ(read_calls(dir.path()).size(), 1u);
}

TEST_F(Windows, ASecondRunIntoTheSameFolderIsRefusedWhateverNamesIt) {
    run_cases::a_second_run_into_the_same_folder_is_refused(wine_platform(), dir.path());
}

TEST_F(Windows, WithoutAnArgumentALogWrittenThroughAPipeIsNeverReadForEver) {
    // As PowerShell 7's `fetchlist > log.txt` does: standard output is a pipe
    // that the shell copies into the file, which comes first in the directory.
    test::write_file(dir / "urls.txt", "U\thttp://h/u\n");
    const std::string log = test::listed_before(dir.path(), "urls.txt", "log");
    test::run_options options = wine();
    options.own_group = true;
    for (int round = 0; round < 5; ++round) {
        std::remove((dir / log).c_str());
        std::remove((dir / "calls.log").c_str());
        test::started running(WINE_PATH, {CONSOLE_HELPER_EXE, "pipe-to", log, FETCHLIST_EXE}, dir.path(),
                              options);
        const bool ended = test::wait_until([&] { return running.ended(); });
        if (!ended) kill(-running.pid(), SIGINT);
        const test::run_result r = running.wait();
        ASSERT_TRUE(ended) << "the run read its own messages through the pipe";
        EXPECT_TRUE(r.status == 0 || r.status == 2) << r.err;
        EXPECT_FALSE(test::exists(dir / log.substr(0, log.size() - 4)))
            << "an output folder was made for the log";
        // The log was passed over for the list, or ended the run.
        for (const test::call& call : read_calls(dir.path()))
            EXPECT_EQ(call.argv, downloader_call(dir.path(), "http://h/u", "urls/u"));
    }
}

TEST_F(Windows, TheDownloaderEndsWithTheProgramEvenWhenItIsKilled) {
    test::write_file(dir / "h.txt", "H\thttp://h/hang\n");
    test::started running = start("h.txt");
    ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
    kill(running.pid(), SIGKILL);
    running.wait();
    EXPECT_TRUE(test::wait_until([&] { return !test::downloader_in(running.pid()); }));
    if (HasFailure()) kill(-running.pid(), SIGINT);
}

TEST_F(Windows, AnEntryWaitsForWhatTheDownloaderLeftRunningAndAStopEndsItToo) {
    ASSERT_NO_FATAL_FAILURE(
        run_cases::an_entry_waits_for_what_the_downloader_left_running(wine_platform(), dir.path()));

    test::write_file(dir / "h.txt", "H\thttp://h/leave-hang/h\nN\thttp://h/next\n");
    test::started running = start("h.txt");
    ASSERT_TRUE(test::fake_wget_waiting(dir.path()));
    kill(-running.pid(), SIGINT);  // what the terminal does on Ctrl+C
    const test::run_result stopped = running.wait();
    EXPECT_EQ(stopped.status, ctrl_c_exit_status);
    EXPECT_EQ(stopped.out, crlf("Download tool start:\nH start ...\n"));
    EXPECT_TRUE(test::wait_until([&] { return !test::downloader_in(running.pid()); }));
    if (HasFailure()) kill(-running.pid(), SIGKILL);
}

TEST_F(Windows, TheDownloaderRunsInTheJobFromItsStart) {
    test::write_file(dir / "l.txt", "A\thttp://h/job/a\n");
    const test::run_result r = run({"l.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Its first act finds it in the job. Wine reads a job's limits as none, so
    // they are checked by reading.
    EXPECT_TRUE(test::read_file(dir / "calls.log").starts_with("job 1 "))
        << test::read_file(dir / "calls.log");
}

TEST_F(Windows, ADownloaderThatLacksADllFailsInWords) {
    std::filesystem::remove(dir / "wget.exe");
    std::filesystem::copy_file(NEEDS_DLL_EXE, dir / "wget.exe");
    test::write_file(dir / "l.txt", "A\thttp://h/a\n");
    const test::run_result r = run({"l.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::until_count(r.err),
              crlf("fetchlist: line 1 (A): the downloader exited with status 0xC0000135 (a DLL that it needs "
                   "was not found)\n"
                   "fetchlist: 1 of 1 downloads failed\n"));
}

TEST_F(Windows, AStopWhileNoDownloaderRunsEndsTheRunAtOnce) {
    run_cases::a_stop_while_no_downloader_runs_ends_the_run_at_once(wine_platform(), dir.path());
}

}  // namespace
