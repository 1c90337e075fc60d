// A libFuzzer target over the list reader, the count ahead, the UTF-8 check,
// parse_line and the reading of lines in other encodings, the names of a job
// and the Windows command line. It checks properties, not only crashes. The
// first input byte picks the reader's buffer size and the size of the pieces
// that a line is decoded in, so that line ends and characters fall on every
// boundary.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "download_job.hpp"
#include "download_list.hpp"
#include "platform.hpp"
#include "utf8.hpp"
#include "windows_command_line.hpp"
#include "windows_split.hpp"

namespace {

void check(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "property broken: %s\n", property);
    std::abort();
}

// Lines as the list format defines them, split one byte at a time.
std::vector<std::string> reference_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::string line;
    bool open = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.push_back(line);
            line.clear();
            open = false;
        } else {
            line += c;
            open = true;
        }
    }
    if (open) lines.push_back(line);
    return lines;
}

// The one character that valid UTF-8 `text` encodes.
char32_t code_point(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (text.size() == 1) return lead;
    char32_t c = lead & (0x7Fu >> text.size());
    for (std::size_t i = 1; i < text.size(); ++i)
        c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3Fu);
    return c;
}

bool is_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

std::size_t first_size(std::string_view text) {
    std::size_t size = 1;
    while (size < text.size() && is_continuation(text[size])) ++size;
    return size;
}

std::size_t last_start(std::string_view text) {
    std::size_t start = text.size() - 1;
    while (start > 0 && is_continuation(text[start])) --start;
    return start;
}

// The white space that the list trims, written out apart from the program's own test of it.
bool is_listed_white_space(char32_t c) {
    static constexpr std::array<char32_t, 29> listed = {
        0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,
        0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
        0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    return std::find(listed.begin(), listed.end(), c) != listed.end();
}

bool begins_with_white_space(std::string_view text) {
    return !text.empty() && is_listed_white_space(code_point(text.substr(0, first_size(text))));
}

bool ends_in_white_space(std::string_view text) {
    return !text.empty() && is_listed_white_space(code_point(text.substr(last_start(text))));
}

void check_entry(std::string_view line) {
    const download_entry entry = parse_line(line);
    const std::string& id = entry.id;
    const std::string& url = entry.urlStr;
    check(id.empty() == url.empty(), "id is empty exactly when urlStr is");
    // Only the line's two ends are trimmed: "A \t B" keeps the blanks next to its tab.
    check(!begins_with_white_space(id), "id does not begin with white space");
    check(!ends_in_white_space(url), "urlStr does not end in white space");
    if (id == url && line.find('\t') == std::string_view::npos)
        check(!ends_in_white_space(id) && !begins_with_white_space(url),
              "a single field is trimmed at both ends");
    check(id.find('\t') == std::string::npos && url.find('\t') == std::string::npos, "fields hold no tab");
    std::string_view trimmed = line;
    while (begins_with_white_space(trimmed)) trimmed.remove_prefix(first_size(trimmed));
    while (ends_in_white_space(trimmed)) trimmed.remove_suffix(trimmed.size() - last_start(trimmed));
    check(trimmed.starts_with(id) && trimmed.ends_with(url), "the fields open and close the trimmed line");

    for (const std::string_view separators : {std::string_view("/"), std::string_view("/\\")}) {
        const std::string_view filename = make_filename(url, separators);
        check(filename.find_first_of(separators) == std::string_view::npos, "filename holds no separator");
        check(url.ends_with(filename), "filename ends the URL");
    }
}

// The C runtime of a Windows child splits its command line back into exactly
// the program and the arguments it was made of.
void check_command_line(std::string program, const std::vector<std::string>& args) {
    std::erase(program, '"');  // a Windows path holds no quote
    std::vector<std::string> expected = {program};
    expected.insert(expected.end(), args.begin(), args.end());
    check(test::split_windows_command_line(make_windows_command_line(program, args)) == expected,
          "a Windows command line splits back into its program and arguments");
}

bool is_control(char32_t c) { return (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F); }

// Whether valid UTF-8 `text` holds a control character.
bool holds_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t size = first_size(text.substr(i));
        if (is_control(code_point(text.substr(i, size)))) return true;
        i += size;
    }
    return false;
}

// Control characters are what the escaped text no longer holds, and only they change.
void check_escaped(std::string_view text) {
    if (!is_valid_utf8(text)) return;
    const std::string shown = escape_controls(text);
    check(is_valid_utf8(shown), "escaped UTF-8 stays UTF-8");
    check(!holds_control(shown), "no control character is left");
    check((shown == text) == !holds_control(text), "text changes exactly when it holds a control character");
}

// Non-empty `text` as a file.
std::FILE* open_text(std::string_view text) {
    std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
    if (file == nullptr) std::abort();
    return file;
}

// Reads `text` with lines of at most `most` bytes: the lines up to the first
// longer one, which is refused.
void check_longest_line(std::string_view text, std::size_t buffer_size, std::size_t most,
                        const std::vector<std::string>& expected) {
    std::FILE* file = open_text(text);
    line_reader reader(file, buffer_size, most);
    std::vector<std::string> lines;
    bool refused = false;
    try {
        for (std::string line; reader.next(line);) lines.push_back(line);
    } catch (const line_too_long&) {
        refused = true;
    }
    std::fclose(file);
    std::size_t fits = 0;
    while (fits < expected.size() && expected[fits].size() <= most) ++fits;
    check(refused == (fits < expected.size()), "a line is refused exactly when it is too long");
    check(lines == std::vector<std::string>(expected.begin(),
                                            expected.begin() + static_cast<std::ptrdiff_t>(fits)),
          "the lines before the long one are read whole");
}

// Whether `text` is UTF-8, one character after another as decode_utf8 takes them.
bool decodes_as_utf8(std::string_view text) {
    for (std::size_t i = 0, size = 0; i < text.size(); i += size)
        if (decode_utf8(text.substr(i), size) == not_a_character) return false;
    return true;
}

// The checker, given the text in pieces of `piece` bytes, judges it as it is judged whole.
void check_utf8_checker(std::string_view text, std::size_t piece) {
    utf8_checker checker;
    for (std::size_t at = 0; at < text.size(); at += piece) checker.add(text.substr(at, piece));
    const bool valid = checker.end();
    check(valid == decodes_as_utf8(text), "the UTF-8 checker takes text in pieces as it decodes whole");
    check(is_valid_utf8(text) == valid, "is_valid_utf8 is the checker's judgement");
    check(!valid || checker.multibyte() == beyond_ascii(text),
          "the checker knows a character of more than one byte in UTF-8 text");
}

const platform::text_encoding utf8_encoding = {"UTF-8", true};
const platform::text_encoding latin1 = {"ISO-8859-1", false};
const platform::text_encoding gb18030 = {"GB18030", false};  // characters of one, two and four bytes

// The entries that a run reads from non-empty `text`: those that the list
// gives, and the line at which it stops, one that it cannot take. `banner`
// tells whether that is the line of run_banner.
std::size_t entries_read(std::string_view text, const platform::text_encoding& encoding, bool& banner) {
    banner = false;
    download_list list(list_file(open_text(text)), encoding);
    std::size_t read = 0;
    download_entry entry;
    try {
        while (list.next(entry)) ++read;
    } catch (const line_error& e) {
        ++read;
        banner = std::string_view(e.what()).find(run_banner) != std::string_view::npos;
    } catch (const list_error&) {
        // Text in UTF-16, none of whose lines is an entry.
    }
    return read;
}

// A list that grows, its start and then the rest of it, counts as the whole
// of it, however the text is cut: in a file in memory, which the count reads
// by positional reads, as it reads the list.
void check_growing_count(std::string_view text, std::size_t buffer_size, std::size_t cut) {
    const int fd = memfd_create("list", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    std::FILE* file = fdopen(fd, "w+b");
    if (file == nullptr) std::abort();
    const auto append = [fd](std::string_view part) {
        if (!part.empty() && write(fd, part.data(), part.size()) != static_cast<ssize_t>(part.size()))
            std::abort();
    };
    for (const bool utf8 : {true, false}) {
        if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) std::abort();
        append(text);
        const std::size_t whole = count_entries(file, utf8, nullptr, buffer_size);
        if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) std::abort();
        append(text.substr(0, cut));
        entry_count count(file, utf8, buffer_size);
        count.count_on();
        append(text.substr(cut));
        if (count.grown()) count.count_on();
        check(count.entries() == whole, "a list that grows is counted as the whole of it");
    }
    std::fclose(file);
}

// The count ahead, through a reader of `buffer_size`, is the number of entries
// that the run reads, where the list is read as UTF-8 and in Latin-1, in which
// every line decodes.
void check_count(std::string_view text, std::size_t buffer_size) {
    for (const platform::text_encoding* encoding : {&utf8_encoding, &latin1}) {
        bool banner = false;
        const std::size_t read = entries_read(text, *encoding, banner);
        std::FILE* file = open_text(text);
        utf8_evidence evidence;
        const std::size_t count = count_entries(file, encoding->utf8, &evidence, buffer_size);
        std::fclose(file);
        // The count does not look for the line of run_banner, at which a run
        // stops: it would trim each line, and decode it where the list is not
        // UTF-8, for a file that is a log of fetchlist and not a list at all.
        // It counts on past that line.
        check(banner ? count >= read : count == read, "the count ahead is the number of entries read");
        if (!encoding->utf8)
            check(evidence.saved_as_utf8() == (is_valid_utf8(text) && beyond_ascii(text)),
                  "the count learns whether a list read in another encoding is UTF-8 text");
    }
}

// A line in another encoding, decoded `piece` bytes at a time, gives the entry
// that the whole line decoded at once gives.
void check_encoded_line(std::string_view line, std::size_t piece) {
    static const platform::text_decoder latin1_text(latin1);
    static const platform::text_decoder gb18030_text(gb18030);
    for (const platform::text_decoder* decoder : {&latin1_text, &gb18030_text}) {
        std::string whole(line);
        const bool decodes = decoder->to_utf8(whole);
        download_entry entry;
        encoded_line_scratch scratch;
        const bool decoded = parse_encoded_line(line, *decoder, entry, scratch, piece);
        check(decoded == decodes, "a line decodes in pieces exactly when it decodes whole");
        if (!decoded) continue;
        download_entry expected = parse_line(whole);
        decoder->to_native(expected.id);
        decoder->to_native(expected.urlStr);
        check(entry.id == expected.id && entry.urlStr == expected.urlStr &&
                  entry.one_field == expected.one_field && !entry.url_too_long,
              "a line decoded in pieces gives the entry of the line decoded whole");
    }
}

// What the start of a file shows it to be, decided on fewer bytes of it, holds
// for all of them; and a line that the run wrote is known when it comes back,
// also at the end of another.
void check_logs_and_own_lines(std::string_view text, const std::vector<std::string>& lines) {
    for (std::size_t cut = 0; cut <= text.size(); cut += 1 + cut / 2) {
        const log_start part = find_log(text.substr(0, cut), false);
        if (part.kind == log_kind::none) continue;
        const log_start whole = find_log(text, true);
        check(whole.kind == part.kind && whole.line == part.line,
              "what the start of a file shows holds for the whole");
    }
    own_lines own;
    for (const std::string& line : lines) own.add(own_lines::stream::output, line);
    // Trimmed as the run's lines are: of the list's white space that is ASCII.
    const auto blank = [](std::string_view line) {
        return std::all_of(line.begin(), line.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte < 0x80 && is_white_space(byte);
        });
    };
    for (std::size_t at = 0; at < lines.size() && at < own_lines::most_kept; ++at)
        check(blank(lines[at]) != own.find(lines[at]).found, "a line that the run wrote is known");
    if (!lines.empty() && !blank(lines.front()))
        check(own.find("A\thttp://h/a" + lines.front()).found, "a line joined with the first one is known");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t buffer_size = 1 + data[0] % 17;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::vector<std::string> lines;
    if (!text.empty()) {
        std::FILE* file = open_text(text);
        line_reader reader(file, buffer_size);
        for (std::string line; reader.next(line);) lines.push_back(line);
        std::fclose(file);
    }
    check(lines == reference_lines(text), "lines are split at LF, CR LF and CR");
    if (!text.empty()) {
        check_longest_line(text, buffer_size, 1 + data[0] % 23, lines);
        check_count(text, buffer_size);
        check_growing_count(text, buffer_size,
                            (std::size_t{data[0]} * 257 + text.size() / 2) % (text.size() + 1));
    }
    check_utf8_checker(text, buffer_size);
    check_logs_and_own_lines(text, lines);

    for (const std::string& line : lines) {
        check_escaped(line);
        if (is_valid_utf8(line)) check_entry(line);
        check_encoded_line(line, 1 + data[0] % 7);
    }
    if (!lines.empty())
        check_command_line(lines.front(), std::vector<std::string>(lines.begin() + 1, lines.end()));
    return 0;
}
