// Starts a Windows program as the tests need it and exits with its exit code:
//   console_helper ctrl-c FILE PROGRAM ARGS...   on a console of its own, sends Ctrl+C to the
//                                                console once FILE exists
//   console_helper on-console PROGRAM ARGS...    on a console of its own, and nothing more
//   console_helper detached PROGRAM ARGS...      without a console or standard handles, as a
//                                                scheduler or a service starts a program
//   console_helper pipe-to FILE PROGRAM ARGS...  with a pipe as standard output, which the helper
//                                                copies into FILE, made first, as PowerShell 7's
//                                                `>` does
// Under Wine a program whose streams are not a terminal has no console, so only
// a console of the helper's own takes console events. The program's standard
// handles stay those that the helper was given.
#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

std::wstring quoted(std::wstring_view arg) {
    std::wstring line = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        line += c;
        backslashes = 0;
    }
    return line.append(2 * backslashes, L'\\') + L"\"";
}

BOOL WINAPI ignore_event(DWORD /*event*/) { return TRUE; }

int fail(const char* what) {
    std::fprintf(stderr, "console_helper: %s failed: error %lu\n", what, GetLastError());
    return 125;
}

std::wstring command_line_of(int argc, wchar_t** argv) {
    std::wstring line;
    for (int i = 0; i < argc; ++i) line += (i > 0 ? L" " : L"") + quoted(argv[i]);
    return line;
}

int run_piped_into(const wchar_t* file, const wchar_t* program, int argc, wchar_t** argv) {
    const HANDLE out =
        CreateFileW(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return fail("CreateFileW");
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherited, 0)) return fail("CreatePipe");
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command_line = command_line_of(argc, argv);
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(program, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &child))
        return fail("CreateProcessW");
    CloseHandle(child.hThread);
    CloseHandle(write_end);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        DWORD written = 0;
        if (!WriteFile(out, buffer, got, &written, nullptr)) return fail("WriteFile");
    }
    DWORD status = 0;
    WaitForSingleObject(child.hProcess, INFINITE);
    GetExitCodeProcess(child.hProcess, &status);
    return static_cast<int>(status);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 125;
    const std::wstring_view mode = argv[1];
    const bool detached = mode == L"detached";
    const bool on_console = mode == L"on-console";
    const bool pipe_to = mode == L"pipe-to";
    if (!detached && !on_console && !pipe_to && mode != L"ctrl-c") {
        std::fprintf(stderr, "console_helper: unknown mode %ls\n", argv[1]);
        return 125;
    }
    const int first = detached || on_console ? 2 : 3;
    if (argc <= first) return 125;
    if (pipe_to) return run_piped_into(argv[2], argv[first], argc - first, argv + first);

    std::wstring command_line = command_line_of(argc - first, argv + first);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    DWORD flags = 0;
    if (detached) {
        flags = DETACHED_PROCESS;
    } else {
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        FreeConsole();
        if (!AllocConsole()) return fail("AllocConsole");
        SetConsoleCtrlHandler(ignore_event, TRUE);
        SetEnvironmentVariableW(L"CONSOLE_HELPER_GROUP", std::to_wstring(GetCurrentProcessId()).c_str());
    }
    PROCESS_INFORMATION child{};
    if (!CreateProcessW(argv[first], command_line.data(), nullptr, nullptr, !detached, flags, nullptr,
                        nullptr, &startup, &child))
        return fail("CreateProcessW");
    CloseHandle(child.hThread);

    if (!detached && !on_console) {
        while (GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES &&
               WaitForSingleObject(child.hProcess, 50) == WAIT_TIMEOUT) {
        }
        if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return fail("GenerateConsoleCtrlEvent");
    }
    DWORD status = 0;
    WaitForSingleObject(child.hProcess, INFINITE);
    GetExitCodeProcess(child.hProcess, &status);
    return static_cast<int>(status);
}
