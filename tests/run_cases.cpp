#include "run_cases.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace run_cases {

namespace {

enum class on { both, linux_only, windows_only, neither };

bool applies(const platform& p, on where) {
    switch (where) {
        case on::both:
            return true;
        case on::linux_only:
            return !p.windows;
        case on::windows_only:
            return p.windows;
        case on::neither:
            break;
    }
    return false;
}

strings command(const platform& p, const strings& args) {
    strings command = p.program_args;
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// A line of `text` as test::lines gives it, without the LF of its end.
std::string line(const platform& p, const std::string& text) {
    const std::string end = p.text("\n");
    return text + end.substr(0, end.size() - 1);
}

const std::string banner = "Download tool start:\n";

// The program on `args` in `work`, waited for.
test::run_result run(const platform& p, const std::string& work, const strings& args) {
    return test::run(p.program, command(p, args), work, p.options);
}

// The program on `args` in `work`, leading a process group of its own as a
// shell's foreground job does.
test::started start(const platform& p, const std::string& work, const strings& args) {
    test::run_options options = p.options;
    options.own_group = true;
    return test::started(p.program, command(p, args), work, options);
}

// Stops a run as `stop_signal` does.
void stop(const platform& p, test::started& running) {
    kill(p.stop_to_group ? -running.pid() : running.pid(), p.stop_signal);
}

// The downloader's arguments for `url` into `output`, with the fake in `work`.
strings downloader_call(const platform& p, const std::string& work, const std::string& url,
                        const std::string& output) {
    return {p.path(work) + "/" + p.downloader, "--continue", "--tries=0", url, "--output-document=" + output};
}

}  // namespace

void every_line_gets_its_messages_and_its_download_in_order(const platform& p, const std::string& work) {
    test::write_file(work + "/batch.txt",
                     "A17\thttp://h/files/report.pdf\n"
                     "\n"
                     "two words\tmiddle\thttp://h/b.bin\r\n"
                     "   \r"
                     "only-field");
    const test::run_result r = run(p, work, {"batch.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, p.text(banner + "A17 start ...\n\nA17 finished\n"
                                     " start ...\n\n finished\n"
                                     "two words start ...\n\ntwo words finished\n"
                                     " start ...\n\n finished\n"
                                     "only-field start ...\n\nonly-field finished\n"));
    const auto calls = test::read_calls(work);
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].argv, downloader_call(p, work, "http://h/files/report.pdf", "batch/report.pdf"));
    EXPECT_EQ(calls[1].argv, downloader_call(p, work, "", "batch/"));
    EXPECT_EQ(calls[2].argv, downloader_call(p, work, "http://h/b.bin", "batch/b.bin"));
    EXPECT_EQ(calls[3].argv, downloader_call(p, work, "", "batch/"));
    EXPECT_EQ(calls[4].argv, downloader_call(p, work, "only-field", "batch/only-field"));
    for (const auto& c : calls) EXPECT_EQ(c.cwd, p.path(work));
    EXPECT_TRUE(test::is_directory(work + "/batch"));
}

void fatal_failures_end_the_run_with_status_two(const platform& p, const std::string& work) {
    for (const char* name : {".txt", "x .txt", "y...txt", "z. .txt"})
        test::write_file(work + "/" + name, "A\thttp://h/a\n");
    // As Windows PowerShell 5.1 writes a file with ">".
    test::write_file(work + "/utf16.txt", std::string("\xFF\xFE"
                                                      "A\0\t\0h\0\r\0\n\0",
                                                      12));
    test::make_directory(work + "/d.txt");
    test::write_file(work + "/d.txt/l.txt", "A\thttp://h/a\n");
    test::write_file(work + "/d", "a file where a folder should be");
    test::temp_dir no_list{"fetchlist-no-list"};
    test::write_file(no_list / "NOT.TXT", "A\thttp://h/a\n");
    // What follows the start of the message that a row gives.
    enum class then {
        nothing,       // the start is the whole line
        system_words,  // the system's own words, as Linux gives them
        its_reason,    // the program's reason, not checked here
    };
    struct row {
        on where;
        std::string work;
        strings args;
        std::string out;
        std::string err;  // the message's line, or its start
        then follows;
        std::string words = {};  // the system's words that follow, on Linux
    };
    const std::string enoent = "No such file or directory";
    const std::vector<row> rows = {
        {on::both,
         work,
         {"missing.txt"},
         banner,
         "fetchlist: cannot open the list 'missing.txt': ",
         then::system_words,
         enoent},
        {on::both, work, {""}, banner, "fetchlist: cannot open the list '': ", then::system_words, enoent},
        {on::both,
         work,
         {"d.txt"},
         banner,
         "fetchlist: cannot open the list 'd.txt': Is a directory",
         then::nothing},
        {on::both,
         no_list.path(),
         {},
         banner,
         "fetchlist: no list given, and no entry of '" + p.path(no_list.path()) +
             "' has a name ending in \"txt\"",
         then::nothing},
        {on::both,
         work,
         {".txt"},
         banner + "A start ...\n",
         "fetchlist: cannot create the output folder '': ",
         then::system_words,
         enoent},
        {on::both,
         work,
         {"d.txt/l.txt"},
         banner + "A start ...\n",
         "fetchlist: cannot create the output folder 'd/l': ",
         then::system_words,
         "Not a directory"},
        {on::windows_only,
         work,
         {"utf16.txt"},
         banner,
         "fetchlist: 'utf16.txt': the list is UTF-16 text; save it as code page 1252, the encoding that "
         "lists "
         "are read in",
         then::nothing},
        // Windows drops the trailing blanks and dots of the folder's name when it
        // makes it, but keeps them in the downloader's path into it.
        {on::windows_only,
         work,
         {"x .txt"},
         banner + "A start ...\n",
         "fetchlist: Windows would make the output folder 'x ' as 'x' but write its files into 'x ': ",
         then::its_reason},
        {on::windows_only,
         work,
         {"y...txt"},
         banner + "A start ...\n",
         "fetchlist: Windows would make the output folder 'y..' as 'y' but write its files into 'y.': ",
         then::its_reason},
        {on::windows_only,
         work,
         {"z. .txt"},
         banner + "A start ...\n",
         "fetchlist: Windows would make the output folder 'z. ' as 'z' but write its files into 'z. ': ",
         then::its_reason},
    };
    for (const row& r : rows) {
        if (!applies(p, r.where)) continue;
        SCOPED_TRACE(testing::PrintToString(r.args));
        const test::run_result result = run(p, r.work, r.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, p.text(r.out));
        if (r.follows == then::nothing || (r.follows == then::system_words && p.checks_system_words)) {
            EXPECT_EQ(result.err, p.text(r.err + r.words + "\n"));
        } else {
            EXPECT_TRUE(result.err.starts_with(r.err)) << result.err;
            EXPECT_EQ(test::lines(result.err).size(), 1u) << result.err;
        }
    }
    EXPECT_FALSE(test::exists(work + "/calls.log"));
    for (const char* folder : {"x", "x ", "y", "y.", "z", "z. "})
        EXPECT_FALSE(test::exists(work + "/" + folder)) << folder;
}

void a_second_run_into_the_same_folder_is_refused(const platform& p, const std::string& work) {
    test::write_file(work + "/l.txt", "H\thttp://h/hang\n");
    test::write_file(work + "/l.txt.txt", "A\thttp://h/a\n");
    test::write_file(work + "/L.txt", "A\thttp://h/a\n");
    test::make_directory(work + "/sub");
    test::write_file(work + "/sub/l.txt", "A\thttp://h/a\n");
    ASSERT_EQ(symlink(".", (work + "/here").c_str()), 0);
    ASSERT_EQ(symlink("l", (work + "/linked").c_str()), 0);
    test::write_file(work + "/linked.txt", "A\thttp://h/a\n");
    // The folder is made, and held, by the first entry.
    test::started first = start(p, work, {"l.txt"});
    ASSERT_TRUE(test::fake_wget_waiting(work));
    // Each reaches the folder "l" by another path, or from another list; on
    // Windows also in other letters, which it takes for the same.
    struct row {
        on where;
        std::string path;
    };
    const std::vector<row> rows = {
        {on::both, "l.txt"},
        {on::both, "./l.txt"},
        {on::both, p.path(work + "/l.txt")},
        {on::both, "sub/../l.txt"},
        {on::both, "here/l.txt"},
        {on::both, "l.txt.txt"},
        {on::both, "linked.txt"},
        {on::windows_only, ".\\l.txt.txt"},
        {on::windows_only, "L.txt"},
    };
    for (const row& r : rows) {
        if (!applies(p, r.where)) continue;
        test::started second = start(p, work, {r.path});
        const bool refused = test::wait_until([&] { return second.ended(); });
        if (!refused) stop(p, second);
        ASSERT_TRUE(refused) << r.path << ": a second run started";
        const test::run_result result = second.wait();
        EXPECT_EQ(result.status, 2) << r.path;
        EXPECT_EQ(result.out, p.text(banner));
        EXPECT_EQ(result.err,
                  p.text("fetchlist: another run of fetchlist, or a downloader that one started, holds the "
                         "output folder '" +
                         r.path.substr(0, r.path.find(".txt")) + "'\n"));
    }
    // Another folder is another matter, whatever list it comes from.
    const test::run_result other = run(p, work, {"sub/l.txt"});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(test::read_calls(work).size(), 2u);
    stop(p, first);
    const test::run_result stopped = first.wait();
    EXPECT_TRUE(p.ended_by(stopped, p.stop_signal)) << stopped.status << " " << stopped.signal;
    EXPECT_EQ(stopped.err, p.text("fetchlist: line 1 (H): " + p.stop_words + "; 0 done, 0 failed, 0 left\n"));
    // The hold goes with the run: the folder can be written again.
    const test::run_result again = run(p, work, {"l.txt.txt"});
    EXPECT_EQ(again.status, 0) << again.err;
}

void a_stop_while_no_downloader_runs_ends_the_run_at_once(const platform& p, const std::string& work) {
    // Every entry is refused, standard output is a pipe that nobody reads, and
    // standard error a file or the same pipe: a message waits for room.
    test::write_file(work + "/l.txt", test::refused_entries(20000));
    for (const bool one_stream : {false, true}) {
        SCOPED_TRACE(one_stream ? "one stream" : "standard error apart");
        test::unread_pipe out;
        test::run_options options = p.options;
        options.out_fd = out.write_end();
        options.one_stream = one_stream;
        test::started running(p.program, command(p, {"l.txt"}), work, options);
        out.close_write_end();
        ASSERT_TRUE(test::wait_until(
            [&] { return out.full() && (!p.started_is_fetchlist || test::sleeping(running.pid())); }));
        kill(running.pid(), SIGINT);
        ASSERT_TRUE(test::wait_until([&] { return running.ended(); })) << "the stop did not end the run";
        const test::run_result r = running.wait();
        EXPECT_TRUE(p.ended_by(r, SIGINT)) << r.status << " " << r.signal;
        if (one_stream) continue;
        const strings err = test::lines(r.err);
        ASSERT_FALSE(err.empty());
        // Where it stopped, and how far it got: every entry so far was refused.
        const std::string last = err.back().substr(0, err.back().size() - (line(p, "").size()));
        test::refused_stop stop;
        ASSERT_TRUE(test::parse_refused_stop(last, p.interrupt_words, stop)) << err.back();
        EXPECT_EQ(stop.id, stop.line);
        EXPECT_EQ(stop.done, 0u);
        EXPECT_EQ(stop.failed, stop.after ? stop.line : stop.line - 1);
        EXPECT_EQ(stop.left, 20000 - stop.line);
    }
    EXPECT_FALSE(test::exists(work + "/calls.log"));
}

void an_entry_waits_for_what_the_downloader_left_running(const platform& p, const std::string& work) {
    struct row {
        on where;
        std::string id, url;
        std::string failure;  // what the entry's line says after "line N (ID): ", or ""
    };
    const std::vector<row> rows = {
        {on::both, "A", "http://h/leave=500/a", ""},
        {on::both, "B", "http://h/leave=50&left-exit=3/b",
         "the downloader succeeded, but a process that it left running exited with status 3"},
        {on::both, "C", "http://h/status=4&leave=50&left-exit=5/c", "the downloader exited with status 4"},
        {on::linux_only, "D", "http://h/leave=50&left-kill=9/d",
         "the downloader succeeded, but a process that it left running was killed by signal 9 (Killed)"},
        // It waits for what it started, whose failure is its own to take.
        {on::both, "E", "http://h/leave=50&left-exit=3&wait-left/e", ""},
    };
    std::string list;
    std::string failures;
    std::vector<std::string> ids;
    std::size_t failed = 0;
    for (const row& r : rows) {
        if (!applies(p, r.where)) continue;
        ids.push_back(r.id);
        list += r.id + "\t" + r.url + "\n";
        if (r.failure.empty()) continue;
        failures += "fetchlist: line " + std::to_string(ids.size()) + " (" + r.id + "): " + r.failure + "\n";
        ++failed;
    }
    test::write_file(work + "/l.txt", list);
    const test::run_result r = run(p, work, {"l.txt"});
    EXPECT_EQ(r.status, 1);
    const strings out = test::lines(r.out);
    ASSERT_EQ(out.size(), 1 + 4 * ids.size()) << r.out;
    for (std::size_t entry = 0; entry < ids.size(); ++entry) {
        // What the downloader left running writes before the entry's finish line.
        EXPECT_EQ(out[1 + 4 * entry], line(p, ids[entry] + " start ..."));
        EXPECT_TRUE(out[2 + 4 * entry].starts_with("left ") &&
                    out[2 + 4 * entry].ends_with(line(p, " ended")))
            << out[2 + 4 * entry];
        EXPECT_EQ(out[4 + 4 * entry], line(p, ids[entry] + " finished"));
    }
    EXPECT_EQ(test::until_count(r.err), p.text(failures + "fetchlist: " + std::to_string(failed) + " of " +
                                               std::to_string(ids.size()) + " downloads failed\n"));
}

void an_option_taken_as_the_list_gets_a_hint(const platform& p, const std::string& work) {
    struct row {
        std::string name;
        on hinted;  // where it is taken for an option; elsewhere it is a path like any other
    };
    // Windows's help switches too.
    const std::vector<row> rows = {
        {"--help", on::both},        {"-V", on::both},
        {"/?", on::windows_only},    {"/h", on::windows_only},
        {"/HELP", on::windows_only}, {"./--help", on::neither},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const bool hinted = applies(p, r.hinted);
        const test::run_result result = run(p, work, {r.name});
        EXPECT_EQ(result.status, 2);
        const std::string start = "fetchlist: cannot open the list '" + r.name + "': ";
        const std::string end =
            std::string(hinted ? "; fetchlist takes no options (usage: fetchlist [LIST])" : "") + "\n";
        if (!p.checks_system_words) {
            EXPECT_TRUE(result.err.starts_with(start)) << result.err;
            EXPECT_TRUE(result.err.ends_with(p.text(end))) << result.err;
            EXPECT_EQ(test::lines(result.err).size(), 1u) << result.err;
        } else {
            EXPECT_EQ(result.err, p.text(start + "No such file or directory" + end));
        }
    }
}

void a_missing_downloader_fails_each_entry_and_is_said_once(const platform& p, const std::string& work) {
    std::remove((work + "/" + p.downloader).c_str());
    test::write_file(work + "/l.txt", "A\thttp://h/a\nB\thttp://h/b\n");
    const test::run_result r = run(p, work, {"l.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, p.text(banner + "A start ...\n\nA finished\nB start ...\n\nB finished\n"));
    const std::string why =
        ": the downloader could not be started: " + p.path(work) + p.separator + p.downloader + ": ";
    const std::string hint = "fetchlist: no " + p.downloader + " in the working directory '" + p.path(work) +
                             "': " + p.downloader_hint + "\n";
    const std::string count = "fetchlist: 2 of 2 downloads failed\n";
    if (p.checks_system_words) {
        const std::string words = "No such file or directory\n";
        EXPECT_EQ(test::until_count(r.err), p.text("fetchlist: line 1 (A)" + why + words + hint +
                                                   "fetchlist: line 2 (B)" + why + words + count));
    } else {
        const strings err = test::lines(test::until_count(r.err));
        ASSERT_EQ(err.size(), 4u) << r.err;
        EXPECT_TRUE(err[0].starts_with("fetchlist: line 1 (A)" + why)) << err[0];
        EXPECT_EQ(err[1], line(p, hint.substr(0, hint.size() - 1)));
        EXPECT_TRUE(err[2].starts_with("fetchlist: line 2 (B)" + why)) << err[2];
        EXPECT_EQ(err[3], line(p, count.substr(0, count.size() - 1)));
    }
    // Once, in the report after the count too.
    const std::size_t at = r.err.find(p.text(hint));
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(p.text(hint), at + 1), std::string::npos) << r.err;
    // A rerun alone would fail the same way: the last line says what to change.
    EXPECT_TRUE(
        r.err.ends_with(p.text(std::string("fetchlist: the downloader could not be started for any download: "
                                           "put one that runs at .") +
                               p.separator + p.downloader + ", then run the same list again\n")))
        << r.err;
}

}  // namespace run_cases
