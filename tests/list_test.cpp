// The list format: trimming and splitting a line, strict UTF-8, the line reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "download_list.hpp"
#include "platform.hpp"
#include "utf8.hpp"

namespace {

std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// A list file holding `content`, under a name of its own: the tests run side
// by side, and in more than one build at once.
std::filesystem::path list_path(const std::string& content) {
    std::random_device random;
    const auto tag = (std::uint64_t{random()} << 32) | random();
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("fetchlist-" + std::to_string(tag) + ".txt");
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

const std::vector<char32_t> white_space = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,
                                           0x1F,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002,
                                           0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                                           0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

TEST(ParseLine, TrimsEveryWhiteSpaceCharacterAtBothEnds) {
    for (const char32_t c : white_space) {
        const std::string ws = utf8(c);
        const std::string inner = c == '\t' ? " " : ws;  // white space inside a field stays
        const download_entry entry = parse_line(ws + ws + "A" + inner + "B\tC" + ws + ws);
        EXPECT_EQ(entry.id, "A" + inner + "B") << std::hex << static_cast<std::uint32_t>(c);
        EXPECT_EQ(entry.urlStr, "C") << std::hex << static_cast<std::uint32_t>(c);
    }
}

TEST(ParseLine, TrimsNoOtherCharacter) {
    // Every other character, among them the zero-width space and the byte-order
    // mark, and characters whose encodings resemble those of white space.
    std::size_t trimmed = 0;
    for (char32_t c = 1; c < 0x110000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string text = utf8(c) + "x" + utf8(c);
        if (parse_line(text).id == text) continue;
        ++trimmed;
        EXPECT_NE(std::find(white_space.begin(), white_space.end(), c), white_space.end())
            << std::hex << static_cast<std::uint32_t>(c);
    }
    EXPECT_EQ(trimmed, white_space.size());
}

TEST(ParseLine, FieldLayouts) {
    struct row {
        std::string line, id, url;
    };
    const std::vector<row> rows = {
        {"", "", ""},
        {" \t\r\n", "", ""},
        {"A\tB\tC", "A", "C"},
        {"A\t\tB", "A", "B"},
        {"A\tB\t", "A", "B"},
        {"\tB", "B", "B"},
        {"\t\tA\t\t", "A", "A"},
        {"A", "A", "A"},
        {"two words\thttp://h/a b.pdf", "two words", "http://h/a b.pdf"},
        {"A\t \tB", "A", "B"},
        {"A\t\t\t\tB\r\n", "A", "B"},
        {"A \t B", "A ", " B"},
        {"\xEF\xBB\xBF"
         "A\tu",
         "\xEF\xBB\xBF"
         "A",
         "u"},
        {"\xEF\xBB\xBF"
         "u",
         "\xEF\xBB\xBF"
         "u",
         "\xEF\xBB\xBF"
         "u"},
        {std::string("A\0B\tu\0v", 7), std::string("A\0B", 3), std::string("u\0v", 3)},
    };
    for (const row& r : rows) {
        const download_entry entry = parse_line(r.line);
        EXPECT_EQ(entry.id, r.id) << r.line;
        EXPECT_EQ(entry.urlStr, r.url) << r.line;
    }
}

TEST(ParseLine, BlanksWhereATabWasMeant) {
    EXPECT_TRUE(parse_line("a http://h/x").one_field);
    EXPECT_TRUE(parse_line(" \ta b ").one_field);
    EXPECT_FALSE(parse_line("a\thttp://h/x").one_field);
    EXPECT_FALSE(parse_line("a\t\tb").one_field);
    for (const char* text : {"a http://h/x", "a    https://h/x", "B02 2024 figures git+ssh://h/x",
                             "x y.z-1://", "a http://h/x b ftp://h/y"})
        EXPECT_TRUE(blanks_for_a_tab(text)) << text;
    for (const char* text : {"", "http://h/x", "a b", "a ://h", "a 1http://h", "a http:/h", "a-http://h",
                             "a\xC2\xA0http://h", "ahttp://h/x y"})
        EXPECT_FALSE(blanks_for_a_tab(text)) << text;
}

TEST(ParseLine, BytesThatAreNotUtf8AreNeitherTrimmedNorDropped) {
    EXPECT_EQ(parse_line("\xC2").id, "\xC2");
    EXPECT_EQ(parse_line("\x85 a \xA0").id, "\x85 a \xA0");
    EXPECT_EQ(parse_line("a\xE2\x80").id, "a\xE2\x80");
}

TEST(Utf8, StrictValidation) {
    struct row {
        std::string text;
        bool valid;
    };
    const std::vector<row> rows = {
        {"", true},
        {"plain ascii, longer than eight bytes", true},
        {std::string("nul\0inside", 10), true},
        {"caf\xC3\xA9", true},
        {"\xE2\x82\xAC and \xF0\x9F\x98\x80", true},
        {"\xEF\xBB\xBF", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"\x80", false},
        {"abcdefgh\xC3", false},
        {"\xC0\xAF", false},
        {"\xC1\xBF", false},
        {"\xE0\x80\xAF", false},
        {"\xED\xA0\x80", false},
        {"\xF0\x80\x80\xAF", false},
        {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false},
        {"\xFF", false},
        {"\xC3(", false},
        {"\xE2\x82", false},
        // Bytes beyond ASCII on either side of each 4, 8 and 16 bytes of ASCII.
        {std::string(5, 'a') + "\x80", false},
        {std::string(4, 'a') + "\xE2\x82\xAC", true},
        {std::string(11, 'a'), true},
        {std::string(12, 'a') + "\xC3\xA9" + "abc", true},
        {std::string(7, 'a') + "\xFF", false},
        {std::string(8, 'a') + "\x80" + std::string(8, 'a'), false},
        {std::string(15, 'a') + "\xC3\xA9", true},
        {std::string(16, 'a') + "\xC3\xA9" + std::string(16, 'a'), true},
        {std::string(17, 'a') + "\xED\xBF\xBF", false},
        {std::string(23, 'a') + "\xF0\x9F\x98\x80" + std::string(9, 'a'), true},
        {std::string(24, 'a') + "\xE2\x82", false},
        {std::string(31, 'a') + "\xC3" + std::string(31, 'a'), false},
    };
    for (const row& r : rows) {
        EXPECT_EQ(is_valid_utf8(r.text), r.valid) << testing::PrintToString(r.text);
        // The same in two pieces split anywhere, and one byte at a time.
        for (std::size_t split = 0; split <= r.text.size(); ++split) {
            utf8_checker checker;
            checker.add(std::string_view(r.text).substr(0, split));
            checker.add(std::string_view(r.text).substr(split));
            EXPECT_EQ(checker.end(), r.valid) << testing::PrintToString(r.text) << " split at " << split;
            // Of valid text, whether it holds a character of more than one byte.
            EXPECT_TRUE(!r.valid || checker.multibyte() == beyond_ascii(r.text))
                << testing::PrintToString(r.text);
        }
        utf8_checker bytes;
        for (const char c : r.text) bytes.add(std::string_view(&c, 1));
        EXPECT_EQ(bytes.end(), r.valid) << testing::PrintToString(r.text);
    }
    // A character does not run on across the end of a text, and once text is
    // not UTF-8 nothing after it makes it so.
    utf8_checker checker;
    EXPECT_TRUE(checker.add("caf\xC3"));
    EXPECT_FALSE(checker.end());
    EXPECT_FALSE(checker.add("\xA9"));
    EXPECT_FALSE(checker.end());
    EXPECT_FALSE(checker.valid());
}

TEST(Utf8, ACutEndsBeforeACharacterNeverInsideOne) {
    struct row {
        std::string_view text;
        std::size_t most;
        std::size_t size;
    };
    // "a", then € (three bytes), then 😀 (four).
    constexpr std::string_view text = "a\xE2\x82\xAC\xF0\x9F\x98\x80";
    for (const row& r : {row{text, 0, 0}, row{text, 1, 1}, row{text, 2, 1}, row{text, 3, 1}, row{text, 4, 4},
                         row{text, 7, 4}, row{text, 8, 8}, row{text, 100, 8}, row{"abc", 2, 2}})
        EXPECT_EQ(utf8_cut(r.text, r.most), r.size)
            << testing::PrintToString(std::string(r.text)) << " " << r.most;
}

TEST(EscapeControls, ControlCharactersAreWrittenOutAndNothingElse) {
    struct row {
        std::string text;
        std::string shown;
    };
    const std::vector<row> rows = {
        {"", ""},
        {"plain text, tabs\tstay", "plain text, tabs\tstay"},
        {"\x1B]0;PWNED\x07\x1B[2J\x1B[31mX", "\\x1b]0;PWNED\\x07\\x1b[2J\\x1b[31mX"},
        {std::string("\0\x01\x08\x0A\x0D\x1F ", 7), "\\x00\\x01\\x08\\x0a\\x0d\\x1f "},
        {"a\x7F"
         "b",
         "a\\x7fb"},
        {utf8(0x80) + utf8(0x9B) + "[2J" + utf8(0x9F), "\\u0080\\u009b[2J\\u009f"},
        // Letters whose UTF-8 bytes fall where C1 characters would as single bytes.
        {utf8(0xA0) + utf8(0xC2) + utf8(0x100) + "\xE6\x97\xA5\xE6\x9C\xAC" + utf8(0x1F600),
         utf8(0xA0) + utf8(0xC2) + utf8(0x100) + "\xE6\x97\xA5\xE6\x9C\xAC" + utf8(0x1F600)},
        {"\\x1b stays", "\\x1b stays"},
        // Bytes that are not UTF-8 are no code point and stay as they are.
        {"\xC2\x1B\x9B\xFF", "\xC2\\x1b\x9B\xFF"},
    };
    for (const row& r : rows) EXPECT_EQ(escape_controls(r.text), r.shown) << testing::PrintToString(r.text);
}

// A file open for reading that holds `content`.
list_file file_holding(const std::string& content) {
    list_file file(std::tmpfile());
    std::fwrite(content.data(), 1, content.size(), file.get());
    std::rewind(file.get());
    return file;
}

std::vector<std::string> read_lines(const std::string& content,
                                    std::size_t buffer_size = std::size_t{64} * 1024,
                                    std::size_t most = longest_line) {
    const list_file file = file_holding(content);
    line_reader reader(file.get(), buffer_size, most);
    std::vector<std::string> result;
    for (std::string line; reader.next(line);) result.push_back(line);
    return result;
}

using lines_t = std::vector<std::string>;

TEST(LineReader, LineEnds) {
    struct row {
        std::string content;
        lines_t expected;
    };
    const std::vector<row> rows = {
        {"", {}},
        {"\n", {""}},
        {"\r", {""}},
        {"\r\n", {""}},
        {"a", {"a"}},
        {"a\nb\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"a\rb\rc", {"a", "b", "c"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"\n\n", {"", ""}},
        {"\r\r\n\n", {"", "", ""}},
        {"a\n\r\nb\r\r", {"a", "", "b", ""}},
        {"\xEF\xBB\xBF"
         "a\n",
         {"\xEF\xBB\xBF"
          "a"}},
        {std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
    };
    // Small buffers put every line end, and every CR LF, on a buffer boundary.
    for (const std::size_t buffer_size : {1u, 2u, 3u, 65536u}) {
        for (const row& r : rows)
            EXPECT_EQ(read_lines(r.content, buffer_size), r.expected)
                << testing::PrintToString(r.content) << " buffer " << buffer_size;
    }
}

// A list that grows after its end ended its last line, which the run has
// taken: a line end that the added part begins with is that line's own.
TEST(LineReader, AFileThatGrowsAfterItsEndEndedALineGoesOnWithTheNextLine) {
    struct row {
        std::string added;
        lines_t expected;  // after the first line
    };
    const std::vector<row> rows = {
        {"\nb\n", {"b"}}, {"\r\nb\n", {"b"}}, {"\rb\n", {"b"}}, {"\n\nb", {"", "b"}}, {"\r\rb", {"", "b"}},
        {"b\n", {"b"}},  // text that goes on with no line end before it is a line of its own, as read
        {"", {}},
    };
    for (const row& r : rows) {
        const std::filesystem::path path = list_path("a");
        std::FILE* file = std::fopen(path.string().c_str(), "rb");
        ASSERT_NE(file, nullptr);
        line_reader reader(file, 2);
        std::string line;
        ASSERT_TRUE(reader.next(line));
        EXPECT_EQ(line, "a");
        {
            std::ofstream added(path, std::ios::binary | std::ios::app);
            added << r.added;
        }
        lines_t rest;
        while (reader.next(line)) rest.push_back(line);
        EXPECT_EQ(rest, r.expected) << testing::PrintToString(r.added);
        std::fclose(file);
        std::filesystem::remove(path);
    }
}

TEST(LineReader, LinesAcrossTheBufferAndLongerThanIt) {
    // Line ends that fall on and around the reader's 64 KiB boundary, a CR LF split by it,
    // and a line many times the buffer's size.
    for (const std::size_t first : {65534u, 65535u, 65536u, 65537u}) {
        const std::string a(first, 'a');
        const std::string b(200000, 'b');
        EXPECT_EQ(read_lines(a + "\r\n" + b + "\rc\n"), (lines_t{a, b, "c"})) << first;
    }
    lines_t many;
    std::string content;
    for (int i = 0; i < 30000; ++i) {
        many.push_back(std::to_string(i));
        content += many.back() + (i % 3 == 0 ? "\r" : i % 3 == 1 ? "\n" : "\r\n");
    }
    EXPECT_EQ(read_lines(content), many);
}

TEST(LineReader, ALineLongerThanTheMostIsRefusedWhereverItEnds) {
    // Lines held in the buffer and lines that run across it, with and without a line end.
    const std::string at_most(10, 'a');
    for (const std::size_t buffer_size : {3u, 8u, 65536u}) {
        for (const std::string end : {"", "\n", "\r\n"}) {
            EXPECT_EQ(read_lines("x\n" + at_most + end, buffer_size, 10), (lines_t{"x", at_most}))
                << buffer_size;
            EXPECT_THROW(read_lines("x\n" + at_most + "b" + end, buffer_size, 10), line_too_long)
                << buffer_size;
        }
    }
}

TEST(LineReader, ALineComesInPiecesThatTheBufferHolds) {
    const std::string long_line(20, 'x');
    for (const std::size_t buffer_size : {1u, 3u, 8u, 65536u}) {
        const list_file file = file_holding("ab\n" + long_line + "\r\ny");
        line_reader reader(file.get(), buffer_size);
        lines_t lines = {""};
        std::string_view piece;
        bool line_ends = false;
        while (reader.next_piece(piece, line_ends)) {
            EXPECT_LE(piece.size(), buffer_size);
            lines.back().append(piece);
            if (line_ends) lines.emplace_back();
        }
        EXPECT_EQ(lines, (lines_t{"ab", long_line, "y", ""})) << buffer_size;

        // Of a line that is too long, no more than the most is given.
        const list_file too_long = file_holding("ab\n" + long_line + "\n");
        line_reader limited(too_long.get(), buffer_size, long_line.size() - 1);
        std::size_t given = 0;
        const auto read_all = [&] {
            while (limited.next_piece(piece, line_ends)) given = line_ends ? 0 : given + piece.size();
        };
        EXPECT_THROW(read_all(), line_too_long) << buffer_size;
        EXPECT_LT(given, long_line.size()) << buffer_size;
    }
}

TEST(DownloadList, DecodesEachLineAndNamesTheOneThatDoesNot) {
    const std::filesystem::path path =
        list_path("A\thttp://h/caf\xC3\xA9\r\n\nB\thttp://h/\xFF\nC\thttp://h/c\n");
    download_list list(path.string(), {"UTF-8", true});
    std::filesystem::remove(path);
    download_entry entry;
    ASSERT_TRUE(list.next(entry));
    EXPECT_EQ(entry.urlStr, "http://h/caf\xC3\xA9");
    EXPECT_EQ(entry.line, 1u);
    ASSERT_TRUE(list.next(entry));
    EXPECT_EQ(entry.id, "");
    EXPECT_EQ(entry.line, 2u);
    try {
        list.next(entry);
        FAIL() << "line 3 decoded";
    } catch (const line_error& e) {
        EXPECT_EQ(e.line, 3u);
        EXPECT_STREQ(e.what(), "line 3 does not decode as UTF-8");
    }
}

}  // namespace

TEST(DownloadList, TheFirstLineOfARunsOutputIsNoEntry) {
    // Only the banner alone on its line, after trimming, is a log's.
    const std::filesystem::path path = list_path(
        "Download tool start: x\nDownload tool start:\tX\ndownload tool start:\n \t Download tool start: "
        "\r\n");
    download_list list(path.string(), {"UTF-8", true});
    std::filesystem::remove(path);
    download_entry entry;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(list.next(entry)) << i;
    const std::filesystem::path marked = list_path(std::string("\xEF\xBB\xBF") + "Download tool start:\n");
    download_list log(marked.string(), {"UTF-8", true});
    std::filesystem::remove(marked);
    EXPECT_THROW(log.next(entry), line_error) << "a log that begins with a byte-order mark";
    try {
        list.next(entry);
        FAIL() << "the banner was read as an entry";
    } catch (const line_error& e) {
        EXPECT_EQ(e.line, 4u);
        EXPECT_STREQ(e.what(),
                     "line 4 is \"Download tool start:\": the file is a log of fetchlist, not a list");
    }
}

TEST(DownloadList, ALogIsKnownByItsFirstLines) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    const auto utf16 = [](const std::string& text, bool little) {
        std::string wide = little ? "\xFF\xFE" : "\xFE\xFF";
        for (const char c : text) wide += little ? std::string{c, '\0'} : std::string{'\0', c};
        return wide;
    };
    using kind = log_kind;
    const std::string typescript =
        "Script started on 2027-01-01 12:00:00+00:00 [COMMAND=\"fetchlist\" TERM=\"xterm\" "
        "TTY=\"/dev/pts/0\"]\n";
    const struct {
        std::string start;
        bool whole_file;
        log_kind log;
        std::size_t line;  // where a log is known
    } rows[] = {
        // The banner: a run's standard output, or both streams.
        {"Download tool start:\nA start ...\n", false, kind::output, 1},
        {"Download tool start:\r\n", true, kind::output, 1},
        {"Download tool start:\r", true, kind::output, 1},
        {"Download tool start:", true, kind::output, 1},  // a log whose line end has not come yet
        {"Download tool start:", false, kind::none, 0},   // the line may go on
        {"  Download tool start:\t\nX", false, kind::output, 1},
        {"Download tool start: x\n", false, kind::none, 0},
        {"A\thttp://h/a\nDownload tool start:\n", false, kind::none, 0},  // a log after a list
        {"\nDownload tool start:\n", false, kind::none, 0},
        {std::string(bom) + "Download tool start:\r\n", false, kind::output,
         1},  // as PowerShell 5.1 writes UTF-8
        {std::string(bom) + "A\tDownload tool start:\n", false, kind::none, 0},
        {utf16("Download tool start:\r\nA start ...", true), false, kind::output, 1},
        {utf16("Download tool start:\n", false), false, kind::output, 1},
        {utf16("Download tool stop:\n", true), false, kind::none, 0},
        {utf16("Download tool start:", true), false, kind::none, 0},
        // A character beyond ASCII goes on with the line.
        {utf16("Download tool start:", true) + std::string("\xE9\0", 2), true, kind::none, 0},
        // A run's standard error, which begins with fetchlist's lines or with wget's.
        {"fetchlist: no list given: reading 'l.txt', the first name\n", false, kind::errors, 1},
        {"fetchlist: no list given: reading 'l.txt', the first name", false, kind::none, 0},  // it may go on
        {"fetchlist: line 1 (A): the downloader exited with status 4\n", true, kind::errors, 1},
        {" fetchlist: warning: ...\n", false, kind::errors, 1},
        {std::string(bom) + "fetchlist: cannot open\n", false, kind::errors, 1},
        {utf16("fetchlist: no list given\r\n", true), false, kind::errors, 1},
        {utf16("fetchlist: no list given\r\n", false), false, kind::errors, 1},
        {"fetchlist:no blank\n", false, kind::none, 0},
        {"fetchlist\thttp://h/fetchlist: x\n", false, kind::none, 0},
        // A line that holds a tab is a list's, whatever it begins with.
        {"fetchlist: source\thttp://h/a\n", true, kind::none, 0},
        {"--2027-01-01 12:00:00--  a\thttp://h/a\n", true, kind::none, 0},
        {"2027-01-01 12:00:00 URL:snapshot\thttp://h/a\n", true, kind::none, 0},
        {"Script started on Monday\thttp://h/a\n", true, kind::none, 0},
        // As PowerShell 5.1 writes a program's standard error, in UTF-16.
        {utf16("fetchlist.exe : fetchlist: no list given: reading 'l.txt'\r\nAt line:1 char:1\r\n", true),
         false, kind::errors, 1},
        {utf16("fetchlist : --2027-01-01 12:00:00--  http://h/a\r\nAt line:1 char:1\r\n", true), false,
         kind::wget, 1},
        {"a : b\nc\n", true, kind::none, 0},
        // A character beyond ASCII keeps the UTF-16 line as it is.
        {utf16("fetchlist: reading 'caf", true) + std::string("\xE9\0", 2) + utf16("'\r\n", true).substr(2),
         false, kind::errors, 1},
        {"--2027-01-01 12:00:00--  http://h/a\nConnecting to h", false, kind::wget, 1},
        {"2027-01-01 12:00:00 URL:http://h/a [5/5] -> \"l/a\" [1]\n", false, kind::wget, 1},
        {utf16("--2027-01-01 12:00:00--  http://h/a\r\n", true), false, kind::wget, 1},
        {std::string(bom) + "2027-01-01 12:00:00 URL:http://h/a [5/5] -> \"l/a\" [1]\n", false, kind::wget,
         1},
        {"--2027-01-01 12:00:00-- http://h/a\n", false, kind::none, 0},  // one blank, not two
        {"--2027-1-01 12:00:00--  http://h/a\n", false, kind::none, 0},
        {"2027-01-01 12:00:00\thttp://h/a\n", false, kind::none, 0},  // an identifier that is a time
        {"2027-01-01 12:00:00 http://h/a\n", false, kind::none, 0},
        {"2027-01-01 12:00", true, kind::none, 0},
        // wget's first line is not always one of a download: the log is known by
        // the first that is, or by fetchlist's, before any line of a list.
        {"htps://h/a: Unsupported scheme \xE2\x80\x98htps\xE2\x80\x99.\nfetchlist: line 1 (a): the "
         "downloader exited "
         "with status 1\n",
         false, kind::errors, 2},
        {"Warning: wildcards not supported in HTTP.\r\n--2027-01-01 12:00:00--  http://h/a*\r\n", false,
         kind::wget, 2},
        {"http://h/missing:\n2027-01-01 12:00:00 ERROR 404: Not Found.\n\nfetchlist: line 1 (a): ...\n",
         false, kind::errors, 4},
        // With verbose = off and show_progress = on in wget's startup file, its progress comes first;
        // what a continued download skips shows as ",".
        {"     0K .......... .......... .......... .......... ..........  1%  100M 0s\n", false, kind::wget,
         1},
        {"     0K ,,,,,,,,,, ,,,,,,,,,, .......... .......... ..........  1%  100M 0s\n", false, kind::wget,
         1},
        {"4K video\nhttp://h/a\n", true, kind::none, 0},
        {"http://h/a\nhttp://h/b\n", true, kind::none, 0},  // a list of URLs alone
        {"A\thttp://h/a\nfetchlist: line 1 (A): the downloader exited with status 4\n", false, kind::none, 0},
        {"http://h/a\nB\thttp://h/b\n--2027-01-01 12:00:00--  http://h/a\n", true, kind::none, 0},
        {"x\n" + std::string(log_looked_at, 'x') + "\nfetchlist: line 1\n", true, kind::none, 0},
        // script(1)'s record of a session, of a run or of a shell that runs one.
        {typescript + "Download tool start:\r\n", false, kind::typescript, 1},
        {typescript, true, kind::typescript, 1},
        {typescript.substr(0, 40), false, kind::none, 0},
        {utf16(typescript, true), false, kind::typescript, 1},
        {std::string(bom) + typescript, false, kind::typescript, 1},
        {"A\tScript started on 2027\n", false, kind::none, 0},
        {"x\nScript started on 2027\n", false, kind::none, 0},
        // Lists.
        {"", true, kind::none, 0},
        {"A\thttp://h/a\n", true, kind::none, 0},
        {"\n", true, kind::none, 0},
    };
    for (const auto& row : rows) {
        const log_start log = find_log(row.start, row.whole_file);
        EXPECT_EQ(log.kind, row.log) << testing::PrintToString(row.start);
        EXPECT_EQ(log.line, row.line) << testing::PrintToString(row.start);
    }
}

TEST(DownloadList, TheLinesThatARunWroteAreKnownWhenTheyComeBack) {
    using stream = own_lines::stream;
    own_lines own;
    own.add(stream::output, "Download tool start:");
    own.add(stream::output, "");  // blank lines are never kept
    own.add(stream::output, " start ...");
    own.add(stream::output, "A17 finished");
    own.add(stream::error, "fetchlist: no list given: reading 'l.txt'");
    own.add(stream::error, "fetchlist: line 1 (A17): the downloader exited with status 4");
    const struct {
        std::string line;
        bool found;
        stream in;
        bool ends_with;
    } rows[] = {
        {"Download tool start:", true, stream::output, false},
        {"  Download tool start:\t\r", true, stream::output, false},
        {"start ...", true, stream::output, false},
        {"A17 finished", true, stream::output, false},
        {"fetchlist: line 1 (A17): the downloader exited with status 4", true, stream::error, false},
        // A last line without its line end, onto which the first line of a stream came.
        {"A\thttp://h/tiny.binDownload tool start:", true, stream::output, true},
        {"A\thttp://h/afetchlist: no list given: reading 'l.txt'", true, stream::error, true},
        // Only the first line of a stream is looked for at the end of another.
        {"A\thttp://h/A17 finished", false, stream::output, false},
        {"A\thttp://h/finished", false, stream::output, false},
        {"", false, stream::output, false},
        {"Download tool start: x", false, stream::output, false},
        {"ownload tool start:", false, stream::output, false},
        {"A17\thttp://h/a", false, stream::output, false},
        {"B17 finished", false, stream::output, false},  // the same length and end
    };
    for (const auto& row : rows) {
        const own_lines::match match = own.find(row.line);
        EXPECT_EQ(match.found, row.found) << row.line;
        if (!row.found || !match.found) continue;
        EXPECT_EQ(match.in, row.in) << row.line;
        EXPECT_EQ(match.ends_with, row.ends_with) << row.line;
    }
    // Only the first lines of each stream are kept.
    own_lines many;
    for (std::size_t line = 0; line < own_lines::most_kept + 1; ++line)
        many.add(stream::error, "fetchlist: line " + std::to_string(line + 1));
    EXPECT_FALSE(many.keeps(stream::error));
    EXPECT_TRUE(many.keeps(stream::output));
    EXPECT_TRUE(many.find("fetchlist: line " + std::to_string(own_lines::most_kept)).found);
    EXPECT_FALSE(many.find("fetchlist: line " + std::to_string(own_lines::most_kept + 1)).found);
}

TEST(DownloadList, AListStopsAtALineThatTheRunWrote) {
    own_lines own;
    own.add(own_lines::stream::output, "Download tool start:");
    own.add(own_lines::stream::output, "A start ...");
    for (const std::string& text : {std::string("A\thttp://h/a\nA start ...\nB\thttp://h/b\n"),
                                    std::string("A\thttp://h/aDownload tool start:\nB\thttp://h/b\n")}) {
        const std::filesystem::path path = list_path(text);
        download_list list(path.string(), {"UTF-8", true});
        std::filesystem::remove(path);
        list.watch_for(&own);
        download_entry entry;
        const bool joined = text.find("aDownload") != std::string::npos;
        if (!joined) {
            ASSERT_TRUE(list.next(entry));
            EXPECT_EQ(entry.urlStr, "http://h/a");
        }
        try {
            list.next(entry);
            ADD_FAILURE() << "the line was read as an entry: " << text;
        } catch (const line_error& e) {
            EXPECT_EQ(e.line, joined ? 1u : 2u);
            EXPECT_EQ(std::string(e.what()),
                      std::string(joined ? "line 1 ends with" : "line 2 is the same as") +
                          " a line that this run wrote to standard output: the list holds fetchlist's own "
                          "output, which the run would read back as entries without end");
        }
    }
}

TEST(DownloadList, AUrlThatNoProgramCouldBeGivenIsNotKept) {
#ifdef _WIN32
    constexpr std::size_t most = 32766;  // UTF-16 units of a command line, its NUL left out
#else
    constexpr std::size_t most = 131071;  // bytes of one argument, its NUL left out
#endif
    const std::string fits = "http://h/" + std::string(most - 9, 'u');
    const std::string too_long = fits + "u";
    const std::filesystem::path path =
        list_path("A\t" + fits + "\nB\t" + too_long + "\n" + too_long + "\nC\n");
    download_list list(path.string(), {"UTF-8", true});
    std::filesystem::remove(path);
    download_entry entry;
    ASSERT_TRUE(list.next(entry));
    EXPECT_EQ(entry.urlStr, fits);
    EXPECT_FALSE(entry.url_too_long);
    ASSERT_TRUE(list.next(entry));
    EXPECT_EQ(entry.id, "B");
    EXPECT_EQ(entry.urlStr, too_long.substr(0, url_start_kept));  // for messages
    EXPECT_TRUE(entry.url_too_long);
    // A line without tabs is its own identifier, which is kept.
    ASSERT_TRUE(list.next(entry));
    EXPECT_EQ(entry.id, too_long);
    EXPECT_TRUE(entry.url_too_long);
    ASSERT_TRUE(list.next(entry));
    EXPECT_EQ(entry.urlStr, "C");
    EXPECT_FALSE(entry.url_too_long);
}

namespace {

// The entries of a list file, as "ID|URL", until its end.
std::vector<std::string> read_entries(const std::string& content) {
    const std::filesystem::path path = list_path(content);
    download_list list(path.string(), {"UTF-8", true});
    std::filesystem::remove(path);
    std::vector<std::string> entries;
    download_entry entry;
    while (list.next(entry)) entries.push_back(entry.id + "|" + entry.urlStr);
    return entries;
}

}  // namespace

TEST(DownloadList, ACtrlZEndsTheListWhereTextFilesEndSo) {
    using strings = std::vector<std::string>;
    struct row {
        std::string content;
        strings ended;  // where a Ctrl+Z ends the text
    };
    const std::vector<row> rows = {
        {"A\thttp://h/a\r\n\x1A", {"A|http://h/a"}},  // as "copy a.txt+b.txt all.txt" leaves it
        {"A\thttp://h/a\n\x1A\nB\thttp://h/b\n", {"A|http://h/a"}},
        {"A\thttp://h/a\x1A\nB\thttp://h/b\n", {"A|http://h/a"}},
        {"\x1A", {}},
    };
    for (const row& r : rows) {
        if (platform::ctrl_z_ends_text) {
            EXPECT_EQ(read_entries(r.content), r.ended) << testing::PrintToString(r.content);
        } else {
            // Elsewhere it is a character like any other, kept in the entry.
            EXPECT_GT(read_entries(r.content).size(), r.ended.size()) << testing::PrintToString(r.content);
        }
    }
}

TEST(DownloadList, AUtf16ListIsRefusedWithWhatToDo) {
    for (const std::string bom : {"\xFF\xFE", "\xFE\xFF"}) {
        try {
            read_entries(bom + std::string("A\0\t\0h\0\r\0\n\0", 10));
            FAIL() << "a UTF-16 list was read";
        } catch (const line_error&) {
            FAIL() << "refused as one line";
        } catch (const list_error& e) {
            EXPECT_STREQ(e.what(),
                         "the list is UTF-16 text; save it as UTF-8, the encoding that lists are read in");
        }
    }
}

// The encodings of lists that the tests read, by the names each platform gives
// them. GB18030, whose characters take up to four bytes, is no code page that
// Windows reads lists in.
#ifdef _WIN32
const platform::text_encoding latin1 = {"code page 1252", false, 1252};
const platform::text_encoding japanese = {"code page 932", false, 932};
#else
const platform::text_encoding latin1 = {"ISO-8859-1", false};
const platform::text_encoding japanese = {"CP932", false};
const platform::text_encoding chinese = {"GB18030", false};
#endif
const platform::text_encoding utf8_encoding = {"UTF-8", true};

// The entries that a run reads from `content`: those that the list gives, and
// the line at which it stops, one that it cannot take.
std::size_t entries_read(const std::string& content, const platform::text_encoding& encoding) {
    const std::filesystem::path path = list_path(content);
    download_list list(path.string(), encoding);
    std::filesystem::remove(path);
    std::size_t read = 0;
    download_entry entry;
    try {
        while (list.next(entry)) ++read;
    } catch (const line_error&) {
        ++read;
    } catch (const list_error&) {
        // Text in UTF-16, none of whose lines is an entry.
    }
    return read;
}

// The entries that a run reads from `content`, counted ahead.
std::size_t counted(const std::string& content, bool utf8 = true,
                    std::size_t buffer_size = std::size_t{64} * 1024, utf8_evidence* evidence = nullptr) {
    const std::filesystem::path path = list_path(content);
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    if (file == nullptr) throw std::runtime_error("cannot open " + path.string());
    const std::size_t count = count_entries(file, utf8, evidence, buffer_size);
    std::fclose(file);
    std::filesystem::remove(path);
    return count;
}

TEST(CountEntries, CountsTheEntriesThatTheListGives) {
    const std::vector<std::string> contents = {
        "",
        "\n",
        "\r",
        "\r\n",
        "\n\n",
        "A\thttp://h/a",
        "A\thttp://h/a\r\nB\thttp://h/b\rC\thttp://h/c\nD",
        "A\r\r\n\n\r",
        "  \t \n\r\n",
        "A\thttp://h/a\r\n\x1A",
        "A\thttp://h/a\n\x1A\nB\thttp://h/b\n",
        "A\thttp://h/a\x1A\nB\thttp://h/b\n",
        "\x1A",
        "\x1A\n\xFF\n",
        "A\n\xC3\x1A\nB\n",                         // a Ctrl+Z that cuts a character short
        "A\r" + std::string(70000, 'x') + "\r\nB",  // a line longer than the reader's buffer
        std::string(65535, 'x') + "\r\nB\r",        // CR and LF in two reads of the file
        // Characters that run across two reads of the file.
        std::string(65535, 'x') + "\xC3\xA9\nB",
        std::string(65533, 'x') + "\xF0\x9F\x98\x80\nB",
        std::string(65534, 'x') + "\xF0\x9F\x98\x80\nB",
        std::string(65535, 'x') + "\xF0\x9F\x98\x80\nB",
        // Lines that do not decode as UTF-8, and a list in UTF-16, which has no entries.
        "A\n\nB\xFF\nC\nD\n",
        "A\n\xC3",
        "\xFF",
        "\xFF\nB\n",
        "\xFE\nB\n",
        std::string("\xFF\xFE"
                    "A\0\n\0",
                    6),
        std::string("\xFE\xFF\0A\0\r\0\n", 8),
        "\xFE\xFF",
        "A\n\xFF\xFE\nB\n",
    };
    // Small buffers put each line end and each character on a boundary of reads.
    for (const std::size_t buffer_size : {1u, 2u, 3u, 65536u}) {
        for (const std::string& content : contents) {
            EXPECT_EQ(counted(content, true, buffer_size), entries_read(content, utf8_encoding))
                << testing::PrintToString(content.substr(0, 40)) << " buffer " << buffer_size;
            // Every line decodes in Latin-1.
            EXPECT_EQ(counted(content, false, buffer_size), entries_read(content, latin1))
                << testing::PrintToString(content.substr(0, 40)) << " buffer " << buffer_size;
        }
    }
    // A line that does not decode, or that is longer than any list holds, is the
    // last that a run reaches, and the counting stops there.
    EXPECT_EQ(counted("A\n\nB\xFF\nC\nD\n"), 3u);
    EXPECT_EQ(counted(std::string(65535, 'x') + "\xFF\nB\n"), 1u);
    EXPECT_EQ(counted("A\n" + std::string(65533, 'x') + "\xC3\nB\n"), 2u);  // cut off by the line end
    EXPECT_EQ(counted("A\n" + std::string(65532, 'x') + "\xE2\x82" + "A\nB\n"), 2u);
    // A line that reaches the longest only with the bytes of a character in the next read.
    EXPECT_EQ(counted(std::string(longest_line - 1, 'x') + "\xC3\xA9\nB\n"), 1u);
    EXPECT_EQ(counted("A\n\n" + std::string(longest_line + 1, 'x') + "\nB\n"), 3u);
    EXPECT_EQ(counted("A\n\n" + std::string(longest_line + 1, 'x') + "\nB\n", false), 3u);
}

TEST(CountEntries, AListThatGrowsIsCountedOnFromWhereTheCountStopped) {
    const std::vector<std::string> contents = {
        "A\thttp://h/a\r\nB\thttp://h/b\rC\thttp://h/c\nD",
        "A\r\r\n\n\r",  // a CR at the old end and a LF at the start of what was added: one line end
        "A\thttp://h/a\n\x1A\nB\thttp://h/b\n",
        "A\n\xC3\xA9\nB\xFF\nC\n",  // a character, and a line that does not decode, across the two
        std::string("\xFF\xFE"
                    "A\0\n\0",
                    6),
        "A\n" + std::string(300, 'x') + "\nB",
    };
    for (const std::string& whole : contents) {
        for (const bool utf8 : {true, false}) {
            const std::size_t all = counted(whole, utf8);
            for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
                for (const std::size_t buffer_size : {1u, 3u, 65536u}) {
                    const std::filesystem::path path = list_path(whole.substr(0, cut));
                    std::FILE* file = std::fopen(path.string().c_str(), "rb");
                    ASSERT_NE(file, nullptr);
                    entry_count count(file, utf8, buffer_size);
                    count.count_on();
                    {
                        std::ofstream added(path, std::ios::binary | std::ios::app);
                        added << whole.substr(cut);
                    }
                    if (count.grown()) count.count_on();
                    EXPECT_EQ(count.entries(), all)
                        << testing::PrintToString(whole.substr(0, 40)) << " cut at " << cut << " buffer "
                        << buffer_size << " utf8 " << utf8;
                    // Nothing read moved where the list is read from.
                    EXPECT_EQ(std::ftell(file), 0);
                    std::fclose(file);
                    std::filesystem::remove(path);
                }
            }
        }
    }
    // A file that shrank is left as counted.
    const std::filesystem::path path = list_path("A\nB\nC\n");
    std::FILE* file = std::fopen(path.string().c_str(), "rb");
    ASSERT_NE(file, nullptr);
    entry_count count(file, true);
    EXPECT_EQ(count.count_on(), 3u);
    std::filesystem::resize_file(path, 2);
    EXPECT_FALSE(count.grown());
    EXPECT_EQ(count.entries(), 3u);
    std::fclose(file);
    std::filesystem::remove(path);
}

#ifndef _WIN32
// A list that a writer appends to while a count reads its end: a stream that
// grows just after the first read that found its end.
struct growing_text {
    std::string text;
    std::string added;
    long at = 0;
};

ssize_t read_growing(void* cookie, char* buffer, std::size_t size) {
    auto& file = *static_cast<growing_text*>(cookie);
    if (static_cast<std::size_t>(file.at) == file.text.size() && !file.added.empty()) {
        file.text += std::exchange(file.added, "");
        return 0;
    }
    const std::size_t got = std::min(size, file.text.size() - static_cast<std::size_t>(file.at));
    file.text.copy(buffer, got, static_cast<std::size_t>(file.at));
    file.at += static_cast<long>(got);
    return static_cast<ssize_t>(got);
}

int seek_growing(void* cookie, off64_t* offset, int whence) {
    auto& file = *static_cast<growing_text*>(cookie);
    file.at = whence == SEEK_SET   ? static_cast<long>(*offset)
              : whence == SEEK_CUR ? file.at + static_cast<long>(*offset)
                                   : static_cast<long>(file.text.size()) + static_cast<long>(*offset);
    *offset = file.at;
    return 0;
}

TEST(CountEntries, WhatIsAddedWhileTheCountReadsIsCountedOnceByTheNextCount) {
    growing_text text{"a\nb", "c\nd\n"};
    std::FILE* file = fopencookie(&text, "rb", {read_growing, nullptr, seek_growing, nullptr});
    ASSERT_NE(file, nullptr);
    std::setvbuf(file, nullptr, _IONBF, 0);
    entry_count count(file, true, 1);
    // The file as it was: "a" and "b", the last line with no line end yet.
    EXPECT_EQ(count.count_on(), 2u);
    // "a", "bc" and "d".
    EXPECT_EQ(count.count_on(), 3u);
    std::fclose(file);
}
#endif

TEST(CountEntries, LearnsWhetherAListReadInAnotherEncodingIsUtf8Text) {
    struct row {
        std::string content;
        bool saved_as_utf8;
    };
    const std::vector<row> rows = {
        {"", false},
        {"A\thttp://h/a\n", false},
        {"caf\xC3\xA9\thttp://h/a\n", true},
        {"A\nB\ncaf\xE2\x82\xAC\n", true},
        {"caf\xE9\thttp://h/a\n", false},
        {"caf\xC3\xA9\nb\xE9\n", false},
        {"caf\xC3\xA9\nb\xC3", false},
        {"caf\xC3\xA9", true},  // the last character without a line end after it
        {"caf\xE9", false},
        {std::string(65535, 'x') + "\xC3\xA9\nB", true},  // a character across two reads
        {std::string(65534, 'x') + "\xF0\x9F\x98\x80\nB", true},
        {std::string(65535, 'x') + "\xC3" + "x\nB\n", false},   // a lead byte whose character never comes
        {std::string(65535, 'x') + "\xE9\n\xC3\xA9\n", false},  // Latin-1 at the end of one read
    };
    // Small buffers split each character across two reads, wherever it lies.
    for (const std::size_t buffer_size : {1u, 2u, 3u, 65536u}) {
        for (const row& r : rows) {
            utf8_evidence evidence;
            const std::size_t count = counted(r.content, false, buffer_size, &evidence);
            EXPECT_EQ(evidence.saved_as_utf8(), r.saved_as_utf8)
                << testing::PrintToString(r.content.substr(0, 40)) << " buffer " << buffer_size;
            // Every line counts where the list is not read as UTF-8.
            const auto ends = static_cast<std::size_t>(std::count(r.content.begin(), r.content.end(), '\n'));
            EXPECT_EQ(count, ends + (r.content.empty() || r.content.back() == '\n' ? 0 : 1))
                << testing::PrintToString(r.content.substr(0, 40));
        }
    }
}

namespace {

// The entry of an encoded line as the whole line decoded at once gives it.
download_entry decoded_whole(const std::string& line, const platform::text_decoder& decoder, bool& decoded) {
    std::string text = line;
    decoded = decoder.to_utf8(text);
    download_entry entry = parse_line(text);
    decoder.to_native(entry.id);
    decoder.to_native(entry.urlStr);
    entry.url_too_long = !platform::fits_one_argument(entry.urlStr);
    if (entry.url_too_long) entry.urlStr.resize(platform::bytes_of_characters(entry.urlStr, url_start_kept));
    return entry;
}

std::string shown(const download_entry& entry) {
    return testing::PrintToString(entry.id) + " " + testing::PrintToString(entry.urlStr) +
           (entry.one_field ? " one field" : "") + (entry.url_too_long ? " too long" : "");
}

#ifdef _WIN32
constexpr std::size_t longest_argument = 32766;  // UTF-16 units of a command line, its NUL left out
#else
constexpr std::size_t longest_argument = 131071;  // bytes of one argument, its NUL left out
#endif

}  // namespace

TEST(ParseEncodedLine, GivesTheEntryOfTheLineDecodedWholeWhereverItsPiecesEnd) {
    const std::string url_fits = "http://h/" + std::string(longest_argument - 9, 'u');
    const std::string url_too_long = url_fits + "u";
    const std::string blanks(200000, ' ');
    std::string many_nichi;  // 日, more times than one argument holds
    for (std::size_t i = 0; i < longest_argument; ++i) many_nichi += "\x93\xFA";
    struct row {
        const platform::text_encoding& encoding;
        std::string line;
    };
    const std::vector<row> rows = {
        // In Latin-1, 0xA0 is a no-break space and 0x85 next line, both white space.
        {latin1, "caf\xE9\xA0\thttp://h/caf\xE9\xA0"},
        {latin1, "\xA0\x85 x \xA0"},
        {latin1, ""},
        {latin1, " \t\xA0\t "},
        {latin1, "A\tB\tC"},
        {latin1, "A\t\tB"},
        {latin1, "A\tB\t \xA0\t"},
        {latin1, "\tB"},
        {latin1, "\t\tA\xA0\t\t"},
        {latin1, "A \t B"},
        {latin1,
         "A\xA0\t\xA0"
         "B\xA0 \xA0"},
        {latin1, "two words\thttp://h/a b.pdf"},
        {latin1, "\xEF\xBB\xBFu"},
        {latin1, std::string("A\0B\tu\0v", 7)},
        // 日本 and 表, whose second byte is a backslash's; 0x8140 is the ideographic space.
        {japanese, "\x93\xFA\x96\x7B\thttp://h/\x95\x5C/\x93\xFA"},
        {japanese, "\x81\x40\x93\xFA\x81\x40\x81\x40\t\x81\x40"},
        {japanese, "\x81\x40\t\x93\xFA \x81\x40\t\x81\x40x\x81\x40"},
        {japanese, "bad\thttp://h/\x81\x20"},
        {japanese, "lone\thttp://h/\x93"},
#ifndef _WIN32
        // In GB18030, next line, the no-break space and U+0080 take four bytes, and the ideographic space
        // two.
        {chinese,
         "\x81\x30\x81\x35"
         "A\x81\x30\x81\x30\tB\x81\x30\x84\x32\xA1\xA1"},
        {chinese, "\x81\x30\x81\x30\x81\x30\x81\x30\t\x81\x30\x81\x35"},
        {chinese, "A\tB\x81\x30\x81"},
#endif
        // URLs that no program could be given, of which only the start is kept, and fields
        // long or blank enough to fill what a URL keeps.
        {latin1, "B\t" + url_too_long},
        {latin1, "B\t" + url_too_long + "\t" + blanks + "\t"},
        {latin1, "B\t" + url_fits + " \xA0"},
        {latin1, "B\t" + url_too_long + "\tu"},
        {latin1, "B\tu" + blanks + "\t"},
        {latin1, "B\tu" + blanks + "v"},
        {latin1, "B\t\xE9" + blanks + "v"},
        {latin1, blanks + url_too_long + blanks},
        {japanese, "B\t" + url_too_long + "\x93\xFA"},
        {japanese, "B\thttp://h/" + many_nichi},
    };
    encoded_line_scratch scratch;  // as a list's lines share it
    for (const row& r : rows) {
        const platform::text_decoder decoder(r.encoding);
        bool decodes = false;
        const download_entry whole = decoded_whole(r.line, decoder, decodes);
        for (const std::size_t piece : {1u, 2u, 3u, 5u, 4096u, 65536u}) {
            // Pieces of a few bytes take too long over lines of megabytes.
            if (piece < 4096 && r.line.size() > 1000) continue;
            download_entry entry;
            entry.id = entry.urlStr = "from the last line";
            const bool decoded = parse_encoded_line(r.line, decoder, entry, scratch, piece);
            EXPECT_EQ(decoded, decodes) << testing::PrintToString(r.line.substr(0, 60)) << " piece " << piece;
            if (!decoded || !decodes) continue;
            EXPECT_EQ(shown(entry), shown(whole))
                << testing::PrintToString(r.line.substr(0, 60)) << " piece " << piece;
        }
    }
}

TEST(ParseEncodedLine, FieldsComeInNativeText) {
    const platform::text_decoder decoder(latin1);
    download_entry entry;
    encoded_line_scratch scratch;
    ASSERT_TRUE(
        parse_encoded_line("\xA0"
                           "caf\xE9\xA0\tx\thttp://h/\xE9\xA0",
                           decoder, entry, scratch, 2));
#ifdef _WIN32
    EXPECT_EQ(entry.id, "caf\xC3\xA9\xC2\xA0");  // native text is UTF-8 there
    EXPECT_EQ(entry.urlStr, "http://h/\xC3\xA9");
#else
    EXPECT_EQ(entry.id, "caf\xE9\xA0");
    EXPECT_EQ(entry.urlStr, "http://h/\xE9");
#endif
    EXPECT_FALSE(entry.one_field);
    EXPECT_FALSE(entry.url_too_long);
}

#ifndef _WIN32
TEST(ParseEncodedLine, ACharacterThatTheEncodingHoldsBackComesOutAtTheEndOfEachPiece) {
    // BIG5-HKSCS holds back ê, which may combine with a character after it,
    // until the converter is told that the text has ended.
    const platform::text_decoder decoder({"BIG5-HKSCS", false});
    std::string text = "a\xC3\xAA";
    ASSERT_TRUE(decoder.to_native(text));
    EXPECT_EQ(text, "a\x88\xA7");
    download_entry entry;
    encoded_line_scratch scratch;
    for (const std::size_t piece : {1u, 2u, 3u, 4096u}) {
        ASSERT_TRUE(parse_encoded_line("caf\x88\xA7 \thttp://h/\x88\xA7", decoder, entry, scratch, piece));
        EXPECT_EQ(entry.id, "caf\x88\xA7 ") << "piece " << piece;
        EXPECT_EQ(entry.urlStr, "http://h/\x88\xA7") << "piece " << piece;
    }
}
#endif

TEST(ParseEncodedLine, OfAUrlTooLongOnlyTheStartIsKept) {
    const platform::text_decoder decoder(latin1);
    const std::string url = "http://h/" + std::string(std::size_t{4} << 20, 'u');
    struct row {
        std::string line, url;
    };
    const std::vector<row> rows = {
        {"B\t" + url, url.substr(0, url_start_kept)},
        {"B\t" + url + "\t \xA0\t", url.substr(0, url_start_kept)},
        {"B\tu" + std::string(url.size(), ' ') + "v", "u" + std::string(url_start_kept - 1, ' ')},
        {"B\t" + url + "\tC", "C"},  // a long field between
    };
    for (const row& r : rows) {
        download_entry entry;
        encoded_line_scratch scratch;
        ASSERT_TRUE(parse_encoded_line(r.line, decoder, entry, scratch));
        EXPECT_EQ(entry.url_too_long, r.url.size() == url_start_kept);
        EXPECT_EQ(entry.urlStr, r.url);
        // No more than one argument holds was kept while the field was read, and
        // the line was decoded in pieces.
        for (const std::string* memory :
             {&entry.urlStr, &scratch.decoded, &scratch.converted, &scratch.field})
            EXPECT_LT(memory->capacity(), std::size_t{1} << 20);
    }
}

TEST(DownloadList, TheFirstLineOfARunsOutputIsNoEntryInTheListsEncoding) {
    // With a byte-order mark where the encoding has one: GB18030 has, Latin-1 has not.
    struct row {
        const platform::text_encoding& encoding;
        std::string line;
        bool refused;
    };
    const std::vector<row> rows = {
        {latin1,
         "\xA0"
         "Download tool start:\t\r\n",
         true},
        {latin1,
         "\xEF\xBB\xBF"
         "Download tool start:\n",
         false},
#ifndef _WIN32
        {chinese,
         "\x84\x31\x95\x33"
         "Download tool start:\xA1\xA1\n",
         true},
        {chinese,
         "\xEF\xBB\xBF"
         "Download tool start:\n",
         false},
#endif
    };
    for (const row& r : rows) {
        const std::filesystem::path path = list_path(r.line);
        download_list list(path.string(), r.encoding);
        std::filesystem::remove(path);
        download_entry entry;
        if (r.refused)
            EXPECT_THROW(list.next(entry), line_error) << testing::PrintToString(r.line);
        else
            EXPECT_TRUE(list.next(entry)) << testing::PrintToString(r.line);
    }
}
