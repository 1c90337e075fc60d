// Which file is the list: the first name ending in "txt" without an argument,
// and never the run's own output or a log of fetchlist.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "run_support.hpp"

namespace {

using run_test::Run;
using run_test::strings;
using test::read_calls;

// The line by which a run without an argument names the list it chose, and what it passed over.
std::string reading(const std::string& list, const std::string& passed_over = "") {
    return "fetchlist: no list given: reading '" + list +
           "', the first name in the working directory that ends in \"txt\"" +
           (passed_over.empty() ? "" : " other than " + passed_over) + "\n";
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
        EXPECT_NE(said.find(reading("urls.txt", "this run's own output '" + log + "'")), std::string::npos)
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
    EXPECT_EQ(test::read_file(dir / err_log),
              reading("urls.txt", "this run's own output '" + (out_first ? out_log : err_log) + "' and '" +
                                      (out_first ? err_log : out_log) + "'"));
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
                             "' has a name ending in \"txt\" other than this run's own output 'log.txt'\n");
}

// Makes the entry that `make` makes at a name ending in "txt" that the system
// lists before `other`, and returns its name.
template <class Make>
std::string made_before(const test::temp_dir& dir, const std::string& other, const std::string& stem,
                        Make make) {
    std::string name = test::listed_before(dir.path(), other, stem);
    std::remove((dir / name).c_str());
    make(dir / name);
    const auto before = [&] {
        const strings listed = test::listing(dir.path());
        return std::find(listed.begin(), listed.end(), name) < std::find(listed.begin(), listed.end(), other);
    };
    if (!before()) {
        // Where the system lists entries in the order they were made, `other` goes after it again.
        const std::string content = test::read_file(dir / other);
        std::remove((dir / other).c_str());
        test::write_file(dir / other, content);
    }
    EXPECT_TRUE(before()) << name;
    return name;
}

TEST_F(Run, WithoutAnArgumentOnlyAFileOrAFifoCanBeTheList) {
    test::write_file(dir / "urls.txt", "U\thttp://h/u\n");
    // Each listed before the list, and none a list: `urls_txt.txt` downloads into `urls_txt/`.
    const std::string folder =
        made_before(dir, "urls.txt", "urls_", [](const std::string& path) { test::make_directory(path); });
    test::make_directory(dir / "elsewhere");
    const std::string to_folder = made_before(dir, "urls.txt", "linked", [&](const std::string& path) {
        ASSERT_EQ(symlink((dir / "elsewhere").c_str(), path.c_str()), 0);
    });
    const std::string dangling = made_before(dir, "urls.txt", "dangling", [](const std::string& path) {
        ASSERT_EQ(symlink("nowhere", path.c_str()), 0);
    });
    const std::string loop = made_before(dir, "urls.txt", "loop", [](const std::string& path) {
        ASSERT_EQ(symlink(path.c_str(), path.c_str()), 0);
    });
    const std::string through_file = made_before(dir, "urls.txt", "through", [&](const std::string& path) {
        ASSERT_EQ(symlink((dir / "urls.txt/x").c_str(), path.c_str()), 0);
    });
    const std::string device = made_before(dir, "urls.txt", "device", [](const std::string& path) {
        ASSERT_EQ(symlink("/dev/null", path.c_str()), 0);
    });
    const std::string socket_name = made_before(dir, "urls.txt", "socket", [](const std::string& path) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::copy(path.begin(), path.end(), address.sun_path);
        ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        close(fd);
    });
    // In the order in which the system lists them.
    strings nowhere;
    for (const std::string& name : test::listing(dir.path())) {
        if (name == dangling || name == loop || name == through_file) nowhere.push_back(name);
    }
    ASSERT_EQ(nowhere.size(), 3u);
    const std::string passed_over = "the folder '" + folder + "', the link to a folder '" + to_folder +
                                    "', the links that lead nowhere '" + nowhere[0] +
                                    "' and 2 more, the device '" + device + "' and the socket '" +
                                    socket_name + "'";
    const test::run_result r = run({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, reading("urls.txt", passed_over));
    const auto calls = read_calls(dir.path());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].argv, downloader_call("http://h/u", "urls/u"));

    // With nothing else there, there is no list, as with no name at all.
    std::remove((dir / "urls.txt").c_str());
    std::remove((dir / "calls.log").c_str());
    const test::run_result none = run({});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "Download tool start:\n");
    EXPECT_EQ(none.err, "fetchlist: no list given, and no entry of '" + dir.path() +
                            "' has a name ending in \"txt\" other than " + passed_over + "\n");
    EXPECT_FALSE(test::exists(dir / "calls.log"));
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
    // A list after a log: the run reads its lines up to where the log begins;
    // and a last line without its line end, with this run's first line joined onto it.
    const struct {
        std::string name;
        std::string text;
        std::string is;
    } after_list[] = {
        {"grown.txt", "A\thttp://h/a\n" + log, "is the same as"},
        {"joined.txt", "A\thttp://h/a\nB\thttp://h/bDownload tool start:\n", "ends with"},
    };
    for (const auto& list : after_list) {
        test::write_file(dir / list.name, list.text);
        const test::run_result r = run({list.name});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "Download tool start:\nA start ...\n\nA finished\n");
        EXPECT_EQ(r.err, "fetchlist: '" + list.name + "': line 2 " + list.is +
                             " a line that this run wrote to standard output: the list holds fetchlist's own "
                             "output, which the run would read back as entries without end\n");
        EXPECT_EQ(read_calls(dir.path()).size(), 1u) << list.name;
        std::remove((dir / list.name).c_str());
        std::remove((dir / "calls.log").c_str());
    }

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
    const strings names = test::listing(dir.path());
    const bool first_first =
        std::find(names.begin(), names.end(), first) < std::find(names.begin(), names.end(), second);
    EXPECT_EQ(r.err, reading("urls.txt", "the logs of fetchlist '" + (first_first ? first : second) +
                                             "' and '" + (first_first ? second : first) + "'"));

    // With only logs there, the first is taken, and its first line ends the run.
    std::remove((dir / "urls.txt").c_str());
    std::remove((dir / second).c_str());
    std::remove((dir / "calls.log").c_str());
    const test::run_result only = run({});
    EXPECT_EQ(only.status, 2);
    EXPECT_EQ(only.err, reading(first) + "fetchlist: '" + first +
                            "': line 1 is \"Download tool start:\": the file is a log of fetchlist, not a "
                            "list\n");
    EXPECT_FALSE(test::exists(dir / "calls.log"));
}

TEST_F(Run, ALogOfStandardErrorOrATypescriptIsNeverReadAsAList) {
    const struct {
        std::string stem;
        std::string text;
        std::string what;  // what the run says of it
        bool typescript;
    } logs[] = {
        // After `fetchlist 2> errors.txt`, or `fetchlist l.txt > out.log 2> errors.txt` as wget writes there.
        {"errors",
         "fetchlist: no list given: reading 'l.txt', the first name in the working directory that ends in "
         "\"txt\"\n--2027-01-01 12:00:00--  http://h/a\n",
         "line 1 is one of fetchlist's messages: the file is a log of fetchlist's standard error", false},
        // `fetchlist l.txt > out.log 2> errors.txt` where wget's first line is not one of a download.
        {"scheme",
         "htps://h/a: Unsupported scheme \xE2\x80\x98htps\xE2\x80\x99.\nfetchlist: line 1 (a): the "
         "downloader "
         "exited with status 1\n",
         "line 2 is one of fetchlist's messages: the file is a log of fetchlist's standard error", false},
        {"wget",
         "--2027-01-01 12:00:00--  http://h/a\nConnecting to h (h)|127.0.0.1|:80... failed: Connection "
         "refused.\nfetchlist: line 1 (A): the downloader exited with status 4\n",
         "line 1 is one of wget's: the file is a log of fetchlist's standard error, where wget writes",
         false},
        {"quiet", "2027-01-01 12:00:00 URL:http://h/a [5/5] -> \"l/a\" [1]\n",
         "line 1 is one of wget's: the file is a log of fetchlist's standard error, where wget writes",
         false},
        // After `script -qc fetchlist log.txt`.
        {"script",
         "Script started on 2027-01-01 12:00:00+00:00 [COMMAND=\"fetchlist\" <not executed on terminal>]\n"
         "Download tool start:\r\nA start ...\r\n",
         "line 1 begins with \"Script started on \": the file is a typescript, the record of a session that "
         "script(1) made",
         true},
    };
    for (const auto& log : logs) {
        test::write_file(dir / "l.txt", "A\thttp://h/a\n");
        const std::string name = test::listed_before(dir.path(), "l.txt", log.stem);
        test::write_file(dir / name, log.text);
        const test::run_result r = run({});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.err,
                  reading("l.txt", std::string(log.typescript ? "the typescript" : "the log of fetchlist") +
                                       " '" + name + "'"));
        const auto calls = read_calls(dir.path());
        ASSERT_EQ(calls.size(), 1u) << name;
        EXPECT_EQ(calls[0].argv, downloader_call("http://h/a", "l/a"));
        std::remove((dir / "calls.log").c_str());

        // Alone, it is taken, and ends the run before any entry; so it does when named.
        std::remove((dir / "l.txt").c_str());
        const std::string ended = "fetchlist: '" + name + "': " + log.what + ", not a list\n";
        const test::run_result alone = run({});
        EXPECT_EQ(alone.status, 2) << name;
        EXPECT_EQ(alone.out, "Download tool start:\n");
        EXPECT_EQ(alone.err, reading(name) + ended);
        const test::run_result named = run({name});
        EXPECT_EQ(named.status, 2) << name;
        EXPECT_EQ(named.err, ended);
        // And read from a FIFO, as far as its first read gives it.
        ASSERT_EQ(mkfifo((dir / "fifo.txt").c_str(), 0644), 0);
        std::thread writer([&] { test::write_file(dir / "fifo.txt", log.text); });
        const test::run_result piped = run({"fifo.txt"});
        writer.join();
        EXPECT_EQ(piped.status, 2) << name;
        EXPECT_EQ(piped.err, "fetchlist: 'fifo.txt': " + log.what + ", not a list\n");
        std::remove((dir / "fifo.txt").c_str());
        EXPECT_FALSE(test::exists(dir / "calls.log")) << name;
        EXPECT_FALSE(test::exists(dir / name.substr(0, name.size() - 4))) << name;
        std::remove((dir / name).c_str());
    }
}

TEST_F(Run, WithoutAnArgumentAnEmptyFileIsTakenOnlyWhenNothingElseIs) {
    test::write_file(dir / "l.txt", "A\thttp://h/a\n");
    const std::string empty = test::listed_before(dir.path(), "l.txt", "empty");
    const test::run_result r = run({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, reading("l.txt", "the empty file '" + empty + "'"));
    ASSERT_EQ(read_calls(dir.path()).size(), 1u);
    std::remove((dir / "calls.log").c_str());

    // The first of an empty file and a log, whichever is listed first, when only they are there.
    std::remove((dir / "l.txt").c_str());
    test::write_file(dir / "log.txt", "Download tool start:\n");
    const strings names = test::listing(dir.path());
    const bool empty_first =
        std::find(names.begin(), names.end(), empty) < std::find(names.begin(), names.end(), "log.txt");
    const test::run_result last = run({});
    EXPECT_EQ(last.status, empty_first ? 0 : 2) << last.err;
    EXPECT_EQ(last.out, "Download tool start:\n");
    EXPECT_TRUE(last.err.starts_with(reading(empty_first ? empty : std::string("log.txt")))) << last.err;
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

TEST_F(Run, WithoutAnArgumentALogBeingWrittenThroughAPipeNeverTakesTheListsPlace) {
    // `fetchlist 2>&1 | tee log.txt`, run again with last run's log listed
    // first: whether `tee` has emptied it yet, or written this run's first
    // line into it, the list is the one taken.
    test::write_file(dir / "l.txt", "A\thttp://h/a\n");
    const std::string log = test::listed_before(dir.path(), "l.txt", "log");
    test::run_options options;
    options.own_group = true;
    for (int round = 0; round < 25; ++round) {
        test::started running("/bin/sh", {"-c", std::string("'") + FETCHLIST_PATH + "' 2>&1 | tee " + log},
                              dir.path(), options);
        if (!test::wait_until([&] { return running.ended(); })) {
            kill(-running.pid(), SIGKILL);
            FAIL() << "the run never ended";
        }
        const test::run_result r = running.wait();
        EXPECT_EQ(r.status, 0) << r.out;
        const auto calls = read_calls(dir.path());
        ASSERT_EQ(calls.size(), 1u) << "round " << round << ": " << r.out;
        EXPECT_EQ(calls[0].argv, downloader_call("http://h/a", "l/a"));
        std::remove((dir / "calls.log").c_str());
    }
    // The same with script(1), whose record begins with its own line.
    for (int round = 0; round < 5; ++round) {
        const test::run_result r = test::run("/usr/bin/script", {"-qc", FETCHLIST_PATH, log}, dir.path());
        EXPECT_EQ(r.status, 0) << r.out;
        const auto calls = read_calls(dir.path());
        ASSERT_EQ(calls.size(), 1u) << "round " << round << ": " << r.out;
        EXPECT_EQ(calls[0].argv, downloader_call("http://h/a", "l/a"));
        std::remove((dir / "calls.log").c_str());
    }
}

TEST_F(Run, AListThatItsOwnOutputIsAppendedToEnds) {
    // `fetchlist l.txt | tee -a l.txt`: each line that comes back would be an
    // entry, and each entry writes more lines. A last line without its line end
    // is joined with the first that comes back, unless it was read before.
    test::run_options options;
    options.own_group = true;
    for (const std::string streams : {"", " 2>&1"}) {
        for (const bool line_end : {true, false}) {
            for (int round = 0; round < 5; ++round) {
                const std::string what =
                    "'" + streams + "' " + (line_end ? "with" : "without") + " a line end";
                test::write_file(dir / "l.txt",
                                 std::string("A\thttp://h/a\nB\thttp://h/tiny.bin") + (line_end ? "\n" : ""));
                test::started running("/bin/sh",
                                      {"-c", std::string("{ '") + FETCHLIST_PATH + "' l.txt" + streams +
                                                 "; echo $? > status; } | tee -a l.txt"},
                                      dir.path(), options);
                const bool ended = test::wait_until([&] { return running.ended(); });
                if (!ended) kill(-running.pid(), SIGKILL);
                const test::run_result r = running.wait();
                ASSERT_TRUE(ended) << what << ": the run read its own output for ever";
                const std::string status = test::read_file(dir / "status");
                EXPECT_TRUE(status == "0\n" || status == "2\n") << what << ": " << status;
                if (status == "2\n") {
                    EXPECT_NE((streams.empty() ? r.err : r.out)
                                  .find(" a line that this run wrote to standard output: the list holds "
                                        "fetchlist's own output"),
                              std::string::npos)
                        << what << ": " << r.out << r.err;
                }
                const auto calls = read_calls(dir.path());
                for (const test::call& call : calls) {
                    EXPECT_TRUE(call.argv == downloader_call("http://h/a", "l/a") ||
                                call.argv == downloader_call("http://h/tiny.bin", "l/tiny.bin"))
                        << what << ": " << call.argv[3];
                }
                EXPECT_EQ(calls.size(), line_end ? 2u : calls.size()) << what;
                std::remove((dir / "calls.log").c_str());
            }
        }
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

}  // namespace

// A working directory deeper than the longest path that the system takes:
// the run lists it, opens its list and starts ./wget by relative names.
TEST_F(Run, AWorkingDirectoryDeeperThanTheSystemsPathLimitIsRunIn) {
    // Reached through two links, as no path to it is short enough.
    const std::string part(200, 'd');
    std::string half;
    for (int i = 0; i < 11; ++i) half += (i == 0 ? "" : "/") + part;
    test::make_directory(dir / "deep");
    std::string made = dir / "deep";
    for (int i = 0; i < 11; ++i) test::make_directory(made += "/" + part);
    ASSERT_EQ(symlink(("deep/" + half).c_str(), (dir / "first").c_str()), 0);
    made = dir / "first";
    for (int i = 0; i < 11; ++i) test::make_directory(made += "/" + part);
    ASSERT_EQ(symlink(("first/" + half).c_str(), (dir / "work").c_str()), 0);
    const std::string work = dir / "work";
    test::install_fake_wget(work);
    test::write_file(work + "/l.txt", "A\thttp://h/a\n");
    const std::string real = dir.path() + "/deep/" + half + "/" + half;
    ASSERT_GT(real.size(), 4400u);

    for (const strings& args : {strings{"l.txt"}, strings{}}) {
        std::remove((work + "/calls.log").c_str());
        const test::run_result r = test::run_fetchlist(work, args);
        EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
        EXPECT_EQ(r.err, args.empty() ? reading("l.txt") : "");
        const auto calls = read_calls(work);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].argv,
                  (strings{"./wget", "--continue", "--tries=0", "http://h/a", "--output-document=l/a"}));
    }
}
