// Names and arguments of a download job.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "download_job.hpp"
#include "platform.hpp"
#include "sha256.hpp"

namespace {

TEST(DownloaderPath, IsAbsoluteUnlessTheSystemWouldRefuseIt) {
    EXPECT_EQ(make_downloader_path("/w", "wget", 4095), "/w/wget");
    // "/", the folder's name, "/wget": 4095 bytes, and then one more.
    const std::string longest = std::string("/").append(4089, 'd');
    EXPECT_EQ(make_downloader_path(longest, "wget", 4095), longest + "/wget");
    EXPECT_EQ(make_downloader_path(longest + "d", "wget", 4095), "./wget");
}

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
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"http://h/a", ""},
        {"", ""},
        {"a-b", ""},
        {"-e", "the URL begins with \"-\""},
        {"--execute=x", "the URL begins with \"-\""},
        {std::string("http://h/a\0b", 12), "the URL holds a NUL character"},
    };
    for (const auto& [url, reason] : rows) EXPECT_EQ(check_url(url), reason) << url;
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
    // Two URLs whose 32-bit FNV-1a hashes are equal, which an earlier record
    // of outputs took for one: their digests tell them apart.
    EXPECT_EQ(claim_output(claims, "report.pdf", "http://host557538.example/report.pdf", 9), 0u);
    EXPECT_EQ(claim_output(claims, "report.pdf", "http://host696006.example/report.pdf", 10), 9u);
    // Signed URLs, told apart by their last byte, and names that differ only there.
    const std::string query = "?X-Amz-Signature=" + std::string(2000, 'f');
    EXPECT_EQ(claim_output(claims, "p.bin" + query + "0", "http://h/p.bin" + query + "0", 11), 0u);
    EXPECT_EQ(claim_output(claims, "p.bin" + query + "1", "http://h/p.bin" + query + "1", 12), 0u);
    EXPECT_EQ(claim_output(claims, "p.bin" + query + "0", "http://h/p.bin" + query + "0", 13), 0u);
    EXPECT_EQ(claim_output(claims, "p.bin" + query + "0", "http://g/p.bin" + query + "0", 14), 11u);
    EXPECT_EQ(claim_output(claims, "p.bin" + query + "1", "http://h/p.bin" + query + "0", 15), 12u);
}

TEST(ClaimOutput, ANameThatDiffersByCaseAloneIsAnothersWhereTheDiskTakesThemForOne) {
    struct row {
        std::string second;  // the name of a second URL, after "Report.bin"
        bool one_file;       // what the disk says
        bool asked;          // whether it is asked
        bool refused;
    };
    // Where keys ignore case (Windows), the disk is never asked: names that
    // differ by case are one.
    const bool folds = platform::windows_name_rules;
    for (const row& r : {
             row{"report.bin", true, !folds, true},
             row{"REPORT.BIN", false, !folds, folds},
             row{"other.bin", true, false, false},
             row{"Report.bin", false, false, true},
         }) {
        output_claims claims;
        ASSERT_EQ(claim_output(claims, "Report.bin", "http://h/a/Report.bin", 1), 0u);
        bool asked = false;
        const auto one_file = [&] {
            asked = true;
            return r.one_file;
        };
        EXPECT_EQ(claim_output(claims, r.second, "http://h/b/" + r.second, 2, one_file), r.refused ? 1u : 0u)
            << r.second;
        EXPECT_EQ(asked, r.asked) << r.second;
    }
    // Two names that were let in as two (a disk that keeps case) stay two; a
    // third spelling meets the first line.
    output_claims claims;
    ASSERT_EQ(claim_output(claims, "a.bin", "http://h/1/a.bin", 1), 0u);
    ASSERT_EQ(claim_output(claims, "A.bin", "http://h/2/A.bin", 2, [] { return false; }), folds ? 1u : 0u);
    EXPECT_EQ(claim_output(claims, "A.BIN", "http://h/3/A.BIN", 3, [] { return true; }), 1u);
    EXPECT_EQ(claim_output(claims, "A.bin", "http://h/2/A.bin", 4, [] { return true; }), folds ? 1u : 0u);
}

TEST(ClaimOutput, SpelledOtherwiseWhereTheDiskKnowsTheFileByAnotherSpelling) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("fetchlist-spelled-" + std::to_string(std::random_device{}()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    std::ofstream(dir / "Report.bin") << "r";
    const std::string folder = dir.string();
    // Here a disk that compares names without case is a Windows one.
    const bool folds = platform::windows_name_rules;
    EXPECT_EQ(spelled_otherwise(folder, "Report.bin"), folds);
    EXPECT_EQ(spelled_otherwise(folder, "report.bin"), folds);
    EXPECT_FALSE(spelled_otherwise(folder, "missing.bin"));
    // Another file whose name is the other case's is no other spelling.
    std::ofstream(dir / "rEPORT.BIN") << "R";
    EXPECT_EQ(spelled_otherwise(folder, "Report.bin"), folds);
    std::filesystem::remove_all(dir);
}

TEST(ClaimOutput, UpperCaseIsUnicodesWhateverTheLocale) {
    // In the C locale too, whose lists are read as UTF-8; as Unicode upper-cases,
    // which a disk's own table follows, and not as a locale does (tr_TR).
    EXPECT_EQ(platform::upper_case_name("Report.bin"), "REPORT.BIN");
    EXPECT_EQ(platform::upper_case_name("\xC3\xA9t\xC3\xA9.csv"), "\xC3\x89T\xC3\x89.CSV");
    // Another spelling of the same name, to ask the disk with.
    EXPECT_EQ(platform::other_case_name("Report.bin"), "REPORT.BIN");
    EXPECT_EQ(platform::other_case_name("REPORT.BIN"), "report.bin");
    EXPECT_EQ(platform::other_case_name("\xC3\x89\xC3\x80"), "\xC3\xA9\xC3\xA0");
    EXPECT_EQ(platform::other_case_name("2024.7z"), "2024.7Z");
    EXPECT_EQ(platform::other_case_name("2024"), "2024");
    if (platform::windows_name_rules) return;
    EXPECT_EQ(platform::upper_case_name("fil\xC4\xB1"), "FILI");  // dotless i
    EXPECT_EQ(platform::upper_case_name("F\xC4\xB0LE"), "FILE");  // dotted I, whose lower case is i
    // Bytes that are no character stay.
    EXPECT_EQ(platform::upper_case_name(std::string("a\xFF") + "b"), std::string("A\xFF") + "B");
}

TEST(OutputKey, DropsTheTrailingDotsAndBlanksOfTheName) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Data.csv", "Data.csv"},
        {"Data.csv.", "Data.csv"},
        {"a. . ", "a"},
        {"...", ""},
        {" ", ""},
        {"", ""},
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

std::string hex(const sha256_digest& digest) {
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) text.append({digits[byte >> 4], digits[byte & 0xF]});
    return text;
}

TEST(Sha256, GivesTheStandardDigests) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        // FIPS 180-2's examples, and the empty text.
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmn"
         "hijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // Around the lengths where the padding takes a block of its own (56) and a
        // block fills (64), once and twice over; bytes above 0x7F.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'b'), "a5fc6e203a4c2b657d0d153885932414b2ffc6a93f0f8bf8b3183315e5a7212c"},
        {std::string(57, 'c'), "326c85a983ee9368f281691037a159c35cda003b9dea6747e15451ad0fd615cf"},
        {std::string(63, 'd'), "dc2d0f189f1235f03b67783d486a08996f90ef96382cbed29793efb35cd04033"},
        {std::string(64, 'e'), "add5b41fc5a881fc87ef4640581ed5ff7fe5eab39640b3a3e6e8b90f0aa71730"},
        {std::string(65, 'f'), "924e88814358303e7f86e271d279596bde0434361eb18209dff3b37f0e4f7477"},
        {std::string(119, 'g'), "0a328f9ec59a187e9f6e64d8828fd2804b861256f81528823e34fb6eb6aa7107"},
        {std::string(120, 'h'), "4ceb5de32e9528f8f74e318b99d71b4e42eeed7e78b5e0323d1f5ce20a5625c6"},
        {std::string(128, 'i'), "84322ac926960763de9d305433bafb81783cdcc417627383a4ceb2df00498f33"},
        {std::string(56, '\xFF'), "528ff50ab05e77bbbd224a9ec86165dbb6824a9a9efb544be0a1d57d5b416457"},
        {std::string("\x80\0\xFE", 3), "1b4f78c9b730a67c682ed288a07775a6853b930ee6ad4890ede74e268af08e2b"},
    };
    for (const auto& [text, digest] : rows) EXPECT_EQ(hex(sha256(text)), digest) << text.size() << " bytes";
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
        {std::string("a\0z", 3), "holds the control character \\x00"},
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
        EXPECT_TRUE(problem.starts_with("the file name '")) << name << ": " << problem;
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

TEST(MissingInterpreter, IsWhatTheFirstLineNamesOrElseTheLoader) {
    const std::vector<std::pair<std::string, std::string>> named = {
        {"#!/bin/sh\r\necho\r\n", "/bin/sh\r"},
        {"#! /usr/bin/python3 -u\n", "/usr/bin/python3"},
        {"#!\t/opt/x\targ", "/opt/x"},
        {std::string("#!/a\0b", 6), "/a"},
        {"\x7f"
         "ELF\x02\x01",
         ""},
        {"#!\n", ""},
        {"", ""},
    };
    for (const auto& [start, interpreter] : named) EXPECT_EQ(interpreter_named(start), interpreter) << start;

    EXPECT_EQ(describe_missing_interpreter("/bin/sh\r", false),
              "the interpreter '/bin/sh\\r' that its first line names is missing");
    EXPECT_EQ(describe_missing_interpreter("/bin/\x1b[2Jsh", false),
              "the interpreter '/bin/\\x1b[2Jsh' that its first line names is missing");
    // A script, or a program, whose own interpreter or loader is missing.
    EXPECT_EQ(
        describe_missing_interpreter("/usr/local/bin/tool", true),
        "the interpreter '/usr/local/bin/tool' that its first line names is there, but what it needs to "
        "run is missing");
    EXPECT_EQ(describe_missing_interpreter("", false), "the program, or what it needs to run, is missing");
}

TEST(ExitStatus, WindowsStatusCodesShowInHexadecimalAndTheSystemsOwnWithWords) {
    const std::pair<std::uint32_t, std::string> rows[] = {
        {0, "0"},
        {8, "8"},
        {0x7FFFFFFF, "2147483647"},
        {0x80000000, "0x80000000"},
        {0x80000003, "0x80000003 (a breakpoint)"},
        {0xBFFFFFFF, "0xBFFFFFFF"},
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
