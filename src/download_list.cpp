#include "download_list.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include "utf8.hpp"

bool is_white_space(char32_t c) {
    switch (c) {
        case 0x0085:  // next line
        case 0x00A0:  // no-break space
        case 0x1680:
        case 0x2028:  // line separator
        case 0x2029:  // paragraph separator
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || (c >= 0x2000 && c <= 0x200A);
    }
}

namespace {

// A byte-order mark in UTF-8, which some programs write at the start of a file.
constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// The length of the white-space character that `text` starts with, or 0.
std::size_t leading_white_space(std::string_view text) {
    std::size_t size = 0;
    return is_white_space(decode_utf8(text, size)) ? size : 0;
}

// The length of the white-space character that `text` ends with, or 0.
std::size_t trailing_white_space(std::string_view text) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           is_utf8_continuation(static_cast<unsigned char>(text[start])))
        --start;
    std::size_t size = 0;
    const char32_t c = decode_utf8(text.substr(start), size);
    return size == text.size() - start && is_white_space(c) ? size : 0;
}

std::string_view trim(std::string_view text) {
    while (!text.empty()) {
        const std::size_t size = leading_white_space(text);
        if (size == 0) break;
        text.remove_prefix(size);
    }
    while (!text.empty()) {
        const std::size_t size = trailing_white_space(text);
        if (size == 0) break;
        text.remove_suffix(size);
    }
    return text;
}

}  // namespace

line_fields split_line(std::string_view line) {
    const std::string_view text = trim(line);
    const std::size_t first_tab = text.find('\t');
    if (first_tab == std::string_view::npos) return {text, text, true};
    return {text.substr(0, first_tab), text.substr(text.rfind('\t') + 1)};
}

download_entry parse_line(std::string_view line) {
    const line_fields fields = split_line(line);
    download_entry entry{std::string(fields.id), std::string(fields.urlStr)};
    entry.one_field = fields.one_field;
    return entry;
}

bool blanks_for_a_tab(std::string_view text) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    const auto in_scheme = [&](char c) {
        return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
    };
    for (std::size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 1)) {
        std::size_t start = at;
        while (start > 0 && in_scheme(text[start - 1])) --start;
        if (start < at && start > 0 && letter(text[start]) && text[start - 1] == ' ') return true;
    }
    return false;
}

std::size_t line_reader::find(char c, std::size_t from) const {
    const char* const data = buffer_.get();
    const void* found = std::memchr(data + from, c, end_ - from);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : end_;
}

bool line_reader::fill() {
    const std::size_t got = platform::read_some(file_, buffer_.get(), buffer_size_);
    begin_ = 0;
    end_ = got;
    next_lf_ = find('\n', 0);
    next_cr_ = find('\r', 0);
    return got > 0;
}

bool line_reader::next(std::string_view& line) {
    pending_.clear();
    for (;;) {
        if (begin_ == end_ && !fill()) {
            line = pending_;
            return !pending_.empty();
        }
        if (after_cr_) {
            after_cr_ = false;
            if (buffer_[begin_] == '\n') {
                ++begin_;
                continue;
            }
        }
        const char* const data = buffer_.get();
        if (next_lf_ < begin_) next_lf_ = find('\n', begin_);
        if (next_cr_ < begin_) next_cr_ = find('\r', begin_);
        const std::size_t stop = std::min(next_lf_, next_cr_);
        if (stop == end_) {
            append_pending(begin_, stop);
            begin_ = end_;
            continue;
        }
        if (pending_.empty()) {
            if (stop - begin_ > most_) throw line_too_long();
            line = std::string_view(data + begin_, stop - begin_);
        } else {
            append_pending(begin_, stop);
            line = pending_;
        }
        after_cr_ = data[stop] == '\r';
        begin_ = stop + 1;
        return true;
    }
}

void line_reader::append_pending(std::size_t from, std::size_t to) {
    const std::size_t size = to - from;
    if (size > most_ - pending_.size()) throw line_too_long();
    // Grown by doubling up to the longest line, and never past it.
    if (pending_.size() + size > pending_.capacity())
        pending_.reserve(std::min(std::max(2 * pending_.capacity(), pending_.size() + size), most_));
    pending_.append(buffer_.get() + from, size);
}

void line_reader::release_long_line() {
    if (pending_.capacity() > buffer_size_) std::string().swap(pending_);
}

bool line_reader::next(std::string& line) {
    std::string_view view;
    const bool got = next(view);
    line.assign(view);
    return got;
}

line_error::line_error(std::size_t line_number, const std::string& problem)
    : list_error("line " + std::to_string(line_number) + " " + problem), line(line_number) {}

namespace {

// Takes the entry's URL, in native text. Of one that no program could be given
// only the start is kept, for messages, as it can be megabytes long.
void take_url(download_entry& entry, std::string_view urlStr) {
    entry.url_too_long = !platform::fits_one_argument(urlStr);
    entry.urlStr.assign(entry.url_too_long
                            ? urlStr.substr(0, platform::bytes_of_characters(urlStr, url_start_kept))
                            : urlStr);
}

line_error not_decoded(std::size_t line, const platform::text_encoding& encoding) {
    return {line, "does not decode as " + encoding.name};
}

// A list never holds the first line of a run's output: the file is a log that
// a run is writing into, perhaps this run's own through a pipe, and reading it
// on would never end.
void check_not_banner(const line_fields& fields, std::size_t line) {
    // A line without a tab has its one field as both.
    std::string_view text = fields.id;
    if (text.starts_with(utf8_bom)) text.remove_prefix(utf8_bom.size());
    if (fields.id.data() == fields.urlStr.data() && text == run_banner)
        throw line_error(
            line,
            std::string("is \"").append(run_banner).append("\": the file is a log of fetchlist, not a list"));
}

// Where text files end at a Ctrl+Z, cuts the line there; true when it did.
bool cut_at_ctrl_z(std::string_view& line) {
    if (!platform::ctrl_z_ends_text) return false;
    const std::size_t end = line.find('\x1A');
    if (end == std::string_view::npos) return false;
    line = line.substr(0, end);
    return true;
}

}  // namespace

bool begins_as_log(std::string_view start, bool whole_file) {
    std::string text;
    const bool little = start.starts_with("\xFF\xFE");
    if (little || start.starts_with("\xFE\xFF")) {
        // ASCII in UTF-16: each character's other byte is 0.
        for (std::size_t at = 2; at + 1 < start.size(); at += 2) {
            const char high = start[little ? at + 1 : at];
            const char low = start[little ? at : at + 1];
            if (high != 0 || low == 0) break;
            text += low;
        }
    } else {
        text = start;
        // As PowerShell 5.1 writes UTF-8.
        if (text.starts_with(utf8_bom)) text.erase(0, utf8_bom.size());
    }
    const std::size_t end = text.find_first_of("\n\r");
    // A first line that goes on past what was read may go on to more than white space.
    if (end == std::string::npos && !whole_file) return false;
    return trim(std::string_view(text).substr(0, end)) == run_banner;
}

bool is_fetchlist_log(std::FILE* file) {
    // The banner line, some white space, and room for a UTF-16 byte-order mark.
    char start[128];
    const std::size_t got = platform::read_some(file, start, sizeof start);
    if (std::fseek(file, 0, SEEK_SET) != 0) throw std::system_error(errno, std::generic_category());
    return begins_as_log(std::string_view(start, got), got < sizeof start);
}

download_list::download_list(list_file file, platform::text_encoding encoding)
    : file_(std::move(file)), reader_(file_.get()), decoder_(std::move(encoding)) {}

download_list::download_list(const std::string& path, platform::text_encoding encoding)
    : download_list(list_file(platform::open_for_reading(path)), std::move(encoding)) {}

std::optional<std::size_t> download_list::count_ahead() {
    if (line_number_ != 0 || ended_ || !platform::is_regular_file(file_.get())) return std::nullopt;
    std::optional<std::size_t> count;
    utf8_evidence evidence;
    try {
        count = count_entries(file_.get(), decoder_.encoding().utf8, &evidence);
        utf8_looked_for_ = true;
        utf8_found_ = !decoder_.encoding().utf8 && evidence.saved_as_utf8();
    } catch (const std::system_error&) {
        // The run meets the same failure when it reads that far, and says so then.
    }
    // The stream's own buffer is never used, so this moves where the next read begins.
    if (std::fseek(file_.get(), 0, SEEK_SET) != 0) throw std::system_error(errno, std::generic_category());
    return count;
}

bool download_list::next(download_entry& entry) {
    std::string_view line;
    if (ended_) return false;
    try {
        if (!reader_.next(line)) return false;
    } catch (const line_too_long&) {
        throw line_error(line_number_ + 1, "is longer than " + std::to_string(longest_line >> 20) + " MiB");
    }
    const platform::text_encoding& encoding = decoder_.encoding();
    // Its lines would each begin or end in a NUL byte, and none would decode as meant.
    if (line_number_ == 0 && (line.starts_with("\xFF\xFE") || line.starts_with("\xFE\xFF")))
        throw list_error("the list is UTF-16 text; save it as " + encoding.name +
                         ", the encoding that lists are read in");
    if (cut_at_ctrl_z(line)) {
        ended_ = true;
        if (line.empty()) return false;
    }
    entry.line = ++line_number_;
    if (encoding.utf8) {
        if (!is_valid_utf8(line)) throw not_decoded(line_number_, encoding);
        const line_fields fields = split_line(line);
        check_not_banner(fields, line_number_);
        entry.id.assign(fields.id);
        entry.one_field = fields.one_field;
        take_url(entry, fields.urlStr);
        reader_.release_long_line();
        return true;
    }
    // A list that is not counted ahead is known to be UTF-8 text by its first
    // line beyond ASCII.
    if (!utf8_looked_for_ && beyond_ascii(line)) {
        utf8_looked_for_ = true;
        utf8_found_ = is_valid_utf8(line);
    }
    // Split as UTF-8, and each field turned back into the list's own encoding,
    // once the decoded line is let go: a line can be 64 MiB.
    decoded_.assign(line);
    reader_.release_long_line();
    if (!decoder_.to_utf8(decoded_)) throw not_decoded(line_number_, encoding);
    const line_fields fields = split_line(decoded_);
    check_not_banner(fields, line_number_);
    entry.id.assign(fields.id);
    entry.one_field = fields.one_field;
    std::string urlStr(fields.urlStr);
    if (decoded_.capacity() > std::size_t{64} * 1024) std::string().swap(decoded_);
    decoder_.to_native(entry.id);
    decoder_.to_native(urlStr);
    take_url(entry, urlStr);
    return true;
}

bool download_list::saved_as_utf8() { return std::exchange(utf8_found_, false); }

std::size_t count_entries(std::FILE* file, bool utf8, utf8_evidence* evidence) {
    // The line ends are counted, and no line is held.
    constexpr std::size_t buffer_size = std::size_t{64} * 1024;
    const auto buffer = std::make_unique<char[]>(buffer_size);
    if (utf8) evidence = nullptr;
    // Whether the text is still checked as UTF-8: always where it is read so,
    // otherwise until it is found not to be.
    bool checked = utf8 || evidence != nullptr;
    // False when text that must be UTF-8 is not.
    const auto valid = [&](std::size_t from, std::size_t to) {
        if (!checked) return true;
        const std::string_view text(buffer.get() + from, to - from);
        if (is_valid_utf8(text)) {
            if (evidence != nullptr && !evidence->multibyte) evidence->multibyte = beyond_ascii(text);
            return true;
        }
        if (utf8) return false;
        evidence->valid = false;
        checked = false;
        return true;
    };
    std::size_t count = 0;
    std::size_t length = 0;  // of the line so far
    bool after_cr = false;
    // A line that does not decode is the last that the run reaches, as is one
    // that is too long. A character that runs across two reads is checked as
    // the second begins.
    char carry[4] = {};
    std::size_t carried = 0;
    for (;;) {
        const std::size_t got = platform::read_some(file, buffer.get(), buffer_size);
        if (got == 0) {
            // The last line's last character, whole or cut short by the end of the file.
            if (carried > 0 && evidence != nullptr) {
                std::size_t size = 0;
                if (decode_utf8(std::string_view(carry, carried), size) != not_a_character && size == carried)
                    evidence->multibyte = true;
                else
                    evidence->valid = false;
            }
            return length > 0 ? count + 1 : count;
        }
        std::size_t segment = 0;  // where the line's text in this buffer begins
        if (carried > 0) {
            std::string joined(carry, carried);
            joined.append(buffer.get(), std::min(got, std::size_t{3}));
            std::size_t size = 0;
            if (decode_utf8(joined, size) == not_a_character || size < carried) {
                if (utf8) return count + 1;
                evidence->valid = false;
                checked = false;
                size = carried;
            } else if (evidence != nullptr) {
                evidence->multibyte = true;
            }
            segment = size - carried;
            length += segment;
            carried = 0;
            if (length > longest_line) return count + 1;
        }
        for (std::size_t i = segment; i < got; ++i) {
            const char c = buffer[i];
            if (after_cr) {
                after_cr = false;
                if (c == '\n') {
                    segment = i + 1;
                    continue;
                }
            }
            if (c == '\n' || c == '\r') {
                if (!valid(segment, i)) return count + 1;
                ++count;
                length = 0;
                after_cr = c == '\r';
                segment = i + 1;
            } else if (c == '\x1A' && platform::ctrl_z_ends_text) {
                if (!valid(segment, i)) return count + 1;
                return length > 0 ? count + 1 : count;
            } else if (++length > longest_line) {
                return count + 1;
            }
        }
        // The line goes on in the next read, perhaps in the middle of a character.
        std::size_t end = got;
        if (checked) {
            while (end > segment && got - end < 3 &&
                   is_utf8_continuation(static_cast<unsigned char>(buffer[end - 1])))
                --end;
            const auto lead = end > segment ? static_cast<unsigned char>(buffer[end - 1]) : 0;
            end = lead >= 0xC2 && lead <= 0xF4 ? end - 1 : got;
        }
        if (!valid(segment, end)) return count + 1;
        carried = got - end;
        std::memcpy(carry, buffer.get() + end, carried);
    }
}
