// The operating system, as the program needs it. Each platform has one file that
// implements this header; no other file includes operating-system headers.
//
// Text crosses this layer as the platform's native narrow text: the bytes as they
// are on POSIX, UTF-8 on Windows.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---- What the platform is

// The downloader's file name, looked up in the working directory only.
extern const char* const downloader_name;

// The longest path, in bytes, that the system takes for a program to start.
extern const std::size_t longest_program_path;

// The longest full path (see full_path), in UTF-16 units, that the downloader
// opens: on Windows 259, as wget.exe opens its files through the ANSI
// interfaces; no limit elsewhere.
extern const std::size_t longest_downloader_path;

// The characters that separate path components.
extern const char* const path_separators;

// The separator with which messages show the paths that the program joins:
// the platform's own, though "/" joins them in what the system is given.
extern const char shown_separator;

// Whether the file system follows Windows's rules for names: it compares them
// without regard to case, and drops the trailing dots and blanks of a name.
extern const bool windows_name_rules;

// Whether a text file ends at its first Ctrl+Z (0x1A), as the C runtime reads
// text files there and as "copy a+b" leaves them.
extern const bool ctrl_z_ends_text;

// Whether programs take options as "/?", as Windows programs do.
extern const bool slash_options;

// How to put a downloader into the working directory, for the message that
// says none is there.
extern const char* const downloader_hint;

// The program's entry, which takes its arguments in the platform's own form:
// UTF-16 on Windows.
#ifdef _WIN32
#define FETCHLIST_MAIN wmain
using native_char = wchar_t;
#else
#define FETCHLIST_MAIN main
using native_char = char;
#endif

// ---- Start-up

// Windows: keeps the system from holding the program, or any downloader that
// it starts, at an error dialog (a drive without a disk, a program that lacks
// a DLL, a crash), which a batch would wait on until someone clicks; the
// downloaders inherit the mode. Nothing elsewhere. First of all, before
// anything is opened.
void prevent_error_dialogs();

// Puts the null device on each standard stream that is closed, so that no file
// that the program or a child of it opens takes the stream's place. Call it
// before anything is opened. Returns the error that writing to standard output
// met before, when it was closed, or 0. Throws std::system_error when the null
// device cannot be opened.
int open_closed_standard_streams();

// The program's arguments after its own name, as native text.
std::vector<std::string> command_line_arguments(int argc, native_char** argv);

// The absolute path of the current working directory. Throws std::system_error.
std::string current_directory();

// The system's description of one of its error codes, for messages. Where the
// text has a place for a name, `subject` goes there.
std::string describe_error(int code, std::string_view subject = "");

// ---- Files and folders

// The names of a folder's entries in the order the system lists them, without
// "." and "..". Throws std::system_error.
std::vector<std::string> directory_entries(const std::string& path);

// Opens a file for reading; a folder is refused with EISDIR. The file is not
// inherited by child processes. A FIFO is read once it has a writer, or had
// one; with `wait_for_writer` false, open_for_reading does not wait for it, and
// wait_for_writer must be called before the file is read. Throws
// std::system_error.
std::FILE* open_for_reading(const std::string& path, bool wait_for_writer = true);

// Waits until a FIFO that open_for_reading did not wait for has a writer, or
// had one, so that it reads as a list is read; nothing for any other file. No
// byte is taken meanwhile. Throws std::system_error.
void wait_for_writer(std::FILE* file);

// Reads what is there, up to `size` bytes, waiting only while there is
// nothing: from a pipe, a line that has come is taken without waiting for
// more. Returns 0 at the end of the file. The stream's own buffer is not used.
// Throws std::system_error.
std::size_t read_some(std::FILE* file, char* buffer, std::size_t size);

// Reads up to `size` bytes at `offset` of a regular file, leaving where its
// next read begins as it is. Returns 0 at the end of the file. Throws
// std::system_error.
std::size_t read_at(std::FILE* file, char* buffer, std::size_t size, std::uint64_t offset);

// The size of a regular file, as it is now. Throws std::system_error.
std::uint64_t file_size(std::FILE* file);

// Whether an open file is a regular file, whose lines can be counted ahead.
bool is_regular_file(std::FILE* file);

// The name of the standard stream, "standard output" or "standard error",
// that writes to the file open as `file`, or "" when neither does. A terminal
// or another device, which gives back nothing that is written to it, is no
// such file.
std::string_view own_output_stream(std::FILE* file);

// Whether `path` names the file that standard output writes to, as
// own_output_stream tells it, without opening it.
bool is_standard_output(const std::string& path);

enum class path_kind {
    nothing,  // no entry, or none where a link leads: it leads nowhere, loops, or goes through a file
    folder,
    link,  // a symbolic link (only what the path itself is)
    file,  // a regular file
    fifo,
    device,
    socket,
    unknown,  // the system would not say (a folder above it cannot be searched)
};

// What is at a path, in both views that the run needs: where the path leads,
// as opening it finds it, and the entry that the path itself names, so that a
// link that leads nowhere is not taken for nothing.
struct path_state {
    path_kind leads_to = path_kind::nothing;  // through links: never link
    path_kind itself = path_kind::nothing;    // the same where the system has no links
    // The path itself is a symbolic link that a user other than the
    // administrator and the one running the program owns: someone else chose
    // where it leads.
    bool foreign_link = false;
};
path_state look_at(const std::string& path);

// The device that `path` names, as the system takes it ("aux" for "aux.txt"
// where Windows takes that for its device AUX), or "" where it names a file:
// always, where devices have paths of their own (/dev).
std::string device_named(const std::string& path);

// `path` made whole as the system makes it to open it: on Windows joined to
// the working directory, with its separators "\\"; elsewhere as it is.
std::string full_path(const std::string& path);

// The long name of the file in `folder` that `filename` is the short (8.3)
// name of, as Windows gives its files two names: "verylongfilename.bin" for
// "VERY~AZ5.BIN". "" where it names no other file's, and where files have one
// name.
std::string long_name_of(const std::string& folder, std::string_view filename);

// Creates a folder and every missing folder above it. Throws std::system_error.
void create_directories(const std::string& path);

// A name upper-cased, to compare names without case: on Windows as its file
// systems compare them; elsewhere as Unicode upper-cases each character of
// the locale's encoding (read as UTF-8 in the C locale), given in UTF-8, as
// the disks that compare names without case (FAT, exFAT, SMB) do by tables of
// their own. İ is taken for I, which no disk's table does: the names are then
// only asked about (see spelled_otherwise). Bytes that are no character stay
// as they are.
std::string upper_case_name(std::string_view name);

// Another spelling of a name that a disk which compares names without case
// takes for the same: the name upper-cased, or where that changes nothing,
// lower-cased, in native text; the name itself where neither changes it.
std::string other_case_name(std::string_view name);

// ---- The hold on the output folder

enum class hold_result {
    held,                  // the run holds the folder
    held_elsewhere,        // another process holds it
    held_by_another_user,  // Windows: another user's process holds it
    cannot_hold,           // not a folder that can be opened, or a file system that cannot hold one
};

struct folder_hold {
    hold_result result = hold_result::held;
    int error = 0;  // why, for cannot_hold
    // Held, but on a network file system, named here, where only runs on this
    // machine see the hold.
    const char* only_here = nullptr;
};

// Takes the run's exclusive hold on the folder at `path`, known by its identity
// rather than its spelling, without waiting, so that a second run that writes
// into the same folder is refused. A hold on another folder passes to this one;
// asking again for the folder already held does nothing. The hold lasts until
// the program and the downloaders it started have ended, however it ends,
// leaves nothing on disk, and keeps no other program from reading or writing
// the folder.
folder_hold hold_folder(const std::string& path);

// ---- Output

// Writes one line and its line end in one write, so that lines of programs
// that share a log never splice. At a terminal, control characters show
// escaped (see escape_controls), and a line of megabytes goes out in pieces;
// elsewhere the bytes go out as they are. Returns 0, or the error code when the
// stream would not take it.
int write_line(std::FILE* stream, std::string_view line);

// Into a regular file, write_line writes a line end before the line where
// the byte before where it lands is not one, whoever wrote it there, so that
// each line begins a line (unless another process writes between the look
// and the line). The file is read by a descriptor kept for each stream, opened
// once when first needed; where the file cannot be read, no look is made.

// After a child that was ended from outside (stopped, killed, or waited for in
// vain), perhaps in the middle of a line, makes the next line written to
// `stream` begin a line of its own: to a terminal or a pipe, or into a file
// that gives no look, a line end is written now. After any other child, or a
// second time, it does nothing.
void begin_line(std::FILE* stream);

// Once a stop is being handled, in place of begin_line and write_line: writes
// the line, after the line end that they would write first, so that no
// writing holds up the stop or ends the program otherwise (a reader that has
// gone, or stopped reading): on POSIX in one write of at most PIPE_BUF bytes,
// only if the stream takes it at once; on Windows on a thread of its own,
// waited for a moment. What cannot go out is dropped.
void write_stop_line(std::FILE* stream, std::string_view line);

// The bytes that write_line writes for `line` into a file or a pipe, without
// its line end, in the list's encoding: `line` itself, where that is native
// text, or else `converted`, which they are put into.
std::string_view bytes_in_files(std::string_view line, std::string& converted);

enum class standard_stream { output, error };

// Whether a standard stream is a terminal (on Windows a console): one that a
// person reads, as a log is not.
bool is_terminal(standard_stream stream);

// ---- Text

// Takes the user's locale from the environment, for the list's encoding and
// the text that terminals show. One step of start-up, after
// open_closed_standard_streams, as it opens files.
void set_up_locale();

// The encoding that list files are read in: the user's default text encoding.
struct text_encoding {
    std::string name;
    bool utf8 = false;
    unsigned code_page = 0;  // Windows: the code page; 0 elsewhere
};
text_encoding list_encoding();

// A character of the list whose bytes a started program would get otherwise.
struct changed_character {
    std::string character;     // in native text
    std::string list_bytes;    // as the list has it, in hexadecimal: "87 9A"
    std::string passed_bytes;  // as the program would get it: "81 E6"
};

// Converts list text between its encoding and UTF-8, in which lines are split
// and trimmed.
class text_decoder {
public:
    explicit text_decoder(text_encoding encoding);
    ~text_decoder();
    text_decoder(const text_decoder&) = delete;
    text_decoder& operator=(const text_decoder&) = delete;

    const text_encoding& encoding() const { return encoding_; }

    // Converts text from the encoding into UTF-8, strictly. Returns false when
    // the text does not decode.
    bool to_utf8(std::string& text) const;

    // The first character of `text`, in the encoding, whose bytes a program
    // started with it in an argument would not get as they are: Windows writes
    // a program's ANSI command line from the wide one, in the one code that it
    // gives each character, and a code page may have two for one (87 9A and
    // 81 E6 are both U+2235 in code page 932). Nothing where arguments are
    // bytes, or where every character has one code.
    std::optional<changed_character> changed_in_arguments(std::string_view text) const;

    // Turns UTF-8 that came from to_utf8 back into native text.
    // Returns false, leaving the text as it was, for text that the encoding
    // cannot hold (which never came from to_utf8).
    bool to_native(std::string& text) const;

private:
    struct converters;
    text_encoding encoding_;
    std::unique_ptr<converters> converters_;
};

// The size in bytes of the first `count` characters of native text, or of all
// of it when it has fewer: where to cut it between characters.
std::size_t bytes_of_characters(std::string_view text, std::size_t count);

// ---- Arguments of a started program

// What keeps a started program from getting native text, as one of its
// arguments, as it is written: none of it where arguments are bytes.
struct argument_faults {
    // A character that the encoding in which programs take their arguments
    // (the list's) lacks, which the system replaces.
    bool not_in_encoding = false;
    // A character whose code in that encoding, as the system writes it, ends
    // in the byte of a backslash (as 表 in code page 932): the downloader
    // takes every such byte of a path for a folder separator. The first such
    // character, and its code in hexadecimal ("95 5C"), or "".
    std::string backslash_character;
    std::string backslash_code;
};
argument_faults check_argument(std::string_view text);

// Whether the system can pass `arg` to a program as one argument.
bool fits_one_argument(std::string_view arg);

// The most that fits, for messages: "131071 bytes".
std::string longest_argument();

// ---- Processes and stops

// A request to stop the run: Ctrl+C and its kin, as the platform tells it (a
// signal number on POSIX, a console control event on Windows).
struct stop_request {
    int id = 0;
};

struct process_result {
    enum class kind { exited, killed, not_started, wait_failed, interrupted };
    kind how = kind::exited;
    int code = 0;  // exited: the exit status; killed: the signal; otherwise the error, or 0
    // Exited or killed: the end of a process that the started program left
    // running, which failed after the program itself had succeeded.
    bool left_behind = false;
    stop_request stop{};  // interrupted: the request
};

// Starts a program directly (no shell, no search path) with the given arguments
// after argv[0], inheriting the standard streams and current directory, with
// the stop requests let through, and waits without a time limit for it and for
// every process that it starts, down to the last one, wherever that went (a
// wrapper's downloader, a download gone to the background). Children that
// this program had before it started any (left to it by a shell that ran it
// with exec) are no part of that. The result is the program's own end, unless
// it succeeded and a process that it left running failed after it: the first
// of those. The started program does not outlive this program, however this
// program ends. A stop request (see catch_stop_signals) that arrives
// meanwhile is passed on to all of them, which are still waited for, and the
// result is kind::interrupted; a second request ends them outright.
// Throws std::system_error when the stop requests cannot be held back meanwhile.
process_result run_process(const std::string& program, const std::vector<std::string>& args);

// Where starting `program` failed with `error` as if the file were missing,
// though a regular file is there (a script whose interpreter is missing, a
// program whose loader is): its first bytes, as far as the system looks for
// what it names. Otherwise, and where the file cannot be read, nothing.
std::optional<std::string> start_of_missing_program(const std::string& program, int error);

// Whether an error that starting a program met lies with the program file
// (nothing there, not runnable, not a program), which only another file
// there mends, rather than with the moment (too little memory, too many
// processes) or with one start's arguments.
bool lies_with_program(int error);

// Sets up the requests that stop the program (Ctrl+C and its kin), whatever
// the caller blocked. While a child runs they are passed on to it and
// recorded, so that the caller can report them once the child has ended and
// then call end_by_stop. At any other moment one ends the program at once,
// with the line that set_stop_context prepared. A request that the program was
// started to ignore stays ignored, for it and its children. Throws
// std::system_error, naming the call that failed.
void catch_stop_signals();

// The line written when a stop request ends the program while no child runs:
// `line_start`, then "stopped by ...", then `line_end`. Throws std::system_error
// when the stop requests cannot be held back while it is set.
void set_stop_context(std::string_view line_start, std::string_view line_end = "");

// Ends the program as the stop request ends a program that does not catch
// it, so that a shell around it stops too. Where that cannot be done, it
// returns the exit status to end with.
int end_by_stop(stop_request request);

// A stop request as messages name it: "signal 2 (Interrupt)", "Ctrl+C".
std::string describe_stop(stop_request request);

// A short description of the signal that killed a process, for messages.
std::string describe_signal(int signal);

}  // namespace platform
