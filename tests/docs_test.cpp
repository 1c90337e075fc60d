// The command examples of the README (its ```sh blocks) and of the manual page
// (the .nf blocks under EXAMPLES), each run here as it is written, by bash, with
// the built program on PATH as `fetchlist`, the real wget, and servers on
// 127.0.0.1 in place of the internet; where the internet is the point, in a
// network namespace that has none. The few that cannot run here say why.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "http_server.hpp"
#include "test_support.hpp"

namespace {

struct example {
    std::string where;  // README.md or fetchlist.1
    std::string text;   // its lines, each ended by LF
};

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

std::vector<example> readme_examples() {
    std::istringstream in(test::read_file(std::string(SOURCE_DIR) + "/README.md"));
    std::vector<example> found;
    std::string line;
    std::string text;
    std::size_t indent = 0;
    bool inside = false;
    while (std::getline(in, line)) {
        const std::size_t start = line.find_first_not_of(' ');
        const std::string trimmed = start == std::string::npos ? "" : line.substr(start);
        if (!inside && trimmed == "```sh") {
            inside = true;
            indent = start;
            text.clear();
        } else if (inside && trimmed == "```") {
            inside = false;
            found.push_back({"README.md", text});
        } else if (inside) {
            text += (line.size() > indent ? line.substr(indent) : "") + "\n";
        }
    }
    return found;
}

// A line of roff as man shows it: the escapes that the examples use.
std::string unroff(std::string line) {
    const std::pair<std::string, std::string> escapes[] = {
        {"\\-", "-"}, {"\\(aq", "'"}, {"\\(dq", "\""}, {"\\e", "\\"}};
    for (const auto& [escape, shown] : escapes)
        for (std::size_t at = line.find(escape); at != std::string::npos;
             at = line.find(escape, at + shown.size()))
            line.replace(at, escape.size(), shown);
    return line;
}

std::vector<example> manual_examples() {
    std::istringstream in(test::read_file(std::string(SOURCE_DIR) + "/doc/fetchlist.1.in"));
    std::vector<example> found;
    std::string line;
    std::string text;
    bool in_section = false;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind(".SH", 0) == 0) in_section = line == ".SH EXAMPLES";
        if (!in_section) continue;
        if (line == ".nf") {
            inside = true;
            text.clear();
        } else if (line == ".fi") {
            inside = false;
            found.push_back({"fetchlist.1", text});
        } else if (inside) {
            text += unroff(line) + "\n";
        }
    }
    return found;
}

std::vector<example> all_examples() {
    std::vector<example> all = readme_examples();
    for (example& e : manual_examples()) all.push_back(std::move(e));
    return all;
}

// Every example by its first line: the test here that runs it, or why none does.
struct known_example {
    const char* first_line;
    const char* run_by;   // the test that runs it
    const char* not_run;  // or why it cannot be run here
};
const known_example known_examples[] = {
    {R"x(scripts/build && cd example && ln -sf "$(command -v wget)" wget && ../build/release/fetchlist gnu.txt)x",
     "TheFirstCommandWithoutTheInternetFailsEachEntryWithStatus4", nullptr},
    {"scripts/test", nullptr, "it is the test command, which runs these tests"},
    {"cmake -S . -B build && cmake --build build && sudo cmake --install build", "ThePlainBuildInstalls",
     nullptr},
    {"scripts/package", nullptr,
     "the test command builds the packages before these tests, and `sudo apt install` would install into "
     "this "
     "machine; the package tests check the .deb instead"},
    {"cd ~/datasets              # the working directory holds the list and the downloader",
     "TheWorkingDirectoryHoldsTheListAndTheDownloader", nullptr},
    {"cd ~/datasets", "TheWorkingDirectoryHoldsTheListAndTheDownloader", nullptr},
    {R"x(printf 'timeout = 60\nhttps_proxy = http://proxy:3128/\n' > batch.wgetrc)x",
     "AStartupFileHoldsWgetsSettingsButNotItsTries", nullptr},
    {"rm -f wget", "AWrapperGivesUpAStalledEntry", nullptr},
    {"timeout 8h fetchlist batch.txt", "TimeoutStopsTheWholeBatch", nullptr},
    {"make-list > batch.txt && fetchlist batch.txt", "AListThatAProgramMakes", nullptr},
    {"mkfifo stream.txt && {", "AListThatAProgramMakes", nullptr},
    {"cmake --preset windows && cmake --build --preset windows", nullptr,
     "it is the test command's first step, which builds what the Windows tests run"},
};

TEST(DocsIndex, EveryCommandExampleIsRunHereOrSaysWhyNot) {
    const std::vector<example> examples = all_examples();
    ASSERT_GT(examples.size(), 10U);
    for (const example& e : examples) {
        bool found = false;
        for (const known_example& k : known_examples) found = found || first_line(e.text) == k.first_line;
        EXPECT_TRUE(found) << e.where << " has an example that no test here runs:\n" << e.text;
    }
    for (const known_example& k : known_examples) {
        bool used = false;
        for (const example& e : examples) used = used || first_line(e.text) == k.first_line;
        EXPECT_TRUE(used) << "no example begins with: " << k.first_line;
        EXPECT_TRUE((k.run_by == nullptr) != (k.not_run == nullptr)) << k.first_line;
    }
}

// The examples that begin with `line`, from both documents.
std::vector<example> examples_beginning(const std::string& line) {
    std::vector<example> found;
    for (example& e : all_examples())
        if (first_line(e.text) == line) found.push_back(std::move(e));
    return found;
}

// `text` with `from` replaced by `to` once, where a test cannot wait as long as the
// example does.
std::string shortened(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << from << " in:\n" << text;
        return text;
    }
    return text.replace(at, from.size(), to);
}

// Why no example can run here in a network namespace of its own, or "".
std::string no_network_namespace() {
    if (test::run("/usr/bin/unshare", {"--net", "true"}, "/").status == 0) return "";
    return "unshare --net cannot make a network namespace here (it needs root)";
}

bool under_ci() { return std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true"; }

class Docs : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(std::string(WGET_PATH).empty()) << "wget was not found when the tests were configured";
        ASSERT_EQ(symlink(FETCHLIST_PATH, (bin / "fetchlist").c_str()), 0);
        options = test::downloader_environment(home);
        const char* path = std::getenv("PATH");
        options.env.emplace_back("PATH", bin.path() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    }

    // Runs an example as written, in `dir`, as a user's shell would; under
    // `--net` in a network namespace of its own, with no network at all.
    test::run_result run_example(const std::string& text, const std::string& dir,
                                 bool without_network = false) {
        if (without_network)
            return test::run("/usr/bin/unshare", {"--net", "/bin/bash", "-c", text}, dir, options);
        return test::run("/bin/bash", {"-c", text}, dir, options);
    }

    // A copy of the source tree without its builds, in `dir`.
    static void copy_source(const std::string& dir) {
        const test::run_result copied =
            test::run("/bin/sh",
                      {"-c",
                       "tar -C \"$0\" --exclude=./build --exclude=./.git --exclude=./example/gnu "
                       "--exclude=./example/wget -cf - . | "
                       "tar -C \"$1\" -xf -",
                       SOURCE_DIR, dir},
                      "/");
        ASSERT_EQ(copied.status, 0) << copied.err;
    }

    // A file on the server, and its URL.
    std::string served(const std::string& name, std::size_t size) {
        test::write_file(server.root() + "/" + name, test::random_bytes(size, static_cast<unsigned>(size)));
        return server.url("/" + name);
    }

    test::http_server server;
    test::temp_dir home{"fetchlist-home"};
    test::temp_dir work{"fetchlist-work"};
    test::temp_dir bin{"fetchlist-bin"};
    test::run_options options;
};

TEST_F(Docs, TheFirstCommandWithoutTheInternetFailsEachEntryWithStatus4) {
    // Under CI one always can be made.
    if (const std::string why = no_network_namespace(); !why.empty()) {
        if (under_ci()) FAIL() << why;
        GTEST_SKIP() << why;
    }
    copy_source(work.path());
    const auto examples = examples_beginning(known_examples[0].first_line);
    ASSERT_EQ(examples.size(), 1U);
    const test::run_result r = run_example(examples[0].text, work.path(), true);
    EXPECT_EQ(r.status, 1) << r.err;
    for (const char* id : {"gpl", "lgpl", "wget-sig"}) {
        EXPECT_NE(r.out.find(std::string(id) + " finished\n"), std::string::npos) << r.out;
        // Appended, not "(" + a temporary string, of which GCC 12 warns falsely (-Wrestrict, GCC bug 105329).
        EXPECT_NE(r.err.find(std::string("(").append(id).append("): the downloader exited with status 4\n")),
                  std::string::npos)
            << r.err;
    }
    for (const char* name : {"gpl-3.0.txt", "lgpl-3.0.txt", "wget-1.21.4.tar.gz.sig"}) {
        EXPECT_TRUE(test::exists(work / "example/gnu/" + name)) << name;
        EXPECT_EQ(test::read_file(work / "example/gnu/" + name), "") << name;
    }
}

TEST_F(Docs, ThePlainBuildInstalls) {
    copy_source(work.path());
    // sudo as a user has it, running the command as root; the tests run as root,
    // or the install goes below DESTDIR, which the user can write to.
    test::write_file(bin / "sudo", "#!/bin/sh\nexec \"$@\"\n");
    ASSERT_EQ(chmod((bin / "sudo").c_str(), 0755), 0);
    options.env.emplace_back("DESTDIR", home / "root");
    for (const example& e : examples_beginning(known_examples[2].first_line)) {
        const test::run_result r = run_example(e.text, work.path());
        ASSERT_EQ(r.status, 0) << r.err;
        for (const char* path : {"/usr/local/bin/fetchlist", "/usr/local/share/man/man1/fetchlist.1",
                                 "/usr/local/share/doc/fetchlist/LICENSE"})
            EXPECT_TRUE(test::exists(home / "root" + path)) << path;
        EXPECT_FALSE(test::exists(work / "build/tests")) << "the plain build built the tests";
    }
}

TEST_F(Docs, TheWorkingDirectoryHoldsTheListAndTheDownloader) {
    const std::string datasets = home / "datasets";
    for (const example& e :
         examples_beginning("cd ~/datasets              # the working directory holds the list "
                            "and the downloader")) {
        test::make_directory(datasets);
        test::write_file(datasets + "/batch.txt",
                         "a\t" + served("a.bin", 3000) + "\nb\t" + served("b.bin", 5000) + "\n");
        const test::run_result r = run_example(e.text, work.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(test::read_file(datasets + "/batch/a.bin"), test::read_file(server.root() + "/a.bin"));
        EXPECT_EQ(test::read_file(datasets + "/batch/b.bin"), test::read_file(server.root() + "/b.bin"));
        std::filesystem::remove_all(datasets);
    }
    // The manual page's example lists a file on the internet: without it, the
    // entry fails with status 4 and the run goes through.
    if (const std::string why = no_network_namespace(); !why.empty()) {
        if (under_ci()) FAIL() << why;
        GTEST_SKIP() << why;
    }
    for (const example& e : examples_beginning("cd ~/datasets")) {
        test::make_directory(datasets);
        const test::run_result r = run_example(e.text, work.path(), true);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("fetchlist: line 1 (A17): the downloader exited with status 4\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "Download tool start:\nA17 start ...\n\nA17 finished\n");
        std::filesystem::remove_all(datasets);
    }
}

TEST_F(Docs, AStartupFileHoldsWgetsSettingsButNotItsTries) {
    ASSERT_EQ(symlink(WGET_PATH, (work / "wget").c_str()), 0);
    for (const example& e : examples_beginning(
             R"x(printf 'timeout = 60\nhttps_proxy = http://proxy:3128/\n' > batch.wgetrc)x")) {
        test::write_file(work / "batch.txt", "a\t" + served("a.bin", 4000) + "\n");
        const test::run_result r = run_example(e.text, work.path());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(test::read_file(work / "batch/a.bin"), test::read_file(server.root() + "/a.bin"));
    }
    // `tries` there gives up nothing: a third try starts although two were asked for.
    const test::unanswered_port stalled{test::unanswered_port::silent};
    test::write_file(work / "stalled.wgetrc", "tries = 2\ntimeout = 1\n");
    test::write_file(work / "stalled.txt", "s\t" + stalled.url("/s.bin") + "\n");
    options.env.emplace_back("WGETRC", work / "stalled.wgetrc");
    options.one_stream = true;
    test::started running(FETCHLIST_PATH, {"stalled.txt"}, work.path(), options);
    EXPECT_TRUE(test::wait_until([&] { return running.out_so_far().find("(try: 3)") != std::string::npos; }))
        << running.out_so_far();
    kill(running.pid(), SIGINT);
    EXPECT_EQ(running.wait().signal, SIGINT);
}

TEST_F(Docs, AWrapperGivesUpAStalledEntry) {
    const test::unanswered_port stalled{test::unanswered_port::silent};
    // The link that the README sets up, to a copy here, so that an example that
    // wrote through it would change nothing but the copy.
    test::write_file(home / "wget", test::read_file(WGET_PATH));
    const auto examples = examples_beginning("rm -f wget");
    ASSERT_EQ(examples.size(), 2U);
    for (const example& e : examples) {
        ASSERT_NE(e.text.find("exec /usr/bin/wget "), std::string::npos) << e.text;
        ASSERT_EQ(symlink((home / "wget").c_str(), (work / "wget").c_str()), 0);
        test::write_file(work / "batch.txt",
                         "s\t" + stalled.url("/s.bin") + "\nb\t" + served("b.bin", 2000) + "\n");
        const test::run_result r = run_example(shortened(e.text, "--timeout=2", "--timeout=1"), work.path());
        EXPECT_EQ(r.status, 1) << e.where << r.err;
        EXPECT_NE(r.err.find("fetchlist: line 1 (s): the downloader exited with status 4\n"),
                  std::string::npos)
            << e.where << r.err;
        EXPECT_NE(r.err.find("(try: 3)"), std::string::npos) << e.where << r.err;
        EXPECT_EQ(r.err.find("(try: 4)"), std::string::npos) << e.where << r.err;
        EXPECT_EQ(test::read_file(work / "batch/b.bin"), test::read_file(server.root() + "/b.bin"))
            << e.where;
        EXPECT_EQ(test::read_file(home / "wget"), test::read_file(WGET_PATH))
            << e.where << " wrote through the link";
        std::filesystem::remove_all(work / "batch");
        std::remove((work / "wget").c_str());
    }
}

TEST_F(Docs, TimeoutStopsTheWholeBatch) {
    const test::unanswered_port stalled{test::unanswered_port::silent};
    ASSERT_EQ(symlink(WGET_PATH, (work / "wget").c_str()), 0);
    const auto examples = examples_beginning("timeout 8h fetchlist batch.txt");
    ASSERT_EQ(examples.size(), 2U);
    for (const example& e : examples) {
        test::write_file(work / "batch.txt",
                         "s\t" + stalled.url("/s.bin") + "\nb\t" + served("b.bin", 2000) + "\n");
        const test::run_result r = run_example(shortened(e.text, "8h", "2s"), work.path());
        EXPECT_EQ(r.status, 124) << e.where << r.err;
        EXPECT_NE(r.err.find(
                      "fetchlist: line 1 (s): stopped by signal 15 (Terminated); 0 done, 0 failed, 1 left\n"),
                  std::string::npos)
            << e.where << r.err;
        EXPECT_FALSE(test::exists(work / "batch/b.bin")) << e.where;
    }
}

TEST_F(Docs, AListThatAProgramMakes) {
    test::write_file(bin / "make-list", "#!/bin/sh\nprintf 'a\\t%s\\nb\\t%s\\n' '" + served("a.bin", 3000) +
                                            "' '" + served("b.bin", 6000) + "'\n");
    ASSERT_EQ(chmod((bin / "make-list").c_str(), 0755), 0);
    ASSERT_EQ(symlink(WGET_PATH, (work / "wget").c_str()), 0);
    struct named {
        example e;
        std::string list;  // the list it makes, and the folder that it downloads into
    };
    std::vector<named> examples;
    for (example& e : examples_beginning("make-list > batch.txt && fetchlist batch.txt"))
        examples.push_back({std::move(e), "batch"});
    ASSERT_EQ(examples.size(), 2U);
    const std::vector<example> fifo = examples_beginning("mkfifo stream.txt && {");
    ASSERT_EQ(fifo.size(), 1U);
    examples.push_back({fifo[0], "stream"});
    for (const auto& [e, list] : examples) {
        const test::run_result r = run_example(e.text, work.path());
        EXPECT_EQ(r.status, 0) << e.text << r.err;
        EXPECT_EQ(r.out, "Download tool start:\na start ...\n\na finished\nb start ...\n\nb finished\n")
            << e.text;
        EXPECT_EQ(test::read_file(work / list + "/a.bin"), test::read_file(server.root() + "/a.bin"))
            << e.text;
        EXPECT_EQ(test::read_file(work / list + "/b.bin"), test::read_file(server.root() + "/b.bin"))
            << e.text;
        std::filesystem::remove_all(work / list);
        if (list == "stream") {
            EXPECT_FALSE(test::exists(work / "stream.txt")) << "the FIFO was left behind";
        }
        std::remove((work / (list + ".txt")).c_str());
    }
    // Where a file stands at the FIFO's name, nothing runs, and the file stays.
    test::write_file(work / "stream.txt", "kept\n");
    const test::run_result blocked = run_example(fifo[0].text, work.path());
    EXPECT_NE(blocked.status, 0);
    EXPECT_EQ(blocked.out, "");
    EXPECT_EQ(test::read_file(work / "stream.txt"), "kept\n");
    // What the README warns of: the pipe's path has no ".txt".
    const test::run_result piped = run_example("fetchlist <(make-list)", work.path());
    EXPECT_EQ(piped.status, 1) << piped.err;
    EXPECT_NE(piped.err.find("has no \".txt\" in its path"), std::string::npos) << piped.err;
}

}  // namespace
