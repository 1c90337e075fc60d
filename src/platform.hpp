// The operating system, as the program needs it. Each platform has one file that
// implements this header; no other file includes operating-system headers.
//
// Text crosses this layer as the platform's native narrow text: the bytes as they
// are on POSIX, UTF-8 on Windows.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The downloader's file name, looked up in the working directory only.
extern const char* const downloader_name;

// The characters that separate path components.
extern const char* const path_separators;

// The program's entry, which takes its arguments in the platform's own form:
// UTF-16 on Windows.
#ifdef _WIN32
#define FETCHLIST_MAIN wmain
using native_char = wchar_t;
#else
#define FETCHLIST_MAIN main
using native_char = char;
#endif

// The program's arguments after its own name, as native text.
std::vector<std::string> command_line_arguments(int argc, native_char** argv);

// The system's description of one of its error codes, for messages.
std::string describe_error(int code);

// The absolute path of the current working directory. Throws std::system_error.
std::string current_directory();

// The names of a folder's entries in the order the system lists them, without
// "." and "..". Throws std::system_error.
std::vector<std::string> directory_entries(const std::string& path);

// Opens a file for reading; a folder is refused with EISDIR. The file is not
// inherited by child processes. Throws std::system_error.
std::FILE* open_for_reading(const std::string& path);

bool path_exists(const std::string& path);

// Creates a folder and every missing folder above it. Throws std::system_error.
void create_directories(const std::string& path);

// Writes one line and its line end, and flushes it. Returns 0, or the error
// code when the stream would not take it.
int write_line(std::FILE* stream, std::string_view line);

// The encoding that list files are read in: the user's default text encoding.
struct text_encoding {
    std::string name;
    bool utf8 = false;
};
text_encoding list_encoding();

// Converts list text from a non-UTF-8 encoding into UTF-8, strictly. Returns
// false when the text does not decode.
bool decode_to_utf8(const text_encoding& encoding, std::string& text);

// Turns UTF-8 that came from decode_to_utf8 back into native text.
void utf8_to_native(const text_encoding& encoding, std::string& text);

struct process_result {
    enum class kind { exited, killed, not_started, interrupted };
    kind how = kind::exited;
    int code = 0;  // exit status, signal number, or error code
};

// Starts a program directly (no shell, no search path) with the given arguments
// after argv[0], inheriting the standard streams and current directory, and
// waits for it without a time limit. A stop request (see stop_signal) that
// arrives meanwhile is passed on to the child (a hang-up as a request to
// terminate), which is still waited for; one that came earlier keeps the
// program from starting (kind::interrupted).
process_result run_process(const std::string& program, const std::vector<std::string>& args);

// Makes the requests that stop the program (Ctrl+C and its kin) recorded
// rather than fatal, so that a running child can be stopped first.
void catch_stop_signals();

// The number of the stop request received so far, or 0.
int stop_signal();

// An exit status that tells the caller the program was stopped by `signal`.
int stop_exit_status(int signal);

// A short description of a signal, for messages.
std::string describe_signal(int signal);

}  // namespace platform
