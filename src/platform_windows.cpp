#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cwchar>
#include <system_error>

#include "download_job.hpp"
#include "platform.hpp"

namespace platform {

const char* const downloader_name = "wget.exe";
const char* const path_separators = "/\\";

namespace {

// Text inside the program is UTF-8; the system's wide interfaces take UTF-16.
std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    std::wstring wide(
        static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
    return wide;
}

std::string narrow(std::wstring_view wide, UINT code_page = CP_UTF8) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    std::string text(static_cast<std::size_t>(
                         WideCharToMultiByte(code_page, 0, wide.data(), size, nullptr, 0, nullptr, nullptr)),
                     '\0');
    WideCharToMultiByte(code_page, 0, wide.data(), size, text.data(), static_cast<int>(text.size()), nullptr,
                        nullptr);
    return text;
}

class windows_category_t : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }
    std::string message(int code) const override { return describe_error(code); }
};

const windows_category_t windows_category;

std::system_error last_error(const std::string& what) {
    return std::system_error(static_cast<int>(GetLastError()), windows_category, what);
}

bool is_directory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Console events that stop the run. They arrive on a thread of their own, so
// they are only recorded here; the downloader, on the same console, gets them too.
std::atomic<int> received_event{0};

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    received_event.store(static_cast<int>(event) + 1);
    return TRUE;
}

// Writes all of `text` through `write`, a call that may take only part of it.
// Returns 0 or the system's error code.
template <typename Char, typename Write>
int write_all(std::basic_string_view<Char> text, Write write) {
    constexpr std::size_t most = std::size_t{16} * 1024;
    while (!text.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min(text.size(), most));
        if (!write(text.data(), chunk, &written)) return static_cast<int>(GetLastError());
        if (written == 0) return ERROR_WRITE_FAULT;
        text.remove_prefix(written);
    }
    return 0;
}

}  // namespace

std::vector<std::string> command_line_arguments(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
    return args;
}

std::string describe_error(int code) {
    wchar_t* buffer = nullptr;
    const DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message = size > 0 ? narrow({buffer, size}) : "error " + std::to_string(code);
    LocalFree(buffer);
    // The system's texts end in a full stop and a line end; a message line goes on after them.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.'))
        message.pop_back();
    return message;
}

std::string current_directory() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (size == 0) throw last_error("GetCurrentDirectoryW");
        if (size < buffer.size()) {
            buffer.resize(size);
            return narrow(buffer);
        }
        buffer.resize(size);
    }
}

std::vector<std::string> directory_entries(const std::string& path) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW(widen(path + "\\*").c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) throw last_error(path);
    std::vector<std::string> names;
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(narrow(name));
    } while (FindNextFileW(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES)
        throw std::system_error(static_cast<int>(error), windows_category, path);
    return names;
}

std::FILE* open_for_reading(const std::string& path) {
    const std::wstring wide = widen(path);
    if (is_directory(wide)) throw std::system_error(std::make_error_code(std::errc::is_a_directory), path);
    // The handle is not inheritable, so the downloader does not hold the list open.
    const HANDLE file =
        CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw last_error(path);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        throw std::system_error(errno, std::generic_category(), path);
    }
    std::FILE* stream = _fdopen(fd, "rb");
    if (stream == nullptr) {
        const int error = errno;
        _close(fd);
        throw std::system_error(error, std::generic_category(), path);
    }
    return stream;
}

bool path_exists(const std::string& path) {
    return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void create_directories(const std::string& path) {
    // Each folder above the last is made in turn. One that cannot be made is
    // reported only if the last one then fails for want of it.
    DWORD parent_error = 0;
    for (std::size_t at = path.find_first_of(path_separators, 1); at != std::string::npos;
         at = path.find_first_of(path_separators, at + 1)) {
        const std::wstring parent = widen(path.substr(0, at));
        if (CreateDirectoryW(parent.c_str(), nullptr) || is_directory(parent)) continue;
        if (parent_error == 0) parent_error = GetLastError();
    }
    const std::wstring wide = widen(path);
    if (CreateDirectoryW(wide.c_str(), nullptr)) return;
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS && is_directory(wide)) return;
    if (error == ERROR_PATH_NOT_FOUND && parent_error != 0) error = parent_error;
    throw std::system_error(static_cast<int>(error), windows_category, path);
}

int write_line(std::FILE* stream, std::string_view line) {
    // The C runtime hands out the stream's handle as an integer.
    const HANDLE handle =
        reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));  // NOLINT(performance-no-int-to-ptr)
    if (handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        // At a console every character shows, whatever the console's code page.
        return write_all<wchar_t>(widen(line) + L"\r\n",
                                  [handle](const wchar_t* text, DWORD size, DWORD* written) {
                                      return WriteConsoleW(handle, text, size, written, nullptr);
                                  });
    }
    // Redirected, the text goes out in the list's own encoding, the ANSI code page.
    return write_all<char>(narrow(widen(line), CP_ACP) + "\r\n",
                           [handle](const char* text, DWORD size, DWORD* written) {
                               return WriteFile(handle, text, size, written, nullptr);
                           });
}

text_encoding list_encoding() {
    const UINT code_page = GetACP();
    return {"code page " + std::to_string(code_page), code_page == CP_UTF8};
}

bool decode_to_utf8(const text_encoding& /*encoding*/, std::string& text) {
    if (text.empty()) return true;
    const UINT code_page = GetACP();
    const int size = static_cast<int>(text.size());
    const int wide_size = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (wide_size == 0) return false;
    std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
    MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), wide_size);
    text = narrow(wide);
    return true;
}

void utf8_to_native(const text_encoding& /*encoding*/, std::string& /*text*/) {}

process_result run_process(const std::string& program, const std::vector<std::string>& args) {
    if (const int event = received_event.load(); event != 0)
        return {process_result::kind::interrupted, event};
    const std::wstring application = widen(program);
    std::wstring command_line = widen(make_windows_command_line(program, args));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION child{};
    // The application is named, so the system neither searches for it nor reads
    // it from the command line; no command interpreter takes part.
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &child))
        return {process_result::kind::not_started, static_cast<int>(GetLastError())};
    CloseHandle(child.hThread);
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hProcess);
    if (const int event = received_event.load(); event != 0)
        return {process_result::kind::interrupted, event};
    return {process_result::kind::exited, static_cast<int>(status)};
}

void catch_stop_signals() { SetConsoleCtrlHandler(on_console_event, TRUE); }

int stop_signal() { return received_event.load(); }

int stop_exit_status(int /*signal*/) {
    // What a console program ends with when Ctrl+C ends it.
    return static_cast<int>(STATUS_CONTROL_C_EXIT);
}

std::string describe_signal(int signal) { return signal == CTRL_BREAK_EVENT + 1 ? "Ctrl+Break" : "Ctrl+C"; }

}  // namespace platform
