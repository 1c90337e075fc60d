// The built program with the real GNU Wget, against nginx on loopback.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include <unistd.h>

#include "http_server.hpp"
#include "test_support.hpp"

namespace {

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

class EndToEnd : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(std::string(WGET_PATH).empty()) << "wget was not found when the tests were configured";
        ASSERT_EQ(symlink(WGET_PATH, (work / "wget").c_str()), 0);
    }
    test::run_result run(const std::string& list) {
        return test::run_fetchlist(work.path(), {list}, test::downloader_environment(home));
    }

    test::http_server server;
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

TEST_F(EndToEnd, A404IsReportedAndTheNextEntryStillDownloads) {
    test::write_file(server.root() + "/here.bin", "here");
    test::write_file(work / "l.txt",
                     "gone\t" + server.url("/gone.bin") + "\nhere\t" + server.url("/here.bin") + "\n");
    const test::run_result r = run("l.txt");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("fetchlist: line 1 (gone): the downloader exited with status 8\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("fetchlist: 1 of 2 downloads failed\n"), std::string::npos) << r.err;
    EXPECT_EQ(test::read_file(work / "l/here.bin"), "here");
    EXPECT_EQ(r.out,
              "Download tool start:\ngone start ...\n\ngone finished\nhere start ...\n\nhere finished\n");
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

}  // namespace
