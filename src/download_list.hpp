// The download list: a text file of one entry per line, each line an identifier
// and a URL separated by tabs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform.hpp"
#include "sha256.hpp"

struct download_entry {
    std::string id;             // the first field of the trimmed line
    std::string urlStr;         // the last field of the trimmed line
    bool url_too_long = false;  // the URL is longer than one argument can be, so urlStr holds only its start
    bool one_field = false;     // the line has no tab: id and urlStr are each all of it
    std::size_t line = 0;       // the entry's line in the list, counting from 1
    // A character of the URL, as the list has it, that the downloader would
    // be given as other bytes (see platform::text_decoder::changed_in_arguments).
    std::optional<platform::changed_character> url_changed;
};

// Whether the text of a line that has no tab holds a blank followed by a URL
// scheme ("a    http://..."): blanks where a tab was meant.
bool blanks_for_a_tab(std::string_view text);

// The first line that every run writes. A line that is this text, after
// trimming and with or without a UTF-8 byte-order mark before it, is no
// list's: the file is a log of fetchlist.
constexpr std::string_view run_banner = "Download tool start:";

// What a file's first lines show it to be, where they show it to be a log,
// which is no list.
enum class log_kind {
    none,
    output,      // line 1 is run_banner: a run's standard output, or both streams
    errors,      // a line begins with "fetchlist: ": a run's standard error
    wget,        // a line is one of wget's for a download ("--2027-01-01 12:00:00--  URL",
                 // -nv's "2027-01-01 12:00:00 URL:...", its progress): a run's standard error
    typescript,  // line 1 begins with "Script started on ", as script(1) begins its record
};

struct log_start {
    log_kind kind = log_kind::none;
    std::size_t line = 0;  // the line that shows it, counting from 1
};

// How much of a file's start is looked at for a log.
constexpr std::size_t log_looked_at = 4096;

// What `start`, the first bytes of a file (all of it where `whole_file`),
// shows the file to be. Its text is read in an encoding in which ASCII is
// itself (after a UTF-8 byte-order mark, if any) or in UTF-16 with its
// byte-order mark. Only whole lines within the first log_looked_at bytes are
// looked at, trimmed as lines are, up to the first that holds a tab, a list's
// line: a log after it is one that came after a list. A line is also taken as
// PowerShell 5.1 records a program's standard error, "NAME : LINE".
log_start find_log(std::string_view start, bool whole_file);

// What the run says of a file whose first lines are a log: "line N is ...:
// the file is ...".
std::string describe_log(const log_start& log);

// How many characters of a URL too long to pass on are kept.
constexpr std::size_t url_start_kept = 200;

// Unicode white space as the list trims it.
bool is_white_space(char32_t c);

// The fields of one decoded (UTF-8) line, with or without its line end, as
// views into it.
struct line_fields {
    std::string_view id;
    std::string_view urlStr;
    bool one_field = false;  // no tab: both are the whole line
};
line_fields split_line(std::string_view line);

// Turns one decoded (UTF-8) line, with or without its line end, into an entry
// (its line number left 0).
download_entry parse_line(std::string_view line);

// The longest line that a list may hold, without its line end.
constexpr std::size_t longest_line = std::size_t{64} << 20;

// A line longer than the reader takes.
struct line_too_long : std::runtime_error {
    line_too_long() : std::runtime_error("the line is too long") {}
};

// Reads lines that end in LF, CR LF or a lone CR through a buffer, taking more
// of the file only when the lines read so far are used up.
class line_reader {
public:
    explicit line_reader(std::FILE* file, std::size_t buffer_size = std::size_t{64} * 1024,
                         std::size_t most = longest_line)
        : file_(file),
          buffer_size_(buffer_size),
          most_(most),
          buffer_(std::make_unique<char[]>(buffer_size)) {}

    // Where a reader of its own begins in a regular file, whose reads leave
    // where the file's next read begins as it is: at `offset`, after a CR that
    // ended a line where `after_cr`, so that a LF there ends the same line.
    struct from {
        std::uint64_t offset = 0;
        bool after_cr = false;
    };
    line_reader(std::FILE* file, from start, std::size_t buffer_size = std::size_t{64} * 1024)
        : line_reader(file, buffer_size) {
        positional_ = true;
        buffer_at_ = start.offset;
        after_cr_ = start.after_cr;
    }

    // Where the next line would begin, were the file to go on from the next
    // byte to be read (see from): where a line that is open now began
    // is for the caller to note before it takes the line's first piece.
    from position() const { return {buffer_at_ + begin_, after_cr_}; }

    // Whether the line that the last piece ended was ended by the end of the
    // file rather than a line end.
    bool ended_by_end_of_file() const { return by_end_of_file_; }

    // The next line without its line end; false at the end of the file. A line
    // end at the very end opens no further line. Throws line_too_long for a line
    // longer than `most` bytes, having read no more than that of it, and
    // std::system_error.
    bool next(std::string& line);

    // The same, as a view that holds until the next call: most lines are not copied.
    bool next(std::string_view& line);

    // The next piece of a line, as much of it as the buffer holds, as a view that
    // holds until the next call; `line_ends` when the line ends after it. A line
    // comes as one piece or more, the last of them perhaps empty; false at the
    // end of the file, where no line is open. Throws as next does, at the
    // piece that makes the line too long.
    bool next_piece(std::string_view& piece, bool& line_ends);

    // Gives back the memory of a line longer than the buffer, once it has been
    // used; the view of it is then no longer valid.
    void release_long_line();

    // Before the first line is taken: the bytes that the first read of the
    // file gives (from a pipe, what has come), which are then read as lines.
    // Throws std::system_error.
    std::string_view peek();

private:
    bool take_piece(std::string_view& piece, bool& line_ends);  // next_piece, as next takes it inline
    bool fill();
    std::size_t find(char c, std::size_t at) const;
    void append_pending(std::string_view piece);

    std::FILE* file_;
    std::size_t buffer_size_;
    std::size_t most_;
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::size_t next_lf_ = 0;      // the first LF at or after begin_, or end_; stale once begin_ passes it
    std::size_t next_cr_ = 0;      // the same for CR, so that a list without CRs is searched once a buffer
    bool after_cr_ = false;        // the last line ended in CR, so a leading LF belongs to it
    bool in_line_ = false;         // a line has begun and not yet ended
    std::size_t length_ = 0;       // of the line so far
    std::string pending_;          // a line that runs across the end of the buffer
    bool positional_ = false;      // read by positional reads, from buffer_at_ on
    std::uint64_t buffer_at_ = 0;  // the offset in the file of the buffer's first byte
    bool by_end_of_file_ = false;
    bool after_end_of_file_ = false;  // the end of the file ended the last line, which may yet go on
};

// What the count learns of a list that is not read as UTF-8: whether its text
// is UTF-8 all the same, with a character of more than one byte, as a list
// saved in UTF-8 is.
struct utf8_evidence {
    bool valid = true;
    bool multibyte = false;
    bool saved_as_utf8() const { return valid && multibyte; }
};

// The number of entries that a run of the list reads from the regular file
// `file`, from its start, with the rules of download_list, through reads of
// its own that leave where the file's next read begins as it is: a line that
// is too long, or (where `utf8`) does not decode as UTF-8, is the last; a list
// that begins as UTF-16 text has none. The line of run_banner, at which a run
// stops too, is not looked for, as that would take trimming every line, and
// decoding it where the list is not read as UTF-8, for a file that is a log
// and no list: the count goes on past it.
class entry_count {
public:
    entry_count(std::FILE* file, bool utf8, std::size_t buffer_size = std::size_t{64} * 1024)
        : file_(file), utf8_(utf8), buffer_size_(buffer_size) {}

    // Counts what the file holds beyond what was counted before, all of it the
    // first time: a last line that had no line end is counted again from its
    // start, and a CR that ended the text then and a LF that follows it now
    // are one line end. A file that has shrunk is left as counted. Where not
    // `utf8`, `evidence` (if given, the first time) learns of the text that the
    // count read. Returns the count. Throws std::system_error.
    std::size_t count_on(utf8_evidence* evidence = nullptr);

    // Whether the file has grown past what was counted. Throws std::system_error.
    bool grown() const;

    std::size_t entries() const { return ended_lines_ + open_lines_; }

private:
    std::FILE* file_;
    bool utf8_;
    std::size_t buffer_size_;
    std::size_t ended_lines_ = 0;  // entries before resume_at_
    std::size_t open_lines_ = 0;   // from resume_at_ to where the count stopped: a line without an end
    line_reader::from resume_at_{};
    std::uint64_t counted_to_ = 0;  // where the count stopped reading
    bool final_ = false;            // the count ended at a line that ends the list whatever is added
};

// The count of entry_count, once. Throws std::system_error.
std::size_t count_entries(std::FILE* file, bool utf8, utf8_evidence* evidence = nullptr,
                          std::size_t buffer_size = std::size_t{64} * 1024);

// The memory that parse_encoded_line works in, which a reader keeps from one
// line to the next rather than asking for it anew. None of it grows much past
// the size of a piece, or of one argument.
struct encoded_line_scratch {
    std::string decoded;        // a piece of the line, decoded
    std::string converted;      // some of that, turned into native text
    std::string field;          // a field after the identifier
    std::size_t url_field = 0;  // which field of the line, counting its tabs, the entry's URL is
};

// Turns one line in the encoding of `decoder`, with or without its line end,
// into an entry as parse_line does the line decoded, with its fields in
// native text and a URL that does not fit one argument kept only at its start (see
// download_entry); its line number is left 0. The line is decoded `piece`
// bytes at a time (and up to 3 more, to end between characters), so that
// neither it nor a field is ever held decoded whole, and of a URL too long only
// its start is converted. False when the line does not decode.
bool parse_encoded_line(std::string_view line, const platform::text_decoder& decoder, download_entry& entry,
                        encoded_line_scratch& scratch, std::size_t piece = std::size_t{64} * 1024);

// A list that the run cannot take.
struct list_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A line that the run cannot take: its text does not decode in the list's
// encoding, or it is longer than any list holds.
struct line_error : list_error {
    line_error(std::size_t line, const std::string& problem);
    std::size_t line;
};

struct file_closer {
    // The list is only read, so closing it cannot lose anything.
    void operator()(std::FILE* file) const { (void)std::fclose(file); }
};
using list_file = std::unique_ptr<std::FILE, file_closer>;

// What the start of a regular file shows it to be.
struct file_start {
    bool empty = false;  // nothing in it, or nothing but a byte-order mark
    log_start log;
};

// Reads the start of the regular file `file` (see find_log), which is read
// from its start again afterwards. Throws std::system_error.
file_start read_file_start(std::FILE* file);

// The first lines that this run wrote to each standard stream, as a file or a
// pipe gets them, so that a list that they come back into (`fetchlist l.txt |
// tee -a l.txt`) is known by them. Each is kept as its length, its last few
// bytes and its SHA-256 digest, a few tens of bytes however long it is.
class own_lines {
public:
    enum class stream { output, error };

    // Whether lines of `to` are still kept.
    bool keeps(stream to) const { return count_[index(to)] < most_kept; }

    // A line written to `to`, without its line end.
    void add(stream to, std::string_view line);

    struct match {
        bool found = false;
        stream in = stream::output;
        bool ends_with = false;  // the line ends with the first line of `in`, rather than being one
    };
    // Whether a line read from a list, without its line end, is one of those
    // lines, or ends with the first line of a stream, which a list whose last
    // line has no line end gets joined onto it. Lines are compared without the
    // white space at their ends; a blank one is never kept.
    match find(std::string_view line) const;

    // Lines kept of each stream: appended output comes back oldest first.
    static constexpr std::size_t most_kept = 64;

private:
    struct kept_line {
        std::size_t size = 0;
        std::string tail;  // its last bytes, which rule most other lines out unhashed
        sha256_digest digest{};
        stream in = stream::output;
        bool first = false;  // the first line kept of its stream
    };
    static std::size_t index(stream s) { return s == stream::output ? 0 : 1; }
    std::vector<kept_line> kept_;
    std::size_t count_[2] = {0, 0};
};

// A list open for reading, from the first entry to the end of the run.
class download_list {
public:
    download_list(list_file file, platform::text_encoding encoding);
    // Opens the list. Throws std::system_error when it cannot be opened.
    download_list(const std::string& path, platform::text_encoding encoding);

    // Reads the next entry, reusing the storage of `entry`; false at the end of
    // the list, which is the end of the file or, where text files end so, a
    // Ctrl+Z. A URL that does not fit one argument of a program is not kept
    // (see download_entry). Throws line_error, also for the line of
    // run_banner and for one of the lines of `own` (see watch_for), list_error
    // for a list in UTF-16, and std::system_error when the list cannot be read.
    bool next(download_entry& entry);

    // Makes next stop at a line that is one of `own` (see own_lines::find),
    // which must outlive the list: the run's own output, come back into it.
    void watch_for(const own_lines* own) { own_ = own; }

    // Before the first entry is read: the number of entries that the run will
    // read, counted ahead where the list is a regular file, by reads of the
    // count's own (see entry_count); nothing where the list cannot be counted
    // so, or its reading failed.
    std::optional<std::size_t> count_ahead();

    // Before an entry: the count of count_ahead, counted on where the file has
    // grown since (see entry_count::count_on), or nothing where the list was
    // not counted ahead. A failure to count leaves the count as it was.
    std::optional<std::size_t> count_again();

    // After count_ahead, before the first entry: what the list's first bytes,
    // as far as the first read of them gives them, show it to be (see
    // find_log). Throws std::system_error.
    log_start log_at_start();

    // True once, as soon as it is known that a list that is not read as UTF-8
    // is UTF-8 text with a character of more than one byte, whose names come
    // out wrong: for a regular file from count_ahead, for another list at its
    // first line that holds a byte beyond ASCII.
    bool saved_as_utf8();

private:
    // Throws line_error for a line that is one of own_.
    void check_not_own(std::string_view line) const;

    list_file file_;
    line_reader reader_;
    platform::text_decoder decoder_;
    std::string bom_;  // the byte-order mark in native text, where the list's encoding has it
    encoded_line_scratch scratch_;
    std::optional<entry_count> count_;
    const own_lines* own_ = nullptr;
    std::size_t line_number_ = 0;
    bool ended_ = false;            // at a Ctrl+Z
    bool utf8_looked_for_ = false;  // whether the list was looked at for UTF-8 text
    bool utf8_found_ = false;       // and found to be; cleared once said
};
