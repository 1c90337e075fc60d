// The output folder and its files: their names, the run's hold on the folder,
// links, and permissions.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "run_support.hpp"

namespace {

using run_test::Run;
using run_test::strings;
using test::lines;
using test::read_calls;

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

TEST_F(Run, ASecondRunIntoTheSameOutputFolderIsRefusedWhateverNamesIt) {
    run_cases::a_second_run_into_the_same_folder_is_refused(run_test::native(), dir.path());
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
