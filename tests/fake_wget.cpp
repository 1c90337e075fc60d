// A stand-in for the downloader. It appends what it was given (its arguments and
// working directory) to "calls.log" beside its own path, then acts on words in
// its third argument, the URL:
//   status=N        exit with status N (on Windows up to 4294967295, as 0xC000013A)
//   signal=N        die by signal N
//   say=TEXT        print TEXT on standard output (up to the next "&")
//   remove-folder   remove the folder of its output file first
//   append=NAME     append the line "appended<TAB>http://h/appended" to the file NAME
//   hang            wait for a signal, note it in the log, and exit 128 + N
//   stop-parent=N   send signal N to its parent, then exit 0 (not on Windows)
//   fds             note its open descriptors above 2 in the log, as "fds N:PATH ..." (not on Windows)
//   std             note what its descriptors 0 to 2 are, as "std 0:PATH 1:PATH 2:PATH"; on Windows
//                   the file type of each standard handle, as "std 0:2 1:2 2:2" (2: a character device)
//   ctrl-c          send Ctrl+C to its console, then exit 0 at once (Windows only)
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
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <process.h>
#define getpid _getpid
#else
#include <fcntl.h>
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
        note += " " + std::to_string(fd) + ":" +
                std::string(target, size > 0 ? static_cast<std::size_t>(size) : 0);
    }
    return note;
}
#endif

std::string field(const char* name, const std::string& value) {
    return std::string(name) + " " + std::to_string(value.size()) + ":" + value + "\n";
}

extern "C" void on_signal(int signal) {
    append("signal " + std::to_string(signal) + "\n");
    std::_Exit(128 + signal);
}

// The text after `key` up to the next "&", or nullptr when the URL lacks `key`.
const char* word(const std::string& url, const char* key, std::string& value) {
    const std::size_t at = url.find(key);
    if (at == std::string::npos) return nullptr;
    const std::size_t from = at + std::strlen(key);
    value = url.substr(from, url.find('&', from) - from);
    return value.c_str();
}

int fake_wget(const std::vector<std::string>& argv) {
    const std::string& self = argv[0];
    log_path = self.substr(0, self.find_last_of("/\\") + 1) + "calls.log";

    std::string record =
        "call " + std::to_string(getpid()) + "\n" + field("cwd", utf8(std::filesystem::current_path()));
    for (const std::string& arg : argv) record += field("arg", arg);
    record += "end\n";

    const std::string url = argv.size() > 3 ? argv[3] : "";
    std::string value;
    if (url.find("progress") != std::string::npos) {
        std::fputs(url.find("progress-line") != std::string::npos ? "   350K ..\n" : "   350K ..", stderr);
        std::fflush(stderr);
    }
    if (url.find("hang") != std::string::npos) {
        for (const int signal : {SIGINT, SIGTERM}) std::signal(signal, on_signal);
#ifdef SIGHUP
        std::signal(SIGHUP, on_signal);
#endif
#ifdef SIGBREAK
        std::signal(SIGBREAK, on_signal);
#endif
        append(record);
        append("waiting\n");
        for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    append(record);
    if (word(url, "say=", value)) std::printf("%s\n", value.c_str());
    if (url.find("remove-folder") != std::string::npos && argv.size() > 4) {
        const std::string output = argv[4].substr(std::strlen("--output-document="));
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::u8path(output.substr(0, output.rfind('/'))), ignored);
    }
    if (word(url, "append=", value)) append_to(value, "appended\thttp://h/appended\n");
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
    return fake_wget(args);
}
#else
int main(int argc, char** argv) { return fake_wget({argv, argv + argc}); }
#endif
