// The built program with the real GNU Wget, against nginx on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "http_server.hpp"
#include "test_support.hpp"

namespace {

using test::is_prefix;
using test::modified;
using test::random_bytes;
using test::wait_for_size;

class EndToEnd : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(std::string(WGET_PATH).empty()) << "wget was not found when the tests were configured";
        ASSERT_EQ(symlink(WGET_PATH, (work / "wget").c_str()), 0);
    }
    test::run_result run(const std::string& list) {
        return test::run_fetchlist(work.path(), {list}, test::downloader_environment(home));
    }
    // fetchlist on `list`, leading a process group of its own as a shell's foreground job does.
    test::started start(const std::string& list) {
        test::run_options options = test::downloader_environment(home);
        options.own_group = true;
        return test::started(FETCHLIST_PATH, {list}, work.path(), options);
    }
    // A file of `size` bytes that the server sends slowly, at 1 MB/s from "/slow/"
    // and at 256 kB/s from "/slower/".
    std::string slow_file(const std::string& name, std::size_t size, const std::string& folder = "slow") {
        std::string content = random_bytes(size, static_cast<unsigned>(size));
        const std::string path = server.root() + "/" + folder;
        if (!test::is_directory(path)) test::make_directory(path);
        test::write_file(path + "/" + name, content);
        return content;
    }

    // What a stop of `running` in the middle of l/big.bin leaves: no process of
    // its group, a partial file, which the next run of l.txt completes.
    void expect_stopped_then_resumed(test::started& running, const std::string& big) {
        EXPECT_TRUE(test::wait_until([&] { return test::group_members(running.pid()).empty(); }))
            << "still running: " << testing::PrintToString(test::group_members(running.pid()));
        const std::string partial = test::read_file(work / "l/big.bin");
        EXPECT_LT(partial.size(), big.size());
        EXPECT_TRUE(is_prefix(partial, big));
        const test::run_result resumed = run("l.txt");
        EXPECT_EQ(resumed.status, 0) << resumed.err;
        EXPECT_TRUE(test::read_file(work / "l/big.bin") == big);
    }

    test::http_server server{
        "location = /error { return 500; }\n"
        "location /slow/ { limit_rate 1m; }\n"
        "location /slower/ { limit_rate 256k; }"};
    test::temp_dir work{"fetchlist-work"};
    test::temp_dir home{"fetchlist-home"};
};

TEST_F(EndToEnd, ABatchLandsByteIdenticalInTheFolderNamedAfterTheList) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"report.pdf", random_bytes(1 << 20, 1)},
        {"empty.bin", ""},
        {"notes.txt", "line one\nline two\n"},
        {"a%20b.bin", random_bytes(3000, 2)},
    };
    test::make_directory(server.root() + "/files");
    std::string list;
    for (const auto& [name, content] : files) {
        const std::string served = name == "a%20b.bin" ? "a b.bin" : name;
        test::write_file(server.root() + "/files/" + served, content);
        list += "id-" + name + "\textra column\t" + server.url("/files/" + name) + "\r\n";
    }
    test::write_file(work / "batch.txt", list);

    const test::run_result r = run("batch.txt");
    EXPECT_EQ(r.status, 0) << r.err;
    for (const auto& [name, content] : files)
        EXPECT_TRUE(test::read_file(work / "batch/" + name) == content) << name;
    EXPECT_EQ(test::lines(r.out).size(), 1 + 3 * files.size());
}

TEST_F(EndToEnd, FailuresAreReportedAndTheRunGoesOn) {
    const test::unanswered_port closed{test::unanswered_port::refusing};
    test::write_file(server.root() + "/here.bin", "here");
    test::write_file(work / "l.txt", "missing\t" + server.url("/gone.bin") + "\nbroken\t" +
                                         server.url("/error") + "\nclosed\t" + closed.url("/x.bin") +
                                         "\nup\t" + server.url("/..") + "\nhere\t" + server.url("/here.bin"));
    const test::run_result r = run("l.txt");
    EXPECT_EQ(r.status, 1);
    for (const char* report : {
             "fetchlist: line 1 (missing): the downloader exited with status 8\n",
             "fetchlist: line 2 (broken): the downloader exited with status 8\n",
             "fetchlist: line 3 (closed): the downloader exited with status 4\n",
             "fetchlist: line 4 (up): the downloader exited with status 1\n",
             "fetchlist: 4 of 5 downloads failed\n",
         })
        EXPECT_NE(r.err.find(report), std::string::npos) << report << r.err;
    // Said again at the very end, after all of wget's output.
    EXPECT_TRUE(
        r.err.ends_with("fetchlist: 4 of 5 downloads failed\n"
                        "fetchlist:   line 1 (missing) " +
                        server.url("/gone.bin") +
                        ": the downloader exited with status 8\n"
                        "fetchlist:   line 2 (broken) " +
                        server.url("/error") +
                        ": the downloader exited with status 8\n"
                        "fetchlist:   line 3 (closed) " +
                        closed.url("/x.bin") +
                        ": the downloader exited with status 4\n"
                        "fetchlist:   line 4 (up) " +
                        server.url("/..") +
                        ": the downloader exited with status 1\n"
                        "fetchlist: running the same list again retries the failed downloads; complete "
                        "files are not fetched again\n"))
        << r.err;
    EXPECT_EQ(test::read_file(work / "l/here.bin"), "here");
    EXPECT_EQ(test::lines(r.out).size(), 1 + 3 * 5u);
    // Nothing was written beside the output folder.
    auto names = test::listing(work.path());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"l", "l.txt", "wget"}));
}

TEST_F(EndToEnd, APartlyDownloadedFileIsContinuedAndACompleteOneLeftAlone) {
    const std::string content = random_bytes(500000, 3);
    test::write_file(server.root() + "/big.bin", content);
    test::make_directory(work / "l");
    test::write_file(work / "l/big.bin", content.substr(0, 123456));
    test::write_file(work / "l.txt", "big\t" + server.url("/big.bin") + "\n");

    const test::run_result first = run("l.txt");
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(test::read_file(work / "l/big.bin") == content);
    EXPECT_NE(first.err.find("206 Partial Content"), std::string::npos) << "not continued:\n" << first.err;

    const test::run_result again = run("l.txt");
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(test::read_file(work / "l/big.bin") == content);
}

// wget continues from the file's length whatever the file holds, so a file that
// changed on the server since it was downloaded comes out spliced, with status 0,
// until the old one is deleted.
TEST_F(EndToEnd, AFileChangedOnTheServerIsSplicedUntilTheOldOneIsDeleted) {
    const std::string old_content = random_bytes(100000, 4);
    const std::string new_content = random_bytes(250000, 5);
    test::make_directory(work / "l");
    test::write_file(work / "l/data.bin", old_content);
    test::write_file(server.root() + "/data.bin", new_content);
    test::write_file(work / "l.txt", "data\t" + server.url("/data.bin") + "\n");

    const test::run_result spliced = run("l.txt");
    EXPECT_EQ(spliced.status, 0) << spliced.err;
    EXPECT_TRUE(test::read_file(work / "l/data.bin") == old_content + new_content.substr(old_content.size()));

    std::remove((work / "l/data.bin").c_str());
    const test::run_result fresh = run("l.txt");
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_TRUE(test::read_file(work / "l/data.bin") == new_content);
}

TEST_F(EndToEnd, CtrlCStopsTheBatchAndTheNextRunResumesIt) {
    const std::string big = slow_file("big.bin", 3 << 20);
    test::write_file(server.root() + "/first.bin", "first");
    test::write_file(server.root() + "/last.bin", "last");
    test::write_file(work / "l.txt", "first\t" + server.url("/first.bin") + "\nbig\t" +
                                         server.url("/slow/big.bin") + "\nlast\t" + server.url("/last.bin") +
                                         "\n");
    test::started running = start("l.txt");
    ASSERT_TRUE(wait_for_size(work / "l/big.bin", 256 << 10));
    kill(-running.pid(), SIGINT);  // what the terminal does on Ctrl+C
    const test::run_result stopped = running.wait();
    EXPECT_EQ(stopped.signal, SIGINT) << stopped.err;
    EXPECT_FALSE(test::group_alive(running.pid())) << "a downloader is still running";
    EXPECT_NE(stopped.err.find("fetchlist: line 2 (big): stopped by signal 2"), std::string::npos)
        << stopped.err;
    // wget's progress line, cut off by the stop, is ended first, so that grep '^fetchlist:' finds the line.
    EXPECT_NE(stopped.err.find("\nfetchlist: line 2 (big): stopped by signal 2"), std::string::npos)
        << stopped.err;
    const std::string partial = test::read_file(work / "l/big.bin");
    EXPECT_LT(partial.size(), big.size());
    EXPECT_TRUE(is_prefix(partial, big));
    EXPECT_FALSE(test::exists(work / "l/last.bin"));
    EXPECT_EQ(stopped.out.find("last start"), std::string::npos);

    const auto expect_complete = [&](const test::run_result& r) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(test::read_file(work / "l/big.bin") == big);
        EXPECT_EQ(test::read_file(work / "l/first.bin"), "first");
        EXPECT_EQ(test::read_file(work / "l/last.bin"), "last");
    };
    const auto modification_times = [&] {
        std::vector<long long> times;
        for (const char* name : {"first.bin", "big.bin", "last.bin"})
            times.push_back(modified(work / "l/" + name));
        return times;
    };
    expect_complete(run("l.txt"));
    const std::vector<long long> times = modification_times();
    expect_complete(run("l.txt"));
    EXPECT_EQ(modification_times(), times) << "the run over a complete batch changed a file";
}

TEST_F(EndToEnd, TerminateOrHangUpStopsTheDownloaderToo) {
    const std::string big = slow_file("big.bin", 3 << 20);
    struct row {
        int signal;
        bool to_group;  // to the whole process group, as a closed terminal's shell sends a hang-up
    };
    for (const row& r : {row{SIGTERM, false}, row{SIGHUP, false}, row{SIGHUP, true}}) {
        // Not "l" + a temporary string, of which GCC 12 warns falsely (-Wrestrict, GCC bug 105329).
        const std::string name =
            std::string("l").append(std::to_string(r.signal)).append(r.to_group ? "g" : "");
        test::write_file(work / (name + ".txt"), "big\t" + server.url("/slow/big.bin") + "\n");
        test::started running = start(name + ".txt");
        ASSERT_TRUE(wait_for_size(work / (name + "/big.bin"), 64 << 10));
        kill(r.to_group ? -running.pid() : running.pid(), r.signal);
        const test::run_result stopped = running.wait();
        EXPECT_EQ(stopped.signal, r.signal) << name << stopped.err;
        EXPECT_FALSE(test::group_alive(running.pid())) << "a downloader is still running";
        const std::string partial = test::read_file(work / (name + "/big.bin"));
        EXPECT_LT(partial.size(), big.size());
        EXPECT_TRUE(is_prefix(partial, big));
        EXPECT_FALSE(test::exists(work / "wget-log")) << name << ": the downloader went on in the background";
    }
}

TEST_F(EndToEnd, AClosedTerminalStopsTheRunWithoutADownloaderGoingOnAlone) {
    const std::string big = slow_file("big.bin", 3 << 20);
    test::write_file(work / "l.txt", "big\t" + server.url("/slow/big.bin") + "\nnext\t" +
                                         server.url("/slow/big.bin?next") + "\n");
    // A session on a new terminal, led by a process that dies of the hang-up as a
    // login shell does; the system then sends SIGHUP to the terminal's foreground
    // group, where fetchlist and wget run.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    const std::string other_end = ptsname(terminal);
    const test::run_options env = test::downloader_environment(home);
    const pid_t leader = fork();
    ASSERT_GE(leader, 0);
    if (leader == 0) {
        close(terminal);
        // Both die of the hang-up as they would at a login, whatever the test runner was given.
        test::default_stop_signals();
        const int tty = setsid() < 0 ? -1 : open(other_end.c_str(), O_RDWR);
        if (tty < 0 || dup2(tty, 0) < 0 || dup2(tty, 1) < 0 || dup2(tty, 2) < 0 ||
            chdir(work.path().c_str()) != 0)
            _exit(126);
        if (fork() == 0) {
            test::apply_environment(env);
            execl(FETCHLIST_PATH, FETCHLIST_PATH, "l.txt", static_cast<char*>(nullptr));
            _exit(127);
        }
        for (;;) pause();
    }
    // What the terminal shows is read as the run goes, so that no write waits on it.
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    std::string shown;
    const bool partial_seen = test::wait_until([&] {
        char buffer[4096];
        for (ssize_t got = 0; (got = read(terminal, buffer, sizeof buffer)) > 0;)
            shown.append(buffer, static_cast<std::size_t>(got));
        std::error_code ignored;
        return std::filesystem::file_size(work / "l/big.bin", ignored) >= 64 << 10 && !ignored;
    });
    close(terminal);  // the terminal goes away
    int status = 0;
    const bool leader_ended =
        partial_seen && test::wait_until([&] { return waitpid(leader, &status, WNOHANG) == leader; });
    if (!leader_ended) {
        kill(-leader, SIGKILL);
        waitpid(leader, &status, 0);
    }
    ASSERT_TRUE(partial_seen) << shown;
    ASSERT_TRUE(leader_ended) << "the hang-up did not reach the session";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP);
    EXPECT_TRUE(test::wait_until([&] { return test::group_members(leader).empty(); }))
        << "still running: " << testing::PrintToString(test::group_members(leader));
    EXPECT_FALSE(test::exists(work / "wget-log")) << "the downloader went on in the background";
    const std::string partial = test::read_file(work / "l/big.bin");
    EXPECT_LT(partial.size(), big.size());
    EXPECT_TRUE(is_prefix(partial, big));
}

TEST_F(EndToEnd, ASecondRunIntoTheSameFolderIsRefusedWhileTheFirstDownloads) {
    // Slow enough that the first run still downloads while the others are refused.
    const std::string big = slow_file("big.bin", 3 << 19, "slower");
    const std::string line = "big\t" + server.url("/slower/big.bin") + "\n";
    test::write_file(work / "batch.txt", line);
    test::write_file(work / "batch.txt.txt", line);
    test::started first = start("batch.txt");
    ASSERT_TRUE(wait_for_size(work / "batch/big.bin", 64 << 10));
    const auto refused = [&](const std::string& path) {
        const test::run_result second = run(path);
        EXPECT_EQ(second.status, 2) << path;
        EXPECT_EQ(second.out, "Download tool start:\n");
        EXPECT_EQ(second.err,
                  "fetchlist: another run of fetchlist, or a downloader that one started, holds the "
                  "output folder '" +
                      path.substr(0, path.find(".txt")) + "'\n");
    };
    // The list replaced by a new file, as `sed -i` and a job that renames a new list over it do.
    ASSERT_EQ(test::run("/bin/sed", {"-i", "s/big/big/", "batch.txt"}, work.path()).status, 0);
    refused("batch.txt");
    test::write_file(work / "new", line);
    ASSERT_EQ(std::rename((work / "new").c_str(), (work / "batch.txt").c_str()), 0);
    for (const std::string& path : {std::string("batch.txt"), std::string("./batch.txt"), work / "batch.txt",
                                    std::string("batch.txt.txt")})
        refused(path);
    const test::run_result done = first.wait();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_TRUE(test::read_file(work / "batch/big.bin") == big);
    // A caller's own guard on the list is no hold of fetchlist's.
    const test::run_result guarded =
        test::run("/usr/bin/flock", {"-n", "batch.txt", FETCHLIST_PATH, "batch.txt"}, work.path(),
                  test::downloader_environment(home));
    EXPECT_EQ(guarded.status, 0) << guarded.err;
    EXPECT_TRUE(test::read_file(work / "batch/big.bin") == big);
}

TEST_F(EndToEnd, AKilledFetchlistTakesItsDownloaderWithIt) {
    const std::string big = slow_file("big.bin", 3 << 20);
    test::write_file(work / "l.txt", "big\t" + server.url("/slow/big.bin") + "\n");
    test::started running = start("l.txt");
    ASSERT_TRUE(wait_for_size(work / "l/big.bin", 64 << 10));
    kill(running.pid(), SIGKILL);
    EXPECT_EQ(running.wait().signal, SIGKILL);
    // A downloader left running would have finished the file by now.
    expect_stopped_then_resumed(running, big);
}

TEST_F(EndToEnd, AWrapperAroundWgetStopsWithTheRunAndTheNextRunResumes) {
    const std::string big = slow_file("big.bin", 3 << 20);
    // ./wget as users write one, to add an option: a script that runs wget without exec.
    ASSERT_EQ(std::remove((work / "wget").c_str()), 0);
    test::write_file(work / "wget", std::string("#!/bin/sh\n") + WGET_PATH + " --limit-rate=2m \"$@\"\n");
    ASSERT_EQ(chmod((work / "wget").c_str(), 0755), 0);
    test::write_file(work / "l.txt", "big\t" + server.url("/slow/big.bin") + "\n");
    test::started running = start("l.txt");
    ASSERT_TRUE(wait_for_size(work / "l/big.bin", 64 << 10));
    kill(running.pid(), SIGTERM);  // to fetchlist alone, as `kill PID` and a service manager send it
    const test::run_result stopped = running.wait();
    EXPECT_EQ(stopped.signal, SIGTERM) << stopped.err;
    expect_stopped_then_resumed(running, big);
}

TEST_F(EndToEnd, BackgroundOnInWgetrcMakesTheEntryWaitForItsDownload) {
    const std::string big = slow_file("big.bin", 1 << 20);
    test::write_file(work / "l.txt", "big\t" + server.url("/slow/big.bin") + "\nmissing\t" +
                                         server.url("/missing.bin") + "\n");
    test::run_options options = test::downloader_environment(home);
    test::write_file(home / "wgetrc", "background = on\n");
    const test::run_result r = test::run_fetchlist(work.path(), {"l.txt"}, options);
    // wget goes on in the background, writing wget-log, and the entry ends when that download does.
    EXPECT_TRUE(test::exists(work / "wget-log"));
    EXPECT_TRUE(test::read_file(work / "l/big.bin") == big);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(test::until_count(r.err),
              "fetchlist: line 2 (missing): the downloader succeeded, but a process that it left running "
              "exited with status 8\n"
              "fetchlist: 1 of 2 downloads failed\n");
}

TEST_F(EndToEnd, CtrlCStopsAShellLoopOverLists) {
    slow_file("big.bin", 3 << 20);
    test::write_file(server.root() + "/b.bin", "b");
    test::write_file(work / "a.txt", "big\t" + server.url("/slow/big.bin") + "\n");
    test::write_file(work / "b.txt", "b\t" + server.url("/b.bin") + "\n");
    test::run_options options = test::downloader_environment(home);
    options.own_group = true;
    test::started loop("/bin/bash", {"-c", "for l in a.txt b.txt; do \"$0\" \"$l\"; done", FETCHLIST_PATH},
                       work.path(), options);
    ASSERT_TRUE(wait_for_size(work / "a/big.bin", 64 << 10));
    kill(-loop.pid(), SIGINT);  // what the terminal does on Ctrl+C
    const test::run_result r = loop.wait();
    EXPECT_EQ(r.signal, SIGINT) << r.err;
    EXPECT_FALSE(test::exists(work / "b")) << "the loop went on to the next list";
    EXPECT_FALSE(test::group_alive(loop.pid()));
}

TEST_F(EndToEnd, AServerThatGoesAwayMidTransferLosesNothing) {
    const std::string big = slow_file("big.bin", 3 << 20);
    test::write_file(work / "l.txt", "big\t" + server.url("/slow/big.bin") + "\n");
    test::started running = start("l.txt");
    ASSERT_TRUE(wait_for_size(work / "l/big.bin", 256 << 10));
    server.stop();
    const test::run_result failed = running.wait();
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("fetchlist: line 1 (big): the downloader exited with status 4\n"),
              std::string::npos)
        << failed.err;
    const std::string partial = test::read_file(work / "l/big.bin");
    EXPECT_LT(partial.size(), big.size());
    EXPECT_TRUE(is_prefix(partial, big));

    server.start();
    const test::run_result resumed = run("l.txt");
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_TRUE(test::read_file(work / "l/big.bin") == big);
}

TEST_F(EndToEnd, ClosedStandardStreamsLeaveTheFilesByteIdentical) {
    const std::string small = random_bytes(1000, 3);
    const std::string big = random_bytes(500000, 4);
    test::write_file(server.root() + "/small.bin", small);
    test::write_file(server.root() + "/big.bin", big);
    test::write_file(work / "l.txt", "small\t" + server.url("/small.bin") + "\nbig\t" +
                                         server.url("/big.bin") + "\nmissing\t" + server.url("/missing.bin") +
                                         "\n");
    for (const int fd : {2, 0}) {
        std::filesystem::remove_all(work / "l");
        test::make_directory(work / "l");
        test::write_file(work / "l/big.bin", big.substr(0, 1000));  // continued
        test::run_options options = test::downloader_environment(home);
        options.closed = {fd};
        const test::run_result r = test::run_fetchlist(work.path(), {"l.txt"}, options);
        EXPECT_EQ(r.status, 1) << fd;
        EXPECT_TRUE(test::read_file(work / "l/small.bin") == small) << fd;
        EXPECT_TRUE(test::read_file(work / "l/big.bin") == big) << fd;
        EXPECT_EQ(test::read_file(work / "l/missing.bin"), "") << fd;
    }
    // Standard output closed: nothing is downloaded, nor written anywhere.
    std::filesystem::remove_all(work / "l");
    test::run_options options = test::downloader_environment(home);
    options.closed = {1};
    const test::run_result r = test::run_fetchlist(work.path(), {"l.txt"}, options);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "fetchlist: cannot write to standard output: Bad file descriptor\n");
    EXPECT_FALSE(test::exists(work / "l"));
    EXPECT_EQ(test::listing(work.path()).size(), 2u) << "the list and the downloader only";
}

TEST_F(EndToEnd, ALinkThatAnotherUserPlantedIsRefusedAndOnesOwnIsFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string big = random_bytes(500000, 5);
    test::write_file(server.root() + "/big.bin", big);
    // Another user made the output folder and, in it, a link named like the entry's file.
    const std::string secret = work / "secret";
    test::write_file(secret, "root's own 19 bytes");
    chmod(secret.c_str(), 0600);
    test::make_directory(work / "l");
    ASSERT_EQ(chown((work / "l").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(symlink(secret.c_str(), (work / "l/big.bin").c_str()), 0);
    ASSERT_EQ(lchown((work / "l/big.bin").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    test::write_file(work / "l.txt", "big\t" + server.url("/big.bin") + "\n");
    const test::run_result refused = run("l.txt");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(
        refused.err.find("fetchlist: line 1 (big): refused: 'l/big.bin' is a symbolic link that another "
                         "user owns\n"),
        std::string::npos)
        << refused.err;
    EXPECT_TRUE(test::read_file(secret) == "root's own 19 bytes") << "the link was followed";

    // One's own link, to a file on a bigger disk, is continued.
    const std::string elsewhere = work / "elsewhere.bin";
    test::write_file(elsewhere, big.substr(0, 1000));
    test::make_directory(work / "m");
    ASSERT_EQ(symlink(elsewhere.c_str(), (work / "m/big.bin").c_str()), 0);
    test::write_file(work / "m.txt", "big\t" + server.url("/big.bin") + "\n");
    const test::run_result own = run("m.txt");
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_TRUE(test::read_file(elsewhere) == big);
}

// An exFAT file system, through FUSE on a loop device, mounted for one test:
// a disk that compares names without case, as FAT and SMB shares do.
class exfat_mount {
public:
    explicit exfat_mount(const std::string& folder) : image_(folder + "/disk.img"), at_(folder + "/mnt") {
        if (geteuid() != 0) {
            why_ = "only root can mount a file system";
            return;
        }
        for (const char* need : {"/dev/fuse", "/dev/loop-control", "/sbin/mkfs.exfat",
                                 "/sbin/mount.exfat-fuse", "/sbin/losetup"}) {
            if (!test::exists(need)) {
                why_ = std::string(need) + " is missing";
                return;
            }
        }
        test::write_file(image_, "");
        if (truncate(image_.c_str(), 32 << 20) != 0 || !step("/sbin/mkfs.exfat", {image_})) return;
        const test::run_result loop = command("/sbin/losetup", {"--find", "--show", image_});
        if (loop.status != 0) {
            why_ = "losetup: " + loop.err;
            return;
        }
        device_ = loop.out.substr(0, loop.out.find('\n'));
        test::make_directory(at_);
        mounted_ = step("/sbin/mount.exfat-fuse", {device_, at_});
    }
    ~exfat_mount() {
        if (mounted_) command("/bin/umount", {at_});
        if (!device_.empty()) command("/sbin/losetup", {"--detach", device_});
    }
    exfat_mount(const exfat_mount&) = delete;
    exfat_mount& operator=(const exfat_mount&) = delete;

    // Why it could not be mounted here (a container without the right to mount, say), or "".
    const std::string& why_not() const { return why_; }
    const std::string& path() const { return at_; }

private:
    static test::run_result command(const std::string& program, const std::vector<std::string>& args) {
        return test::run(program, args, "/", {});
    }
    bool step(const std::string& program, const std::vector<std::string>& args) {
        const test::run_result r = command(program, args);
        if (r.status != 0) why_ = program + ": " + r.err;
        return r.status == 0;
    }
    std::string image_;
    std::string at_;
    std::string device_;
    std::string why_;
    bool mounted_ = false;
};

TEST_F(EndToEnd, TwoNamesThatDifferByCaseAreOneFileOnADiskThatSaysSoAndTwoElsewhere) {
    const test::temp_dir disk{"fetchlist-exfat"};
    const exfat_mount exfat(disk.path());
    if (!exfat.why_not().empty()) GTEST_SKIP() << "no exFAT disk can be mounted here: " << exfat.why_not();
    // In UTF-8, read so in the C locale too: É and é, ÉÀ and éà, and ı, which
    // upper-cases as i does, but which exFAT keeps apart from it.
    const std::vector<std::string> names = {"Report.bin",
                                            "report.bin",
                                            "\xC3\x89t\xC3\xA9.csv",
                                            "\xC3\xA9t\xC3\xA9.csv",
                                            "\xC3\x89\xC3\x80",
                                            "\xC3\xA9\xC3\xA0",
                                            "k\xC4\xB1rm\xC4\xB1z\xC4\xB1.jpg",
                                            "kirmizi.jpg"};
    std::map<std::string, std::string> content;
    test::make_directory(server.root() + "/fast");
    for (const std::string& name : names) {
        content[name] = random_bytes(300000 + 100000 * content.size(), static_cast<unsigned>(content.size()));
        test::write_file(server.root() + "/fast/" + name, content[name]);
    }
    struct row {
        std::string list;     // on the exFAT disk
        std::string a, b;     // the names of its two entries
        bool before = false;  // an earlier run left the start of A's file in the folder, under B's name
        bool one_file = true;
    };
    for (const row& r : {
             row{"l", names[0], names[1]},
             row{"m", names[1], names[0]},
             row{"n", names[0], names[1], true},
             row{"u", names[2], names[3]},
             row{"v", names[5], names[4], true},
             row{"k", names[6], names[7], false, false},
         }) {
        const std::string folder = exfat.path() + "/" + r.list;
        if (r.before) {
            test::make_directory(folder);
            test::write_file(folder + "/" + r.b, content[r.a].substr(0, 1000));
        }
        test::write_file(folder + ".txt",
                         "A\t" + server.url("/fast/" + r.a) + "\nB\t" + server.url("/fast/" + r.b) + "\n");
        test::run_options options = test::downloader_environment(home);
        options.env.emplace_back("LC_ALL", "C");
        // A second run refuses it again, and leaves the files whole.
        for (int run = 1; run <= 2; ++run) {
            const test::run_result ran = test::run_fetchlist(work.path(), {folder + ".txt"}, options);
            const std::vector<std::string> files = test::listing(folder);
            if (!r.one_file) {
                EXPECT_EQ(ran.status, 0) << r.list << ran.err;
                EXPECT_TRUE(test::read_file(folder + "/" + r.a) == content[r.a]) << r.list;
                EXPECT_TRUE(test::read_file(folder + "/" + r.b) == content[r.b]) << r.list;
                continue;
            }
            EXPECT_EQ(ran.status, 1) << ran.err;
            EXPECT_NE(
                ran.err.find("fetchlist: line 2 (B): refused: line 1 already downloads another URL to '" +
                             folder + "/" + r.b +
                             "', its name but for case, which this disk takes for the same file\n"),
                std::string::npos)
                << r.list << ran.err;
            ASSERT_EQ(files.size(), 1u) << r.list;
            EXPECT_TRUE(test::read_file(folder + "/" + files[0]) == content[r.a]) << r.list << " run " << run;
        }
    }

    // On a disk that keeps case, both download.
    test::write_file(work / "k.txt", "A\t" + server.url("/fast/Report.bin") + "\nB\t" +
                                         server.url("/fast/report.bin") + "\n");
    const test::run_result both = run("k.txt");
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_TRUE(test::read_file(work / "k/Report.bin") == content["Report.bin"]);
    EXPECT_TRUE(test::read_file(work / "k/report.bin") == content["report.bin"]);
}

}  // namespace
