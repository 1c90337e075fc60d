// A stand-in for the downloader. It takes the four arguments that fetchlist
// passes, found by their form wherever they stand: "--continue", "--tries=0",
// the URL (the one that does not begin with "-") and "--output-document=PATH".
// Any other argument, or one of them missing or repeated, ends it at once with
// fake_wget::refused_status and the reason on standard error and in the log.
// It appends what it was given (its arguments and working directory) to
// "calls.log" beside its own path, then acts on words in the URL:
//   status=N        exit with status N (on Windows up to 4294967295, as 0xC000013A)
//   signal=N        die by signal N
//   say=TEXT        print TEXT on standard output (up to the next "&")
//   remove-folder   remove the folder of its output file first
//   append=NAME     append the line "appended<TAB>http://h/appended" to the file NAME, appends=N
//                   times (once unless given)
//   hang            wait for a signal, note it in the log, and exit 128 + N; a hang-up that it was
//                   started to ignore stays ignored, as wget leaves it
//   leave=MS        leave a process running, which MS milliseconds later writes "left PID ended" to
//                   standard output and exits with status left-exit=N (0 unless given), or dies
//                   by signal left-kill=N (not on Windows)
//   wait-left       with leave=, wait for that process to end before going on
//   leave-hang      leave a process running that acts as "hang" does, noting "left PID " before each
//                   line
//   signals         note the stop signals that it was started with blocked and ignored, as
//                   "blocked N ..." and "ignored N ..." (not on Windows)
//   stop-parent=N   send signal N to its parent, then exit 0 (not on Windows)
//   fds             note its open descriptors above 2 in the log, as "fds N:PATH ..." (not on Windows)
//   std             note what its descriptors 0 to 2 are, as "std 0:PATH 1:PATH 2:PATH"; on Windows
//                   the file type of each standard handle, as "std 0:2 1:2 2:2" (2: a character device)
//   ctrl-c          send Ctrl+C to its console, then exit 0 at once (Windows only)
//   job             note, as its first act, whether it is in a job and the job's limits, as
//                   "job 1 LIMITS" (Windows only)
//   progress        first write a progress line to standard error without its line end, as wget
//                   leaves it when it is stopped; progress-line writes it whole
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_wget.hpp"

#ifdef _WIN32
#include <windows.h>

#include <process.h>
#define getpid _getpid
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

std::string log_path;

std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// `path` is UTF-8; the stream opens it by its wide name on Windows.
void append_to(const std::string& path, const std::string& text) {
    std::ofstream(std::filesystem::u8path(path), std::ios::binary | std::ios::app) << text;
}

void append(const std::string& text) { append_to(log_path, text); }

#ifndef _WIN32
// "N:PATH" for each descriptor from `first` to `last` that is open.
std::string descriptors(int first, int last) {
    std::string note;
    for (int fd = first; fd <= last; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) continue;
        char target[4096];
        const ssize_t size = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
        // Appended piece by piece, as GCC 12 warns falsely of an overlap in
        // "text" + a temporary string (-Wrestrict, GCC bug 105329).
        note += ' ';
        note += std::to_string(fd);
        note += ':';
        note.append(target, size > 0 ? static_cast<std::size_t>(size) : 0);
    }
    return note;
}
#endif

std::string field(const char* name, const std::string& value) {
    return std::string(name) + " " + std::to_string(value.size()) + ":" + value + "\n";
}

std::string note_prefix;  // "left PID " in a process that the fake left running

extern "C" void on_signal(int signal) {
    append(note_prefix + "signal " + std::to_string(signal) + "\n");
    std::_Exit(128 + signal);
}

[[noreturn]] void hang() {
    for (const int signal : {SIGINT, SIGTERM}) std::signal(signal, on_signal);
#ifdef SIGHUP
    if (std::signal(SIGHUP, on_signal) == SIG_IGN) std::signal(SIGHUP, SIG_IGN);
#endif
#ifdef SIGBREAK
    std::signal(SIGBREAK, on_signal);
#endif
    append(note_prefix + "waiting\n");
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// The process that the fake leaves running: it hangs, or ends `ms` milliseconds
// later with `status`, or by `signal` when that is not 0.
[[noreturn]] void left_running(bool hangs, int ms, int status, int signal) {
    note_prefix = "left " + std::to_string(getpid()) + " ";
    if (hangs) hang();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::printf("left %d ended\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    append("left " + std::to_string(getpid()) + " ended\n");
    if (signal != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    std::exit(status);
}

// Starts the process that the fake leaves running.
void leave(const std::string& self, bool hangs, int ms, int status, int signal, bool wait) {
#ifdef _WIN32
    (void)signal;
    std::wstring command_line = L"\"" + std::filesystem::u8path(self).wstring() + L"\" --left " +
                                std::to_wstring(hangs) + L" " + std::to_wstring(ms) + L" " +
                                std::to_wstring(status);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(std::filesystem::u8path(self).wstring().c_str(), command_line.data(), nullptr,
                        nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) {
        append("leave failed " + std::to_string(GetLastError()) + "\n");
        return;
    }
    CloseHandle(child.hThread);
    if (wait) WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hProcess);
#else
    (void)self;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) left_running(hangs, ms, status, signal);
    if (wait) waitpid(child, nullptr, 0);
#endif
}

// The text after `key` up to the next "&", or nullptr when the URL lacks `key`.
const char* word(const std::string& url, const char* key, std::string& value) {
    const std::size_t at = url.find(key);
    if (at == std::string::npos) return nullptr;
    const std::size_t from = at + std::strlen(key);
    value = url.substr(from, url.find('&', from) - from);
    return value.c_str();
}

struct downloader_arguments {
    std::string url;
    std::string output;  // the path after "--output-document="
};

// Finds the URL and the output in `argv`; the empty string, or why they are refused.
std::string read_arguments(const std::vector<std::string>& argv, downloader_arguments& found) {
    const std::string output_option = "--output-document=";
    bool has_continue = false;
    bool has_tries = false;
    bool has_url = false;
    bool has_output = false;
    const auto take = [](bool& seen) { return !std::exchange(seen, true); };
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        bool expected = false;
        if (arg == "--continue") {
            expected = take(has_continue);
        } else if (arg == "--tries=0") {
            expected = take(has_tries);
        } else if (arg.starts_with(output_option)) {
            expected = take(has_output);
            found.output = arg.substr(output_option.size());
        } else if (!arg.starts_with("-")) {
            expected = take(has_url);
            found.url = arg;
        }
        if (!expected) return "unexpected argument " + std::to_string(i) + " '" + arg + "'";
    }
    if (!has_continue) return "no --continue";
    if (!has_tries) return "no --tries=0";
    if (!has_url) return "no URL";
    if (!has_output) return "no " + output_option + "PATH";
    return "";
}

int act_as_wget(const std::vector<std::string>& argv) {
    const std::string& self = argv[0];
    log_path = self.substr(0, self.find_last_of("/\\") + 1) + "calls.log";
    if (argv.size() == 5 && argv[1] == "--left")
        left_running(argv[2] == "1", std::atoi(argv[3].c_str()), std::atoi(argv[4].c_str()), 0);

    std::string record =
        "call " + std::to_string(getpid()) + "\n" + field("cwd", utf8(std::filesystem::current_path()));
    for (const std::string& arg : argv) record += field("arg", arg);
    record += "end\n";

    downloader_arguments given;
    const std::string refused = read_arguments(argv, given);
    if (!refused.empty()) {
        append(record + fake_wget::refused_note + refused + "\n");
        std::fprintf(stderr, "fake wget: %s\n", refused.c_str());
        return fake_wget::refused_status;
    }
    const std::string& url = given.url;
#ifdef _WIN32
    if (url.find("job") != std::string::npos) {
        BOOL in_job = FALSE;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        const bool read = IsProcessInJob(GetCurrentProcess(), nullptr, &in_job) &&
                          QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits,
                                                    sizeof limits, nullptr);
        append("job " + std::to_string(in_job) + " " +
               (read ? std::to_string(limits.BasicLimitInformation.LimitFlags) : "?") + "\n");
    }
#endif
    std::string value;
    if (url.find("progress") != std::string::npos) {
        std::fputs(url.find("progress-line") != std::string::npos ? "   350K ..\n" : "   350K ..", stderr);
        std::fflush(stderr);
    }
#ifndef _WIN32
    if (url.find("signals") != std::string::npos) {
        sigset_t blocked;
        sigprocmask(SIG_BLOCK, nullptr, &blocked);
        std::string note_blocked = "blocked";
        std::string note_ignored = "ignored";
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            if (sigismember(&blocked, signal) == 1) note_blocked += " " + std::to_string(signal);
            struct sigaction action {};
            sigaction(signal, nullptr, &action);
            if (action.sa_handler == SIG_IGN) note_ignored += " " + std::to_string(signal);
        }
        record += note_blocked + "\n" + note_ignored + "\n";
    }
#endif
    if (url.find("leave-hang") != std::string::npos) {
        // The call is in the log before the process left running says that it
        // waits, which a test may stop the run at.
        append(record);
        record.clear();
        leave(self, true, 0, 0, 0, false);
    } else if (word(url, "leave=", value)) {
        const int ms = std::atoi(value.c_str());
        const int status = word(url, "left-exit=", value) ? std::atoi(value.c_str()) : 0;
        const int signal = word(url, "left-kill=", value) ? std::atoi(value.c_str()) : 0;
        leave(self, false, ms, status, signal, url.find("wait-left") != std::string::npos);
    }
    if (url.find("hang") != std::string::npos && url.find("leave-hang") == std::string::npos) {
        append(record);
        hang();
    }
    append(record);
    if (word(url, "say=", value)) std::printf("%s\n", value.c_str());
    if (url.find("remove-folder") != std::string::npos) {
        const std::string& output = given.output;
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::u8path(output.substr(0, output.rfind('/'))), ignored);
    }
    if (word(url, "append=", value)) {
        std::string times;
        for (int i = word(url, "appends=", times) ? std::atoi(times.c_str()) : 1; i > 0; --i)
            append_to(value, "appended\thttp://h/appended\n");
    }
    if (word(url, "signal=", value)) {
        const int signal = std::atoi(value.c_str());
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
#ifdef _WIN32
    if (url.find("std") != std::string::npos) {
        append("std");
        const DWORD handles[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (int i = 0; i < 3; ++i) {
            const HANDLE handle = GetStdHandle(handles[i]);
            const DWORD type = handle == nullptr || handle == INVALID_HANDLE_VALUE ? 99 : GetFileType(handle);
            std::string note = " ";
            note.append(std::to_string(i)).append(":").append(std::to_string(type));
            append(note);
        }
        append("\n");
    }
    // As a Ctrl+C that comes just as the download ends. A console event for the
    // whole console reaches only the sender's process group under Wine, and this
    // one's ignores Ctrl+C: the event goes to the group that console_helper named.
    if (url.find("ctrl-c") != std::string::npos) {
        const char* group = std::getenv("CONSOLE_HELPER_GROUP");
        if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, group != nullptr ? std::strtoul(group, nullptr, 10) : 0))
            append("ctrl-c failed " + std::to_string(GetLastError()) + "\n");
    }
#else
    if (url.find("fds") != std::string::npos) append("fds" + descriptors(3, 1023) + "\n");
    if (url.find("std") != std::string::npos) append("std" + descriptors(0, 2) + "\n");
    if (word(url, "stop-parent=", value)) kill(getppid(), std::atoi(value.c_str()));
#endif
    if (word(url, "status=", value)) return static_cast<int>(std::strtoul(value.c_str(), nullptr, 10));
    return 0;
}

}  // namespace

#ifdef _WIN32
// The arguments exactly as the C runtime split the command line, in UTF-8.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(utf8(std::filesystem::path(argv[i])));
    return act_as_wget(args);
}
#else
int main(int argc, char** argv) { return act_as_wget({argv, argv + argc}); }
#endif
