// Names and arguments of a download job.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "download_job.hpp"
#include "platform.hpp"

namespace {

TEST(SavePath, RemovesEveryDotTxtInOnePass) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"batch.txt", "batch"},
        {"lists/batch.txt", "lists/batch"},
        {"/abs/dir/batch.txt", "/abs/dir/batch"},
        {"a.txt.txt", "a"},
        {"my.txtfiles/list.txt", "myfiles/list"},
        {"LIST.TXT", "LIST.TXT"},
        {"list.tsv", "list.tsv"},
        {"notestxt", "notestxt"},
        {".txt", ""},
        {"..txtt.txt", ".t"},
        {".t.txtxt", ".txt"},
        {"a.tx", "a.tx"},
        {"", ""},
    };
    for (const auto& [input, expected] : rows) EXPECT_EQ(make_save_path(input), expected) << input;
}

TEST(Filename, IsTheTextAfterTheLastSeparator) {
    struct row {
        std::string url, separators, expected;
    };
    const std::vector<row> rows = {
        {"http://h/files/report.pdf", "/", "report.pdf"},
        {"http://h/a?x=1/2#f", "/", "2#f"},
        {"http://h/get?file=a%20b", "/", "get?file=a%20b"},
        {"http://h/dir/", "/", ""},
        {"report.pdf", "/", "report.pdf"},
        {"", "/", ""},
        {"http://h/a\\b.pdf", "/", "a\\b.pdf"},
        {"http://h/a\\b.pdf", "/\\", "b.pdf"},
        {"http://h\\a/b.pdf", "/\\", "b.pdf"},
        {"x\\", "/\\", ""},
    };
    for (const row& r : rows) EXPECT_EQ(make_filename(r.url, r.separators), r.expected) << r.url;
}

TEST(CheckUrl, RefusesWhatTheDownloaderWouldTakeAsAnOption) {
    EXPECT_EQ(check_url("http://h/a"), "");
    EXPECT_EQ(check_url(""), "");
    EXPECT_EQ(check_url("a-b"), "");
    EXPECT_EQ(check_url("-e"), "refused: the URL begins with \"-\"");
    EXPECT_EQ(check_url("--execute=x"), "refused: the URL begins with \"-\"");
    EXPECT_EQ(check_url(std::string("http://h/a\0b", 12)), "refused: the URL holds a NUL character");
}

TEST(ClaimOutput, RefusesAnotherUrlForTheSameOutput) {
    output_claims claims;
    EXPECT_EQ(claim_output(claims, "a", "http://one/a", 1), 0u);
    EXPECT_EQ(claim_output(claims, "b", "http://one/b", 2), 0u);
    EXPECT_EQ(claim_output(claims, "a", "http://one/a", 3), 0u);  // the same URL continues its own file
    EXPECT_EQ(claim_output(claims, "a", "http://two/a", 4), 1u);
    EXPECT_EQ(claim_output(claims, "a", "http://two/a", 6), 1u);  // a refused entry claims nothing
    EXPECT_EQ(claim_output(claims, "", "http://one/x/", 7), 0u);
    EXPECT_EQ(claim_output(claims, "", "http://two/y/", 8), 7u);
    // URLs alike in their hashes are still told apart.
    EXPECT_EQ(claim_output(claims, "report.pdf", "http://host557538.example/report.pdf", 9), 0u);
    EXPECT_EQ(claim_output(claims, "report.pdf", "http://host696006.example/report.pdf", 10), 9u);
}

TEST(OutputKey, DropsTheTrailingDotsAndBlanksOfTheName) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Data.csv", "Data.csv"},
        {"Data.csv.", "Data.csv"},
        {"a. . ", "a"},
        {"...", ""},
        {" ", ""},
        {"", ""},
        {".", "."},
        {"..", ".."},
        {". a", ". a"},
        {".a.", ".a"},
    };
    for (const auto& [filename, expected] : rows)
        EXPECT_EQ(drop_trailing_dots_and_blanks(filename), expected);
}

TEST(OutputKey, NamesTheSameFileWhereTheFileSystemDoes) {
    const std::vector<std::string> one_file = {"Data.csv", "data.csv", "DATA.CSV.", "data.csv. ."};
    const std::vector<std::string> accented = {"\xC3\x89t\xC3\xA9.csv", "\xC3\xA9t\xC3\xA9.csv"};
    for (const std::vector<std::string>& names : {one_file, accented}) {
        for (const std::string& name : names) {
            // Windows reads all of them as the first; elsewhere each is a file of its own.
            EXPECT_EQ(make_output_key(name) == make_output_key(names[0]),
                      platform::windows_name_rules || name == names[0])
                << name;
        }
    }
    EXPECT_NE(make_output_key("a.csv"), make_output_key("b.csv"));
}

TEST(ClaimOutput, KeepsEveryClaimAsTheTableGrows) {
    output_claims claims;
    constexpr std::size_t count = 20000;
    for (std::size_t line = 1; line <= count; ++line) {
        const std::string n = std::to_string(line);
        ASSERT_EQ(claim_output(claims, n, "http://one/" + n, line), 0u) << line;
    }
    for (std::size_t line = 1; line <= count; line += 997) {
        const std::string n = std::to_string(line);
        EXPECT_EQ(claim_output(claims, n, "http://one/" + n, count + line), 0u);
        EXPECT_EQ(claim_output(claims, n, "http://two/" + n, count + line), line);
    }
}

}  // namespace

TEST(WindowsFilename, RefusesWhatWindowsWouldNotWriteAsThatFile) {
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"hello.txt?x=1", "'hello.txt?x=1' holds '?', which Windows does not allow in a name"},
        {"a*b", "holds '*'"},
        {"a|b", "holds '|'"},
        {"a<b", "holds '<'"},
        {"a>b", "holds '>'"},
        {"a\"b", "holds '\"'"},
        {"a\x01z", "holds the control character \\x01"},
        {"tab\there", "holds the control character \\x09"},
        {"a\x1F", "holds the control character \\x1f"},
        {"report.pdf:hidden", "holds ':', with which Windows would write into a hidden part of another file"},
        {"CON", "'CON' is the name of a Windows device, which would take the download and write no file"},
        {"nul", "Windows device"},
        {"Nul.txt", "Windows device"},
        {"aux.tar.gz", "Windows device"},
        {"PRN. .", "Windows device"},
        {"con .txt", "Windows device"},
        {"COM0", "Windows device"},
        {"com9.log", "Windows device"},
        {"LPT1", "Windows device"},
        {"lpt\xC2\xB9", "Windows device"},
        {"COM\xC2\xB2.bin", "Windows device"},
        {"COM\xC2\xB3", "Windows device"},
        {"conin$", "Windows device"},
        {"CONOUT$.txt", "Windows device"},
        {"...", "'...' names a folder, not a file, on Windows"},
        {". .", "names a folder"},
        {" ", "names a folder"},
        {".", "names a folder"},
        {"..", "names a folder"},
    };
    for (const auto& [name, reason] : refused) {
        const std::string problem = check_windows_filename(name);
        EXPECT_TRUE(problem.starts_with("refused: the file name '")) << name << ": " << problem;
        EXPECT_NE(problem.find(reason), std::string::npos) << name << ": " << problem;
    }
    for (const std::string name : {"report.pdf", "CONSOLE", "con_x", "xcon", "COM10", "LPT", "COM", "COMA",
                                   "LPT\xC2\xB4", "nul_", ".con", "a b", "caf\xC3\xA9", "x.", "", "%3F"})
        EXPECT_EQ(check_windows_filename(name), "") << name;
}

TEST(WindowsFolder, RefusesAFolderThatWindowsReadsAsTwo) {
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"x ", "Windows would make the output folder 'x ' as 'x' but write its files into 'x '"},
        {"y..", "as 'y' but write its files into 'y.'"},
        {"z. ", "as 'z' but write its files into 'z. '"},
        {"a/b .", "Windows would make the output folder 'a/b .' as 'a/b' but write its files into 'a/b '"},
        {"C:\\lists\\w ", "as 'C:\\lists\\w' but write"},
        {" ",
         "Windows would make the output folder ' ' as the working directory but write its files into ' '"},
        {". ", "as the working directory but write its files into '. '"},
        {"a/ ", "as 'a/' but write its files into 'a/ '"},
    };
    for (const auto& [save_path, message] : refused)
        EXPECT_NE(check_windows_folder(save_path).find(message), std::string::npos)
            << save_path << ": " << check_windows_folder(save_path);
    for (const std::string save_path :
         {"x.", "x", "a b", "dir. ./x", "lists/x.", "", ".", "..", "a/", "a/..", "C:\\lists\\w"})
        EXPECT_EQ(check_windows_folder(save_path), "") << save_path;
}

TEST(ExitStatus, WindowsStatusCodesShowInHexadecimalAndTheSystemsOwnWithWords) {
    const std::pair<std::uint32_t, std::string> rows[] = {
        {0, "0"},
        {8, "8"},
        {0xBFFFFFFF, "3221225471"},
        {0xC0000000, "0xC0000000"},
        {0xC0000005, "0xC0000005 (an access violation)"},
        {0xC000001D, "0xC000001D (an illegal instruction)"},
        {0xC00000FD, "0xC00000FD (a stack overflow)"},
        {0xC0000135, "0xC0000135 (a DLL that it needs was not found)"},
        {0xC0000139, "0xC0000139 (an entry point that it needs was not found in a DLL)"},
        {0xC000007B, "0xC000007B (not a valid program for this system)"},
        {0xC0000142, "0xC0000142 (a DLL that it needs failed to start)"},
        {0xC0000409, "0xC0000409 (a stack buffer overrun)"},
        {0xC000013A, "0xC000013A (ended by Ctrl+C)"},
        {0xC0000136, "0xC0000136"},
        {0xFFFFFFFF, "0xFFFFFFFF"},
    };
    for (const auto& [status, shown] : rows) EXPECT_EQ(describe_exit_status(status), shown);
}
