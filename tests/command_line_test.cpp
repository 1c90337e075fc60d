// The command line that starts the downloader on Windows, checked against the
// C runtime's documented splitting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "windows_command_line.hpp"
#include "windows_split.hpp"

namespace {

using strings = std::vector<std::string>;

TEST(WindowsCommandLine, TheReferenceSplitterReadsTheRuntimesDocumentedExamples) {
    const std::vector<std::pair<std::string, strings>> examples = {
        {R"("a b c" d e)", {"a b c", "d", "e"}},
        {R"("ab\"c" "\\" d)", {R"(ab"c)", R"(\)", "d"}},
        {R"(a\\\b d"e f"g h)", {R"(a\\\b)", "de fg", "h"}},
        {R"(a\\\"b c d)", {R"(a\"b)", "c", "d"}},
        {R"(a\\\\"b c" d e)", {R"(a\\b c)", "d", "e"}},
        {R"(a"b"" c d)", {R"(ab" c d)"}},
    };
    for (const auto& [line, args] : examples) {
        strings expected = {R"(C:\my dir\p.exe)"};
        expected.insert(expected.end(), args.begin(), args.end());
        EXPECT_EQ(test::split_windows_command_line(R"("C:\my dir\p.exe" )" + line), expected) << line;
    }
    // The program's name knows no escapes.
    EXPECT_EQ(test::split_windows_command_line(R"(C:\a\"b c\" d)"), (strings{R"(C:\a\b c\)", "d"}));
}

TEST(WindowsCommandLine, SplitsBackIntoTheProgramAndEachArgument) {
    const strings awkward = {
        "http://h/a", "",        " ",           "a b",         "a\tb",
        "\"",         "\"\"",    "a\"b",        "\\",          "\\\\",
        "a\\",        "a b\\",   "a\\\"b",      "\\\"",        "a\\\\\"b c",
        "C:\\dir\\",  "\"a b\"", "%PATH%^&|<>", "caf\xC3\xA9", "--output-document=l/",
    };
    for (const std::string& program : {std::string("w.exe"), std::string("C:\\my dir\\wget.exe")}) {
        for (const std::string& arg : awkward) {
            const strings args = {"--continue", arg, arg + " " + arg, "--tries=0"};
            strings expected = {program};
            expected.insert(expected.end(), args.begin(), args.end());
            EXPECT_EQ(test::split_windows_command_line(make_windows_command_line(program, args)), expected)
                << make_windows_command_line(program, args);
        }
    }
}

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    // Every quote and doubled backslash counts against the command line's 32,767 characters.
    EXPECT_EQ(make_windows_command_line("w.exe", {"--continue", "http://h/a\\b", "C:\\dir\\", "", "a b\\"}),
              R"("w.exe" --continue http://h/a\b C:\dir\ "" "a b\\")");
}

TEST(WindowsCommandLine, HelpSwitches) {
    for (const char* arg : {"/?", "/h", "/H", "/help", "/HELP", "/Help"})
        EXPECT_TRUE(is_windows_help_switch(arg)) << arg;
    for (const char* arg : {"", "/", "?", "/??", "/hel", "/helps", "-?", "/x", "./?", "help"})
        EXPECT_FALSE(is_windows_help_switch(arg)) << arg;
}

}  // namespace
