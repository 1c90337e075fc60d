// Failures of the run, of a download and of the set-up, and the report at the end.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "run_support.hpp"

namespace {

using run_test::Run;
using run_test::strings;
using test::lines;
using test::read_calls;

// The last line of a run whose downloads failed, by what a rerun can mend.
const std::string retry_advice =
    "fetchlist: running the same list again retries the failed downloads; complete files are not fetched "
    "again\n";
const std::string start_advice =
    "fetchlist: the downloader could not be started for any download: put one that runs at ./wget, then run "
    "the same list again\n";

TEST_F(Run, FatalFailuresEndTheRunWithStatusTwo) {
    run_cases::fatal_failures_end_the_run_with_status_two(run_test::native(), dir.path());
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
    run_cases::a_missing_downloader_fails_each_entry_and_is_said_once(run_test::native(), dir.path());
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

TEST_F(Run, AnEntryEndsWhenEveryProcessThatTheDownloaderLeftRunningHasEnded) {
    run_cases::an_entry_waits_for_what_the_downloader_left_running(run_test::native(), dir.path());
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

TEST_F(Run, SetUpMistakesGetAHintAndNothingElseChanges) {
    test::write_file(dir / "l.txt", "A\thttp://h/a\n");
    // An option taken as the list's name; here a Windows program's help switch
    // is a path like any other.
    run_cases::an_option_taken_as_the_list_gets_a_hint(run_test::native(), dir.path());

    // Blanks where a tab was meant: the line's failure says so, and only then.
    test::write_file(dir / "blanks.txt",
                     "a    http://h/a?status=4\nb http://h/b\nc d\thttp://h/c?status=4\ne f?status=4\n");
    const test::run_result blanks = run({"blanks.txt"});
    EXPECT_EQ(blanks.status, 1);
    // The report shows a line without a tab once, as its identifier.
    EXPECT_EQ(
        blanks.err,
        "fetchlist: line 1 (a    http://h/a?status=4): the downloader exited with status 4; the line has "
        "no tab: fields are separated by tabs, not blanks\n"
        "fetchlist: line 3 (c d): the downloader exited with status 4\n"
        "fetchlist: line 4 (e f?status=4): the downloader exited with status 4\n"
        "fetchlist: 3 of 4 downloads failed\n"
        "fetchlist:   line 1 (a    http://h/a?status=4): the downloader exited with status 4\n"
        "fetchlist:   line 3 (c d) http://h/c?status=4: the downloader exited with status 4\n"
        "fetchlist:   line 4 (e f?status=4): the downloader exited with status 4\n" +
            retry_advice);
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
        // The system says "No such file or directory" of a file that is there.
        {[&] {
             test::write_file(wget(), "#!/nonexistent/sh\n");
             chmod(wget().c_str(), 0755);
         },
         "the interpreter '/nonexistent/sh' that its first line names is missing"},
        // A wrapper saved with CR LF line ends; no CR reaches the log.
        {[&] {
             test::write_file(wget(), "#!/bin/sh\r\nexec wget \"$@\"\r\n");
             chmod(wget().c_str(), 0755);
         },
         "the interpreter '/bin/sh\\r' that its first line names is missing"},
        // A script whose interpreter is there, itself a script whose interpreter is missing.
        {[&] {
             test::write_file(dir / "inner", "#!/nonexistent/sh\n");
             chmod((dir / "inner").c_str(), 0755);
             test::write_file(wget(), "#!" + dir / "inner" + "\n");
             chmod(wget().c_str(), 0755);
         },
         "the interpreter '" + dir / "inner" +
             "' that its first line names is there, but what it needs to run is "
             "missing"},
        // A program whose loader is missing.
        {[&] {
             std::string program = test::read_file(FAKE_WGET_PATH);
             const std::size_t at = program.find("/ld-linux");
             ASSERT_NE(at, std::string::npos);
             program[at + 1] = 'X';
             test::write_file(wget(), program);
             chmod(wget().c_str(), 0755);
         },
         "the program, or what it needs to run, is missing"},
        {[&] { ASSERT_EQ(symlink("/nonexistent/wget", wget().c_str()), 0); }, "No such file or directory"},
    };
    for (const downloader& d : downloaders) {
        std::remove(wget().c_str());
        d.make();
        const test::run_result not_runnable = run({"l.txt"});
        EXPECT_EQ(not_runnable.status, 1);
        EXPECT_EQ(not_runnable.err,
                  "fetchlist: line 1 (A): the downloader could not be started: " + wget() + ": " + d.reason +
                      "\nfetchlist: 1 of 1 downloads failed\n"
                      "fetchlist:   line 1 (A) http://h/a: the downloader could not be started: " +
                      wget() + ": " + d.reason + "\n" + start_advice);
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
        // The downloader fails as wget does, unable to write its file.
        test::write_file(dir / r.list, "A\thttp://h/a?status=3\n");
        const test::run_result result = run({r.list});
        EXPECT_EQ(result.status, 1) << r.list;
        EXPECT_EQ(result.err,
                  "fetchlist: warning: " + r.warning +
                      ": every download will fail, its file going below a file; lists are named "
                      "NAME.txt and download into the folder NAME\n"
                      "fetchlist: line 1 (A): the downloader exited with status 3\n"
                      "fetchlist: 1 of 1 downloads failed\n"
                      "fetchlist:   line 1 (A) http://h/a?status=3: the downloader exited with "
                      "status 3\n"
                      "fetchlist: every download failed with its file going below a file: name the "
                      "list NAME.txt, or move the file that stands where the output folder goes, "
                      "then run the same list again\n");
    }
    EXPECT_EQ(run({"l.txt"}).err, "");
}

}  // namespace
