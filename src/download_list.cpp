#include "download_list.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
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

std::string_view trim_start(std::string_view text) {
    while (!text.empty()) {
        const std::size_t size = leading_white_space(text);
        if (size == 0) break;
        text.remove_prefix(size);
    }
    return text;
}

std::string_view trim(std::string_view text) {
    text = trim_start(text);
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
    download_entry entry;
    entry.id = fields.id;
    entry.urlStr = fields.urlStr;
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

std::size_t line_reader::find(char c, std::size_t at) const {
    const char* const data = buffer_.get();
    const void* found = std::memchr(data + at, c, end_ - at);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : end_;
}

bool line_reader::fill() {
    buffer_at_ += end_;
    const std::size_t got = positional_ ? platform::read_at(file_, buffer_.get(), buffer_size_, buffer_at_)
                                        : platform::read_some(file_, buffer_.get(), buffer_size_);
    begin_ = 0;
    end_ = got;
    next_lf_ = find('\n', 0);
    next_cr_ = find('\r', 0);
    return got > 0;
}

// Inline, as it is the whole of reading most lines.
inline bool line_reader::take_piece(std::string_view& piece, bool& line_ends) {
    for (;;) {
        if (begin_ == end_ && !fill()) {
            // The end of the file ends the line that is open, if any.
            if (!in_line_) return false;
            in_line_ = false;
            length_ = 0;
            piece = {};
            line_ends = true;
            by_end_of_file_ = true;
            after_end_of_file_ = true;
            return true;
        }
        by_end_of_file_ = false;
        // A file that has grown since the end of it ended a line: a line end
        // that comes first is that line's own, not an empty line.
        if (after_end_of_file_) {
            after_end_of_file_ = false;
            if (buffer_[begin_] == '\n' || buffer_[begin_] == '\r') {
                after_cr_ = buffer_[begin_] == '\r';
                ++begin_;
                continue;
            }
        }
        if (after_cr_) {
            after_cr_ = false;
            if (buffer_[begin_] == '\n') {
                ++begin_;
                continue;
            }
        }
        if (next_lf_ < begin_) next_lf_ = find('\n', begin_);
        if (next_cr_ < begin_) next_cr_ = find('\r', begin_);
        const std::size_t stop = std::min(next_lf_, next_cr_);
        const std::size_t size = stop - begin_;
        if (size > most_ - length_) throw line_too_long();
        piece = std::string_view(buffer_.get() + begin_, size);
        line_ends = stop < end_;
        if (line_ends) {
            after_cr_ = buffer_[stop] == '\r';
            begin_ = stop + 1;
            in_line_ = false;
            length_ = 0;
        } else {
            begin_ = end_;
            in_line_ = true;
            length_ += size;
        }
        return true;
    }
}

bool line_reader::next_piece(std::string_view& piece, bool& line_ends) {
    return take_piece(piece, line_ends);
}

bool line_reader::next(std::string_view& line) {
    std::string_view piece;
    bool line_ends = false;
    if (!take_piece(piece, line_ends)) return false;
    if (line_ends) {
        line = piece;
        return true;
    }
    pending_.clear();
    append_pending(piece);
    while (!line_ends) {
        take_piece(piece, line_ends);
        append_pending(piece);
    }
    line = pending_;
    return true;
}

void line_reader::append_pending(std::string_view piece) {
    // Grown by doubling up to the longest line, and never past it.
    if (pending_.size() + piece.size() > pending_.capacity())
        pending_.reserve(std::min(std::max(2 * pending_.capacity(), pending_.size() + piece.size()), most_));
    pending_.append(piece);
}

void line_reader::release_long_line() {
    if (pending_.capacity() > buffer_size_) std::string().swap(pending_);
}

std::string_view line_reader::peek() {
    if (begin_ == 0 && end_ == 0 && !in_line_) fill();
    return {buffer_.get() + begin_, end_ - begin_};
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

// How much of a URL in native text an entry keeps, setting `too_long`: of one
// that no program could be given only the start, for messages, as it can be
// megabytes long.
std::size_t url_kept(std::string_view urlStr, bool& too_long) {
    too_long = !platform::fits_one_argument(urlStr);
    return too_long ? platform::bytes_of_characters(urlStr, url_start_kept) : urlStr.size();
}

// Takes the entry's URL, in native text, as much of it as url_kept keeps.
void take_url(download_entry& entry, std::string_view urlStr) {
    entry.urlStr.assign(urlStr.substr(0, url_kept(urlStr, entry.url_too_long)));
}

line_error not_decoded(std::size_t line, const platform::text_encoding& encoding) {
    return {line, "does not decode as " + encoding.name};
}

// A list never holds the first line of a run's output: the file is a log that
// a run is writing into, perhaps this run's own through a pipe, and reading it
// on would never end. `bom` is the byte-order mark in native text, if the
// list's encoding has it.
void check_not_banner(const download_entry& entry, std::string_view bom, std::size_t line) {
    if (!entry.one_field) return;
    std::string_view text = entry.id;
    if (!bom.empty() && text.starts_with(bom)) text.remove_prefix(bom.size());
    if (text == run_banner)
        throw line_error(
            line,
            std::string("is \"").append(run_banner).append("\": the file is a log of fetchlist, not a list"));
}

// The end of the last character of UTF-8 `text` that is not white space, or 0.
std::size_t end_of_content(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t size = trailing_white_space(text.substr(0, end));
        if (size == 0) break;
        end -= size;
    }
    return end;
}

// Gathers the entry of an encoded line from its decoded pieces, as split_line
// splits the whole: the identifier runs from the first character that is not
// white space to the first tab after it, the URL from the last tab before the
// last such character to that character, and the fields between are dropped.
// The fields are turned into native text as they come.
class encoded_line_parser {
public:
    encoded_line_parser(const platform::text_decoder& decoder, download_entry& entry,
                        encoded_line_scratch& scratch)
        : decoder_(decoder),
          entry_(entry),
          field_text_(scratch.field),
          converted_(scratch.converted),
          url_field_(scratch.url_field) {
        entry_.id.clear();
        entry_.urlStr.clear();
        field_text_.clear();
    }

    // The next piece of the decoded line, of whole characters.
    void add(std::string_view decoded) {
        for (;;) {
            const std::size_t tab = decoded.find('\t');
            add_to_field(decoded.substr(0, tab));
            if (tab == std::string_view::npos) return;
            end_field();
            decoded.remove_prefix(tab + 1);
        }
    }

    void finish() {
        end_field();
        entry_.one_field = !url_.found;
        url_field_ = url_.found ? url_at_ : id_at_;
        if (!url_.found) {
            // No tab within the trimmed line: its one field is both.
            entry_.id.resize(id_content_);
            take_url(entry_, entry_.id);
            return;
        }
        entry_.urlStr.resize(url_.content);
        entry_.urlStr.resize(url_kept(entry_.urlStr, entry_.url_too_long));
    }

private:
    // A field after the identifier, which is the URL if it is the last that
    // holds more than white space. Its native text is kept only as far as one
    // argument can hold it.
    struct later_field {
        std::size_t content = 0;  // the end of its last character that is not white space
        bool found = false;       // it holds more than white space
        bool full = false;        // what is kept no longer fits one argument, and nothing more is kept
    };

    void append_native(std::string& text, std::string_view decoded) {
        converted_.assign(decoded);
        decoder_.to_native(converted_);
        text.append(converted_);
    }

    void add_to_field(std::string_view text) {
        if (!begun_) {
            while (!text.empty()) {
                const std::size_t size = leading_white_space(text);
                if (size == 0) break;
                text.remove_prefix(size);
            }
            if (text.empty()) return;
            begun_ = true;
            in_id_ = true;
            id_at_ = fields_ended_;
        }
        if (text.empty()) return;
        const std::size_t content = end_of_content(text);
        if (in_id_) {
            if (content > 0) {
                append_native(entry_.id, text.substr(0, content));
                id_content_ = entry_.id.size();
            }
            if (content < text.size()) append_native(entry_.id, text.substr(content));
            return;
        }
        if (content > 0) field_.found = true;
        // Past what is kept, more than white space makes all that is kept the
        // field's content, which is then too long.
        if (field_.full) {
            if (content > 0) field_.content = field_text_.size();
            return;
        }
        if (content > 0) {
            append_native(field_text_, text.substr(0, content));
            field_.content = field_text_.size();
        }
        if (content < text.size()) append_native(field_text_, text.substr(content));
        field_.full = !platform::fits_one_argument(field_text_);
    }

    void end_field() {
        const std::size_t at = fields_ended_++;
        if (in_id_) {
            in_id_ = false;
            return;
        }
        if (field_.found) {
            entry_.urlStr.swap(field_text_);
            url_ = field_;
            url_at_ = at;
        }
        field_text_.clear();
        field_ = {};
    }

    const platform::text_decoder& decoder_;
    download_entry& entry_;
    bool begun_ = false;          // the identifier has begun
    bool in_id_ = false;          // and has not yet ended
    std::size_t id_content_ = 0;  // the end of its last character that is not white space
    std::string& field_text_;     // the field after the identifier that is being read
    later_field field_;
    later_field url_;  // the last such field that held more than white space, its text in entry_.urlStr
    std::string& converted_;
    // Which field of the line, counting its tabs, each is.
    std::size_t fields_ended_ = 0;
    std::size_t id_at_ = 0;
    std::size_t url_at_ = 0;
    std::size_t& url_field_;  // the URL's, once the line is parsed
};

// The field of `line` that `tabs` tabs come before, up to the next tab.
std::string_view field_of(std::string_view line, std::size_t tabs) {
    std::size_t at = 0;
    for (; tabs > 0 && at != std::string_view::npos; --tabs) {
        at = line.find('\t', at);
        if (at != std::string_view::npos) ++at;
    }
    if (at == std::string_view::npos) return {};
    return line.substr(at, line.find('\t', at) - at);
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

namespace {

// The text of a file's first bytes `start`, as far as its ASCII goes: in
// UTF-16 with its byte-order mark, each character beyond ASCII as "?" so that
// its lines stay as they are; otherwise as they are, after a UTF-8 byte-order
// mark if any.
std::string ascii_text(std::string_view start) {
    const bool little = start.starts_with("\xFF\xFE");
    if (!little && !start.starts_with("\xFE\xFF")) {
        // As PowerShell 5.1 writes UTF-8.
        if (start.starts_with(utf8_bom)) start.remove_prefix(utf8_bom.size());
        return std::string(start);
    }
    std::string text;
    for (std::size_t at = 2; at + 1 < start.size(); at += 2) {
        const unsigned char high = static_cast<unsigned char>(start[little ? at + 1 : at]);
        const unsigned char low = static_cast<unsigned char>(start[little ? at : at + 1]);
        text += high == 0 && low != 0 && low < 0x80 ? static_cast<char>(low) : '?';
    }
    return text;
}

// Whether `text` begins with a time as wget's log writes it, "2027-01-01 12:00:00".
bool begins_with_wget_time(std::string_view text) {
    constexpr std::string_view form = "0000-00-00 00:00:00";
    if (text.size() < form.size()) return false;
    for (std::size_t at = 0; at < form.size(); ++at) {
        if (form[at] == '0' ? text[at] < '0' || text[at] > '9' : text[at] != form[at]) return false;
    }
    return true;
}

// Whether `line` is one that wget writes for a download: its first,
// "--2027-01-01 12:00:00--  URL", or with -nv "2027-01-01 12:00:00 URL:URL
// ...", or one of its progress, "     0K .......... .......... ...", which
// come first where it says nothing else.
bool is_wget_line(std::string_view line) {
    if (line.starts_with("--") && begins_with_wget_time(line.substr(2)))
        return line.substr(21).starts_with("--  ");
    if (begins_with_wget_time(line)) return line.substr(19).starts_with(" URL:");
    const std::size_t digits = std::min(line.find_first_not_of("0123456789"), line.size());
    // Data that was there already, which a continued download skips, shows as ",".
    return digits > 0 && (line.substr(digits).starts_with("K .") || line.substr(digits).starts_with("K ,"));
}

}  // namespace

log_start find_log(std::string_view start, bool whole_file) {
    const std::string text = ascii_text(start.substr(0, log_looked_at));
    whole_file = whole_file && start.size() <= log_looked_at;
    std::string_view rest = text;
    for (std::size_t line = 1; !rest.empty(); ++line) {
        const std::size_t end = rest.find_first_of("\n\r");
        // A line that goes on past what was looked at may go on to a tab, or
        // to more than white space.
        if (end == std::string_view::npos && !whole_file) return {};
        const std::string_view whole = rest.substr(0, end);
        const std::string_view trimmed = trim_start(whole);
        if (line == 1 && trim(trimmed) == run_banner) return {log_kind::output, line};
        // Lines of a list come from here on: a log after them is the list's.
        if (whole.find('\t') != std::string_view::npos) return {};
        if (line == 1 && trimmed.starts_with("Script started on ")) return {log_kind::typescript, line};
        // As PowerShell 5.1 records a program's standard error: "fetchlist.exe : LINE".
        const std::size_t name_end = trimmed.find(" : ");
        for (const std::string_view form :
             {trimmed,
              name_end == std::string_view::npos ? std::string_view() : trimmed.substr(name_end + 3)}) {
            if (form.starts_with("fetchlist: ")) return {log_kind::errors, line};
            if (is_wget_line(form)) return {log_kind::wget, line};
        }
        if (end == std::string_view::npos) break;
        const bool crlf = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n';
        rest.remove_prefix(end + (crlf ? 2 : 1));
    }
    return {};
}

std::string describe_log(const log_start& log) {
    const std::string line = "line " + std::to_string(log.line);
    switch (log.kind) {
        case log_kind::none:
            break;
        case log_kind::output:
            return line + " is \"" + std::string(run_banner) + "\": the file is a log of fetchlist";
        case log_kind::errors:
            return line + " is one of fetchlist's messages: the file is a log of fetchlist's standard error";
        case log_kind::wget:
            return line +
                   " is one of wget's: the file is a log of fetchlist's standard error, where wget writes";
        case log_kind::typescript:
            return line +
                   " begins with \"Script started on \": the file is a typescript, the record of a "
                   "session that script(1) made";
    }
    return "";
}

file_start read_file_start(std::FILE* file) {
    char start[log_looked_at];
    const std::size_t got = platform::read_some(file, start, sizeof start);
    if (std::fseek(file, 0, SEEK_SET) != 0) throw std::system_error(errno, std::generic_category());
    const std::string_view text(start, got);
    const bool whole_file = got < sizeof start;
    // As Notepad saves a file with nothing in it.
    const bool only_bom = text == utf8_bom || text == "\xFF\xFE" || text == "\xFE\xFF";
    return {got == 0 || (whole_file && only_bom), find_log(text, whole_file)};
}

namespace {

// The bytes of a kept line's end that are kept as they are.
constexpr std::size_t tail_kept = 8;

// The list's white space that is ASCII: in any encoding in which ASCII is
// itself, no byte of another character is one of it.
bool is_ascii_white_space(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && is_white_space(byte);
}

// A line trimmed of is_ascii_white_space, whatever its encoding.
std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && is_ascii_white_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_white_space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

void own_lines::add(stream to, std::string_view line) {
    if (!keeps(to)) return;
    line = trim_ascii(line);
    if (line.empty()) return;
    kept_line kept;
    kept.size = line.size();
    kept.tail = line.substr(line.size() - std::min(tail_kept, line.size()));
    kept.digest = sha256(line);
    kept.in = to;
    kept.first = count_[index(to)]++ == 0;
    kept_.push_back(std::move(kept));
}

own_lines::match own_lines::find(std::string_view line) const {
    line = trim_ascii(line);
    std::optional<sha256_digest> whole;
    for (const kept_line& kept : kept_) {
        if (line.size() < kept.size || !line.ends_with(kept.tail)) continue;
        const bool same = line.size() == kept.size;
        // Only the first line written to a stream can be joined onto a line of
        // the list: the lines that come after it are whole lines then.
        if (!same && !kept.first) continue;
        if (same && !whole) whole = sha256(line);
        if ((same ? *whole : sha256(line.substr(line.size() - kept.size))) == kept.digest)
            return {true, kept.in, !same};
    }
    return {};
}

download_list::download_list(list_file file, platform::text_encoding encoding)
    : file_(std::move(file)), reader_(file_.get()), decoder_(std::move(encoding)), bom_(utf8_bom) {
    if (!decoder_.to_native(bom_)) bom_.clear();
}

download_list::download_list(const std::string& path, platform::text_encoding encoding)
    : download_list(list_file(platform::open_for_reading(path)), std::move(encoding)) {}

std::optional<std::size_t> download_list::count_ahead() {
    if (line_number_ != 0 || ended_ || !platform::is_regular_file(file_.get())) return std::nullopt;
    count_.emplace(file_.get(), decoder_.encoding().utf8);
    utf8_evidence evidence;
    try {
        count_->count_on(&evidence);
        utf8_looked_for_ = true;
        utf8_found_ = !decoder_.encoding().utf8 && evidence.saved_as_utf8();
    } catch (const std::system_error&) {
        // The run meets the same failure when it reads that far, and says so
        // then; the entries are not known meanwhile.
        count_.reset();
        return std::nullopt;
    }
    return count_->entries();
}

std::optional<std::size_t> download_list::count_again() {
    if (!count_) return std::nullopt;
    try {
        if (count_->grown()) count_->count_on();
    } catch (const std::system_error&) {
        // As for count_ahead.
    }
    return count_->entries();
}

log_start download_list::log_at_start() {
    if (line_number_ != 0 || ended_) return {};
    // What was read may end inside a line that goes on: a first line of
    // run_banner alone is then left to next, which says the same of it.
    return find_log(reader_.peek(), false);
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
    entry.url_changed.reset();
    check_not_own(line);
    if (encoding.utf8) {
        if (!is_valid_utf8(line)) throw not_decoded(line_number_, encoding);
        const line_fields fields = split_line(line);
        entry.id.assign(fields.id);
        entry.one_field = fields.one_field;
        take_url(entry, fields.urlStr);
    } else {
        // A list that is not counted ahead is known to be UTF-8 text by its first
        // line beyond ASCII.
        if (!utf8_looked_for_ && beyond_ascii(line)) {
            utf8_looked_for_ = true;
            utf8_found_ = is_valid_utf8(line);
        }
        if (!parse_encoded_line(line, decoder_, entry, scratch_)) throw not_decoded(line_number_, encoding);
        // The URL as the list has it, between the tabs that bound it.
        if (!entry.url_too_long)
            entry.url_changed = decoder_.changed_in_arguments(field_of(line, scratch_.url_field));
    }
    reader_.release_long_line();
    check_not_banner(entry, bom_, line_number_);
    return true;
}

void download_list::check_not_own(std::string_view line) const {
    if (own_ == nullptr) return;
    const own_lines::match match = own_->find(line);
    if (!match.found) return;
    throw line_error(line_number_, std::string(match.ends_with ? "ends with" : "is the same as") +
                                       " a line that this run wrote to standard " +
                                       (match.in == own_lines::stream::output ? "output" : "error") +
                                       ": the list holds fetchlist's own output, which the run would read "
                                       "back as entries without end");
}

bool download_list::saved_as_utf8() { return std::exchange(utf8_found_, false); }

bool parse_encoded_line(std::string_view line, const platform::text_decoder& decoder, download_entry& entry,
                        encoded_line_scratch& scratch, std::size_t piece) {
    encoded_line_parser parser(decoder, entry, scratch);
    std::string& decoded = scratch.decoded;
    while (!line.empty()) {
        // A piece that ends inside a character does not decode, and a character
        // is at most 4 bytes long.
        const std::size_t least = std::min(piece, line.size());
        std::size_t size = least;
        for (;;) {
            decoded.assign(line.substr(0, size));
            if (decoder.to_utf8(decoded)) break;
            if (size == line.size() || size == least + 3) return false;
            ++size;
        }
        parser.add(decoded);
        line.remove_prefix(size);
    }
    parser.finish();
    return true;
}

namespace {

// What one pass of the count over a file found.
struct count_pass {
    std::size_t lines = 0;       // entries, with a last line that the end of the file ended
    bool final = false;          // the pass ended at a line that ends the list whatever follows
    bool last_open = false;      // the last line counted had no line end
    line_reader::from resume{};  // where the next pass begins: that line's start, or where this one stopped
};

// The lines of entry_count from where `reader` stands, which `checker` (where
// given) checks as UTF-8 text; if `utf8`, the count ends at the first line that
// is not. `at_start`: the reader begins at the start of the file, whose first
// two bytes tell UTF-16 text.
count_pass count_lines(line_reader& reader, utf8_checker* checker, bool utf8, bool at_start) {
    count_pass pass;
    std::size_t& count = pass.lines;
    std::string_view piece;
    bool line_ends = true;
    std::string start;  // the first two bytes of the list, to know UTF-16 text by
    bool utf16 = false;
    bool last = false;      // a Ctrl+Z ends the list in this line, which is read on only for its length
    bool has_text = false;  // the line holds text before that end
    line_reader::from line_at{};
    try {
        for (;;) {
            if (line_ends) line_at = reader.position();
            if (!reader.next_piece(piece, line_ends)) break;
            if (at_start && count == 0 && start.size() < 2) {
                start.append(piece.substr(0, 2 - start.size()));
                utf16 = start == "\xFF\xFE" || start == "\xFE\xFF";
            }
            std::string_view text = last || utf16 ? std::string_view() : piece;
            if (cut_at_ctrl_z(text)) last = true;
            has_text = has_text || !text.empty();
            const bool valid = checker == nullptr || (checker->add(text) && (!line_ends || checker->end()));
            // The first line is known not to be UTF-16 text by its first two bytes.
            if (!valid && utf8 && !utf16 && (!at_start || count > 0 || start.size() == 2 || line_ends)) {
                ++count;
                // Text that the end of the file cut inside a character may go on to decode.
                pass.final = !(line_ends && reader.ended_by_end_of_file());
                pass.last_open = !pass.final;
                pass.resume = line_at;
                return pass;
            }
            if (!line_ends) continue;
            if (utf16) {
                count = 0;
                pass.final = true;
                return pass;
            }
            if (last) {
                if (has_text) ++count;
                pass.final = true;
                return pass;
            }
            ++count;
            has_text = false;
            // The pass ends with the file as it was: what a writer adds
            // meanwhile is for the next one, from this line's start.
            if (reader.ended_by_end_of_file()) {
                pass.last_open = true;
                pass.resume = line_at;
                return pass;
            }
        }
    } catch (const line_too_long&) {
        ++count;
        pass.final = true;
        return pass;
    }
    pass.resume = reader.position();
    return pass;
}

}  // namespace

std::size_t entry_count::count_on(utf8_evidence* evidence) {
    if (final_) return entries();
    const bool at_start = resume_at_.offset == 0;
    line_reader reader(file_, resume_at_, buffer_size_);
    if (utf8_ || !at_start) evidence = nullptr;
    utf8_checker checker;
    const count_pass pass =
        count_lines(reader, utf8_ || evidence != nullptr ? &checker : nullptr, utf8_, at_start);
    if (evidence != nullptr) *evidence = {checker.valid(), checker.multibyte()};
    final_ = pass.final;
    counted_to_ = reader.position().offset;
    open_lines_ = pass.last_open ? 1 : 0;
    ended_lines_ += pass.lines - open_lines_;
    resume_at_ = pass.resume;
    return entries();
}

bool entry_count::grown() const {
    if (final_) return false;
    return platform::file_size(file_) > counted_to_;
}

std::size_t count_entries(std::FILE* file, bool utf8, utf8_evidence* evidence, std::size_t buffer_size) {
    return entry_count(file, utf8, buffer_size).count_on(evidence);
}
