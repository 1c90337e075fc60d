#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <limits>
#include <system_error>

#include "line_start.hpp"
#include "platform.hpp"
#include "utf8.hpp"
#include "windows_command_line.hpp"
#include "windows_hold.hpp"
#include "windows_look.hpp"
#include "windows_paths.hpp"
#include "windows_start.hpp"

static_assert(windows_error_file_not_found == ERROR_FILE_NOT_FOUND &&
              windows_error_access_denied == ERROR_ACCESS_DENIED &&
              windows_error_already_exists == ERROR_ALREADY_EXISTS);
static_assert(windows_sem_failcriticalerrors == SEM_FAILCRITICALERRORS &&
              windows_sem_nogpfaulterrorbox == SEM_NOGPFAULTERRORBOX &&
              windows_sem_noopenfileerrorbox == SEM_NOOPENFILEERRORBOX);
static_assert(windows_job_limit_kill_on_job_close == JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE &&
              windows_job_limit_die_on_unhandled_exception == JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION);
static_assert(windows_file_attribute_directory == FILE_ATTRIBUTE_DIRECTORY &&
              windows_file_attribute_reparse_point == FILE_ATTRIBUTE_REPARSE_POINT &&
              windows_io_reparse_tag_mount_point == IO_REPARSE_TAG_MOUNT_POINT &&
              windows_io_reparse_tag_symlink == IO_REPARSE_TAG_SYMLINK);
static_assert(windows_drive_remote == DRIVE_REMOTE && windows_longest_ansi_path == MAX_PATH - 1);
static_assert(windows_extended_startupinfo_present == EXTENDED_STARTUPINFO_PRESENT &&
              windows_create_new_process_group == CREATE_NEW_PROCESS_GROUP &&
              windows_create_no_window == CREATE_NO_WINDOW);

namespace platform {

const char* const downloader_name = "wget.exe";
const char* const path_separators = "/\\";
const char shown_separator = '\\';
const bool windows_name_rules = true;
const bool ctrl_z_ends_text = true;
const bool slash_options = true;
// CreateProcessW is given the path as it stands, and says what it refuses.
const std::size_t longest_program_path = std::numeric_limits<std::size_t>::max();
const char* const downloader_hint = "put GNU Wget for Windows there as wget.exe";
// wget.exe opens its files through the ANSI interfaces, which take no longer path.
const std::size_t longest_downloader_path = windows_longest_ansi_path;

namespace {

// Text inside the program is UTF-8; the system's wide interfaces take UTF-16.
// Also text in another code page.
std::wstring widen(std::string_view text, UINT code_page = CP_UTF8) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    std::wstring wide(
        static_cast<std::size_t>(MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0)), L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
    return wide;
}

std::string narrow(std::wstring_view wide, UINT code_page = CP_UTF8, DWORD flags = 0) {
    if (wide.empty()) return {};
    const int size = static_cast<int>(wide.size());
    std::string text(static_cast<std::size_t>(WideCharToMultiByte(code_page, flags, wide.data(), size,
                                                                  nullptr, 0, nullptr, nullptr)),
                     '\0');
    WideCharToMultiByte(code_page, flags, wide.data(), size, text.data(), static_cast<int>(text.size()),
                        nullptr, nullptr);
    return text;
}

// The text that `call` writes into the buffer that it is given, as the
// system's calls of the kind of GetFullPathNameW do: `call(buffer, size)`
// returns the text's length, or, where the buffer is too small, the size that
// it needs with its closing NUL, or 0 when it fails: then "", with the error
// left for GetLastError.
template <typename Call>
std::wstring system_text(Call call) {
    std::wstring text(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = call(text.data(), static_cast<DWORD>(text.size()));
        if (size == 0) return {};
        const bool written = size < text.size();
        text.resize(size);
        if (written) return text;
    }
}

// `path` as the system makes it whole to open it: joined to the working
// directory, its separators "\\", its "." and ".." parts taken; "" where
// it would not.
std::wstring full_wide_path(const std::wstring& path) {
    return system_text([&path](wchar_t* buffer, DWORD size) {
        return GetFullPathNameW(path.c_str(), size, buffer, nullptr);
    });
}

// The size of the longest start of `text`, at most `most` bytes long, that
// ends between characters of the code page.
std::size_t code_page_cut(std::string_view text, UINT code_page, std::size_t most) {
    if (text.size() <= most) return text.size();
    if (code_page == CP_UTF8) return utf8_cut(text, most);
    CPINFO info{};
    if (!GetCPInfo(code_page, &info) || info.MaxCharSize == 1) return most;
    std::size_t at = 0;
    while (at < most) {
        const std::size_t size = IsDBCSLeadByteEx(code_page, static_cast<BYTE>(text[at])) ? 2 : 1;
        if (at + size > most) break;
        at += size;
    }
    return at;
}

// Converts `text` from the code page `from` into `to`, through UTF-16, a piece
// at a time, into `out`, measured first and then followed by `end`: a line of
// megabytes costs no more than itself and what it becomes. False when
// `strict` and the text does not decode.
bool convert_text(std::string_view text, UINT from, UINT to, DWORD to_flags, bool strict, std::string& out,
                  std::string_view end = "") {
    constexpr std::size_t piece = std::size_t{64} * 1024;
    const DWORD from_flags = strict ? MB_ERR_INVALID_CHARS : 0;
    std::wstring wide;
    std::size_t size = 0;
    for (const bool measuring : {true, false}) {
        if (!measuring) out.assign(size + end.size(), '\0');
        std::size_t written = 0;
        for (std::string_view rest = text; !rest.empty();) {
            std::size_t cut = code_page_cut(rest, from, piece);
            if (cut == 0) cut = rest.size();
            const int in = static_cast<int>(cut);
            const int units = MultiByteToWideChar(from, from_flags, rest.data(), in, nullptr, 0);
            if (units == 0) return false;
            wide.resize(static_cast<std::size_t>(units));
            MultiByteToWideChar(from, from_flags, rest.data(), in, wide.data(), units);
            const int bytes = WideCharToMultiByte(
                to, to_flags, wide.data(), units, measuring ? nullptr : out.data() + written,
                measuring ? 0 : static_cast<int>(size - written), nullptr, nullptr);
            if (bytes == 0) return false;
            written += static_cast<std::size_t>(bytes);
            rest.remove_prefix(cut);
        }
        size = written;
    }
    out.replace(size, end.size(), end);
    return true;
}

class windows_category_t : public std::error_category {
public:
    const char* name() const noexcept override { return "windows"; }
    std::string message(int code) const override { return describe_error(code); }
};

const windows_category_t windows_category;

int last_error_code() { return static_cast<int>(GetLastError()); }

std::system_error last_error(const std::string& what) {
    return std::system_error(last_error_code(), windows_category, what);
}

bool is_directory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Writes all of `text` through `write`, a call that may take only part of it.
// Returns 0 or the system's error code.
template <typename Char, typename Write>
int write_all(std::basic_string_view<Char> text, Write write, std::size_t most) {
    while (!text.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min(text.size(), most));
        if (!write(text.data(), chunk, &written)) return static_cast<int>(GetLastError());
        if (written == 0) return ERROR_WRITE_FAULT;
        text.remove_prefix(written);
    }
    return 0;
}

// A line as it goes out to one handle: at a console as UTF-16, so that every
// character shows whatever the console's code page; redirected, in the list's
// own encoding, the ANSI code page.
struct encoded_line {
    HANDLE handle = nullptr;
    bool console = false;
    std::wstring wide;
    std::string bytes;
};

bool is_console(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// A line as a file or a pipe gets it, followed by `end`.
std::string in_code_page(std::string_view line, std::string_view end) {
    std::string bytes;
    // A character outside the code page shows as "?", not as a near match
    // that would name another file.
    convert_text(line, CP_UTF8, CP_ACP, GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS, false, bytes, end);
    return bytes;
}

encoded_line encode_line(HANDLE handle, std::string_view line) {
    encoded_line encoded;
    encoded.handle = handle;
    encoded.console = is_console(handle);
    if (encoded.console) {
        encoded.wide = widen(escape_controls(line));
        encoded.wide += L"\r\n";
    } else {
        encoded.bytes = in_code_page(line, "\r\n");
    }
    return encoded;
}

// Writes a line that encode_line prepared; it allocates nothing. Returns 0 or
// the system's error code.
int write_encoded(const encoded_line& line) {
    const HANDLE handle = line.handle;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return ERROR_INVALID_HANDLE;
    if (line.console) {
        // A console takes a limited amount in one call.
        return write_all<wchar_t>(
            line.wide,
            [handle](const wchar_t* text, DWORD size, DWORD* written) {
                return WriteConsoleW(handle, text, size, written, nullptr);
            },
            std::size_t{16} * 1024);
    }
    // Elsewhere the whole line in one write, so that the lines of programs that share a log never splice.
    return write_all<char>(
        line.bytes,
        [handle](const char* text, DWORD size, DWORD* written) {
            return WriteFile(handle, text, size, written, nullptr);
        },
        MAXDWORD);
}

// What is known of a standard stream, to look at the byte before where the
// next line lands.
struct stream_look {
    bool known = false;
    bool disk = false;                     // a file on disk
    HANDLE reader = INVALID_HANDLE_VALUE;  // a handle of its own that reads the file, if it can be had
};
stream_look looks[2];

// Looks at the stream once; the handle that reads it is opened then.
const stream_look& look_of(std::FILE* stream, HANDLE handle) {
    stream_look& look = looks[stream == stdout ? 0 : 1];
    if (look.known) return look;
    look.known = true;
    look.disk = GetFileType(handle) == FILE_TYPE_DISK;
    if (look.disk)
        look.reader =
            ReOpenFile(handle, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    return look;
}

// Whether the next write to `handle` begins a line, by the byte before its
// file pointer, where the write lands.
line_state line_at(HANDLE handle, const stream_look& look) {
    LARGE_INTEGER at{};
    if (!SetFilePointerEx(handle, {}, &at, FILE_CURRENT)) return line_state::unknown;
    if (at.QuadPart == 0) return line_state::begun;
    if (look.reader == INVALID_HANDLE_VALUE) return line_state::unknown;
    OVERLAPPED where{};
    const auto last = static_cast<ULONGLONG>(at.QuadPart - 1);
    where.Offset = static_cast<DWORD>(last & 0xFFFFFFFF);
    where.OffsetHigh = static_cast<DWORD>(last >> 32);
    char byte = 0;
    DWORD got = 0;
    if (!ReadFile(look.reader, &byte, 1, &got, &where) || got != 1) return line_state::unknown;
    return byte == '\n' ? line_state::begun : line_state::open;
}

// Console events that stop the run arrive on a thread of their own, and reach
// every process on the console each in its own time: a downloader that took
// Ctrl+C itself could end, as if it had succeeded, before this program hears of
// it. So the downloader runs in a process group of its own, which ignores
// Ctrl+C, and this program ends its job (see start_and_wait). While a
// downloader runs (from just before it is created until its job is empty) an
// event is only recorded, and the wait wakes on it. At any other moment nothing
// may be waiting to notice it, so the handler ends the program itself, after
// the prepared line.
// The handler decides and records under phase_lock, so that an event that comes
// as a downloader ends is either seen by the main thread or handled as one
// outside a download, never lost between the two.
SRWLOCK phase_lock = SRWLOCK_INIT;
bool child_phase = false;
std::atomic<int> received_event{0};  // the event + 1, as CTRL_C_EVENT is 0
bool stops_caught = false;
// The port on which the wait for a downloader's job wakes: for the job's own
// messages, under job_key, and for a stop, under stop_key.
HANDLE wait_port = nullptr;
constexpr ULONG_PTR job_key = 1;
constexpr ULONG_PTR stop_key = 2;

// Where the run stands, the start of the line that a stop writes while no
// downloader runs. A plain array and a lock that needs no clean-up, so that
// both outlive every destructor that runs as the program ends.
SRWLOCK stop_start_lock = SRWLOCK_INIT;
HANDLE main_thread = nullptr;
char stop_start[2048];
std::size_t stop_start_size = 0;
char stop_end[256];
std::size_t stop_end_size = 0;

// The thread that writes the stop line, made at the start: one made at the
// moment of the stop may never run, if the main thread was suspended holding
// the lock that a new thread needs to start (as it does while the program ends).
HANDLE stop_line_ready = nullptr;
HANDLE stop_line_written = nullptr;
const encoded_line* stop_line = nullptr;
// How long, in milliseconds, the stop waits for its line to go out.
constexpr DWORD stop_line_wait = 2000;

DWORD WINAPI write_stop_line(void* /*unused*/) {
    WaitForSingleObject(stop_line_ready, INFINITE);
    write_encoded(*stop_line);
    SetEvent(stop_line_written);
    return 0;
}

// Writes the stop line on the thread made for it, waited for only a moment: a
// stream that cannot take it at once (a full pipe) must not hold up the stop.
// The line must outlive the program, as the write may still be under way.
void write_on_stop_thread(const encoded_line& line) {
    stop_line = &line;
    if (stop_line_ready != nullptr && SetEvent(stop_line_ready))
        WaitForSingleObject(stop_line_written, stop_line_wait);
    else
        write_encoded(line);
}

// Puts a line end before the line where one is needed (see needs_line_end):
// into a file, by the byte before where it lands; at a console, where the
// cursor does not stand at a line's start after a downloader that was cut
// short.
void begin_with_line_end(encoded_line& encoded, const stream_look& look, bool cut_short) {
    const line_state state =
        !encoded.console && look.disk ? line_at(encoded.handle, look) : line_state::unknown;
    bool line_end = needs_line_end(state, cut_short);
    if (CONSOLE_SCREEN_BUFFER_INFO console{};
        line_end && encoded.console && GetConsoleScreenBufferInfo(encoded.handle, &console))
        line_end = console.dwCursorPosition.X != 0;
    if (!line_end) return;
    if (encoded.console)
        encoded.wide.insert(0, L"\r\n");
    else
        encoded.bytes.insert(0, "\r\n");
}

BOOL WINAPI on_console_event(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    AcquireSRWLockExclusive(&phase_lock);
    // Once a stop has been taken, the main thread is reporting it: a second
    // request changes nothing.
    const bool main_thread_reports = child_phase || received_event.load() != 0;
    if (main_thread_reports) {
        int none = 0;
        received_event.compare_exchange_strong(none, static_cast<int>(event) + 1);
        if (wait_port != nullptr) PostQueuedCompletionStatus(wait_port, 0, stop_key, nullptr);
    }
    ReleaseSRWLockExclusive(&phase_lock);
    if (main_thread_reports) return TRUE;
    AcquireSRWLockShared(&stop_start_lock);
    std::string line(stop_start, stop_start_size);
    const std::string end(stop_end, stop_end_size);
    ReleaseSRWLockShared(&stop_start_lock);
    line += "stopped by " + describe_stop({static_cast<int>(event)}) + end;
    encoded_line encoded = encode_line(GetStdHandle(STD_ERROR_HANDLE), line);
    // Into a file, the line begins a line whoever wrote there last.
    begin_with_line_end(encoded, looks[1], false);
    // The run goes no further while the line is written, on a thread of its
    // own, which allocates nothing (the suspended thread may hold the heap's
    // lock). The program ends before this frame does.
    if (main_thread != nullptr) SuspendThread(main_thread);
    write_on_stop_thread(encoded);
    // As the system's default handler ends the program, but at once, with no
    // clean-up racing the main thread; Wine's default would end with status 0.
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

struct job_object {
    HANDLE handle = nullptr;
    HANDLE port = nullptr;
    // The attribute list that creates a process in the job.
    std::vector<char> attributes;
    int error = 0;
};

// Makes, in `job`, the job that every downloader of the run belongs to with
// all that it starts, and the attribute list that creates a process in it.
// Returns the error, or 0. The job's handle is not inherited, so it closes
// when this program ends, however it ends, and the system then ends every
// process in it.
int make_job(job_object& job) {
    job.handle = CreateJobObjectW(nullptr, nullptr);
    if (job.handle == nullptr) return last_error_code();
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = windows_job_limits;
    if (!SetInformationJobObject(job.handle, JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return last_error_code();
    job.port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    if (job.port == nullptr) return last_error_code();
    // The key is a number that the port hands back, not an address.
    void* const key = reinterpret_cast<void*>(job_key);  // NOLINT(performance-no-int-to-ptr)
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{key, job.port};
    if (!SetInformationJobObject(job.handle, JobObjectAssociateCompletionPortInformation, &association,
                                 sizeof association))
        return last_error_code();
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    job.attributes.resize(size);
    auto* const list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(job.attributes.data());
    // The list keeps the address of the value, not a copy of it: `job` must stay where it is.
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size) ||
        !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job.handle, sizeof job.handle,
                                   nullptr, nullptr))
        return last_error_code();
    return 0;
}

// The job, made once, in place, as its attribute list names its handle by address.
const job_object& downloader_job() {
    static job_object job;
    static const int error = make_job(job);
    if (error != 0 && job.error == 0) {
        job.error = error;
        if (job.handle != nullptr) CloseHandle(job.handle);
        if (job.port != nullptr) CloseHandle(job.port);
        job.handle = job.port = nullptr;
    }
    return job;
}

// The processes of the job other than the started one, by their process ID,
// so that their ends can be read once they have ended.
struct job_process {
    DWORD id = 0;
    HANDLE handle = nullptr;
};

// How long the wait goes without a message of the job before it counts the
// job's processes itself: the system does not promise to deliver every one.
constexpr DWORD recount_after_ms = 1000;

// How many processes the job has, or -1 when that cannot be read.
long processes_in(HANDLE job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                   nullptr))
        return -1;
    return static_cast<long>(accounting.ActiveProcesses);
}

// Ends every process of the job, as Ctrl+C ends a console program.
void end_job(HANDLE job, HANDLE started) {
    if (!TerminateJobObject(job, STATUS_CONTROL_C_EXIT)) TerminateProcess(started, STATUS_CONTROL_C_EXIT);
}

// Starts the downloader in `job` and waits until it and everything it started
// have ended, or for a stop request, which ends them all.
process_result start_and_wait(const job_object& job, const std::wstring& application,
                              std::wstring& command_line, STARTUPINFOEXW& startup) {
    using kind = process_result::kind;
    // Messages that a previous downloader left, which would tell of this one.
    DWORD message = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    while (GetQueuedCompletionStatus(job.port, &message, &key, &overlapped, 0)) {
    }
    // A stop request that came before the child existed.
    if (received_event.load() != 0) return {kind::interrupted, 0};
    PROCESS_INFORMATION child{};
    // The application is named, so the system neither searches for it nor reads
    // it from the command line; no command interpreter takes part. Without a
    // stop handler to end its job, the downloader must take Ctrl+C itself.
    DWORD console_process = 0;
    const DWORD flags = windows_creation_flags(stops_caught, GetConsoleProcessList(&console_process, 1) == 0);
    startup.lpAttributeList =
        reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(const_cast<char*>(job.attributes.data()));
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                        nullptr, &startup.StartupInfo, &child))
        return {kind::not_started, last_error_code()};
    CloseHandle(child.hThread);

    std::vector<job_process> others;
    bool started_ended = false;
    DWORD left_failure = 0;  // of a process that ended after the started one
    bool ended = false;
    int error = 0;
    for (;;) {
        if (!ended && received_event.load() != 0) {
            end_job(job.handle, child.hProcess);
            ended = true;
        }
        if (!GetQueuedCompletionStatus(job.port, &message, &key, &overlapped, recount_after_ms)) {
            if (overlapped != nullptr || GetLastError() != WAIT_TIMEOUT) {
                error = last_error_code();
                break;
            }
            if (processes_in(job.handle) == 0) break;
            continue;
        }
        if (key != job_key) continue;
        // The job's messages carry a process ID in place of an OVERLAPPED.
        const auto id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(overlapped));
        if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
            // One left by an earlier downloader is told by the count.
            if (processes_in(job.handle) <= 0) break;
        } else if (message == JOB_OBJECT_MSG_NEW_PROCESS && id != child.dwProcessId) {
            // Not the limited right first, with which Wine answers no job question.
            HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, id);
            if (process == nullptr) process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id);
            BOOL in_job = FALSE;
            // An ID that a process which has ended already left to another.
            if (process != nullptr && IsProcessInJob(process, job.handle, &in_job) && in_job)
                others.push_back({id, process});
            else if (process != nullptr)
                CloseHandle(process);
        } else if (message == JOB_OBJECT_MSG_EXIT_PROCESS ||
                   message == JOB_OBJECT_MSG_ABNORMAL_EXIT_PROCESS) {
            // From the messages, which come in the order of the ends: a child that the
            // downloader waited for ended before it, however late this wait reads that.
            if (id == child.dwProcessId) started_ended = true;
            const auto other =
                std::find_if(others.begin(), others.end(), [id](const job_process& p) { return p.id == id; });
            if (other == others.end()) continue;
            DWORD status = 0;
            if (started_ended && left_failure == 0 && GetExitCodeProcess(other->handle, &status) &&
                status != STILL_ACTIVE)
                left_failure = status;
            CloseHandle(other->handle);
            others.erase(other);
        }
    }
    for (const job_process& other : others) CloseHandle(other.handle);

    process_result result;
    DWORD status = 0;
    if (error != 0) {
        result = {kind::wait_failed, error};
        // What cannot be waited for must not go on beside the next downloader.
        TerminateJobObject(job.handle, ERROR_PROCESS_ABORTED);
        WaitForSingleObject(child.hProcess, INFINITE);
    } else if (ended) {
        result = {kind::interrupted, 0};
    } else if (!GetExitCodeProcess(child.hProcess, &status)) {
        result = {kind::wait_failed, last_error_code()};
    } else if (status == static_cast<DWORD>(STATUS_CONTROL_C_EXIT)) {
        // Ended as Ctrl+C ends a console program: a Windows shell takes it so too.
        int none = 0;
        received_event.compare_exchange_strong(none, CTRL_C_EVENT + 1);
        result = {kind::interrupted, 0};
    } else if (status == 0 && left_failure != 0) {
        result = {kind::exited, static_cast<int>(left_failure), true};
    } else {
        result = {kind::exited, static_cast<int>(status)};
    }
    CloseHandle(child.hProcess);
    return result;
}

// The handle that a standard stream writes to. The system's own, not the C
// runtime's, which has none for a handle that was missing at start-up.
HANDLE handle_of(std::FILE* stream) {
    if (stream == stdout) return GetStdHandle(STD_OUTPUT_HANDLE);
    if (stream == stderr) return GetStdHandle(STD_ERROR_HANDLE);
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));  // NOLINT(performance-no-int-to-ptr)
}

// The last downloader was ended from outside, perhaps in the middle of a line,
// and begin_line has not run since.
bool line_may_be_open = false;

// The command line's limit, its terminating NUL included, in UTF-16 units.
constexpr std::size_t longest_command_line = 32767;

}  // namespace

void prevent_error_dialogs() { SetErrorMode(GetErrorMode() | windows_error_mode); }

int open_closed_standard_streams() {
    // A program started without a console or standard handles (by a scheduler, a
    // service, a launcher) is normal on Windows: its messages go nowhere and its
    // downloaders get the null device too. A child's C runtime never opens a file
    // in place of a missing handle, so nothing else needs filling in.
    for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = GetStdHandle(which);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) continue;
        const HANDLE null_device =
            CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_EXISTING, 0, nullptr);
        if (null_device == INVALID_HANDLE_VALUE || !SetStdHandle(which, null_device)) throw last_error("NUL");
    }
    return 0;
}

std::vector<std::string> command_line_arguments(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
    return args;
}

std::string describe_error(int code, std::string_view subject) {
    wchar_t* buffer = nullptr;
    const DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = size > 0 ? narrow({buffer, size}) : "error " + std::to_string(code);
    LocalFree(buffer);
    // The inserts ("%1 is not a valid Win32 application") are left in the text
    // as they stand, and filled in here with the subject; without one, an insert
    // goes with the blank after it (the message names the thing already).
    std::string message;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '%' && at + 1 < text.size() && text[at + 1] >= '1' && text[at + 1] <= '9') {
            ++at;
            while (at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '9') ++at;
            if (!subject.empty())
                message.append(subject);
            else if (at + 1 < text.size() && text[at + 1] == ' ')
                ++at;
        } else {
            message += text[at];
        }
    }
    // The system's texts end in a full stop and a line end; a message line goes on after them.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.'))
        message.pop_back();
    return message;
}

std::string current_directory() {
    const std::wstring path =
        system_text([](wchar_t* buffer, DWORD size) { return GetCurrentDirectoryW(size, buffer); });
    if (path.empty()) throw last_error("GetCurrentDirectoryW");
    return narrow(path);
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

std::FILE* open_for_reading(const std::string& path, bool /*wait_for_writer*/) {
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

void wait_for_writer(std::FILE* /*file*/) {}

namespace {

// `name` with LCMapStringEx's `flags` applied, as the invariant locale has them.
std::string mapped_case(std::string_view name, DWORD flags) {
    const std::wstring wide = widen(name);
    if (wide.empty()) return {};
    const int wide_size = static_cast<int>(wide.size());
    const int size =
        LCMapStringEx(LOCALE_NAME_INVARIANT, flags, wide.data(), wide_size, nullptr, 0, nullptr, nullptr, 0);
    if (size == 0) return std::string(name);
    std::wstring mapped(static_cast<std::size_t>(size), L'\0');
    if (LCMapStringEx(LOCALE_NAME_INVARIANT, flags, wide.data(), wide_size, mapped.data(), size, nullptr,
                      nullptr, 0) == 0)
        return std::string(name);
    return narrow(mapped);
}

}  // namespace

std::string upper_case_name(std::string_view name) { return mapped_case(name, LCMAP_UPPERCASE); }

std::string other_case_name(std::string_view name) {
    std::string other = mapped_case(name, LCMAP_UPPERCASE);
    return other != name ? other : mapped_case(name, LCMAP_LOWERCASE);
}

std::size_t read_some(std::FILE* file, char* buffer, std::size_t size) {
    const int fd = _fileno(file);
    const int got = _read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
    if (got < 0) throw std::system_error(errno, std::generic_category(), "read");
    // At the end of a file the C runtime answers every later read with the
    // end, though a writer may add to the file; a seek to where it stands
    // clears that (and fails harmlessly on a pipe).
    if (got == 0) (void)_lseeki64(fd, 0, SEEK_CUR);
    return static_cast<std::size_t>(got);
}

namespace {

path_kind kind_of_error(DWORD error) {
    // A link that loops leads nowhere too.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                   error == ERROR_CANT_RESOLVE_FILENAME
               ? path_kind::nothing
               : path_kind::unknown;
}

// What opening `path` finds, with `flags`: FILE_FLAG_OPEN_REPARSE_POINT for
// the entry itself, none to go where a link leads. `tag` (if given) gets the
// entry's reparse tag.
path_kind kind_when_opened(const std::wstring& path, DWORD flags, DWORD* tag = nullptr) {
    const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kind_of_error(GetLastError());
    FILE_ATTRIBUTE_TAG_INFO info{};
    const bool known = GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info) != 0;
    CloseHandle(file);
    if (!known) return path_kind::unknown;
    if (tag != nullptr) *tag = info.ReparseTag;
    return windows_kind(info.FileAttributes);
}

}  // namespace

std::string device_named(const std::string& path) {
    return windows_device_of(narrow(full_wide_path(widen(path))));
}

path_state look_at(const std::string& path) {
    // Every user's links are made by whoever may make links: none is foreign.
    path_state state;
    if (!device_named(path).empty()) {
        state.leads_to = state.itself = path_kind::device;
        return state;
    }
    const std::wstring wide = widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        state.leads_to = state.itself = kind_of_error(GetLastError());
        return state;
    }
    state.leads_to = state.itself = windows_kind(attributes);
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return state;
    DWORD tag = 0;
    kind_when_opened(wide, FILE_FLAG_OPEN_REPARSE_POINT, &tag);
    if (!windows_is_link(attributes, tag)) return state;
    // Where a link leads is what opening it finds.
    state.itself = path_kind::link;
    state.leads_to = kind_when_opened(wide, 0);
    return state;
}

std::string full_path(const std::string& path) {
    const std::wstring full = full_wide_path(widen(path));
    return full.empty() ? path : narrow(full);
}

std::string long_name_of(const std::string& folder, std::string_view filename) {
    if (!windows_may_be_short_name(filename)) return "";
    const std::wstring path = widen(folder + "\\" + std::string(filename));
    const std::wstring long_path = system_text(
        [&path](wchar_t* buffer, DWORD size) { return GetLongPathNameW(path.c_str(), buffer, size); });
    if (long_path.empty()) return "";  // leads to nothing
    const std::string name = narrow(std::wstring_view(long_path).substr(long_path.find_last_of(L"\\/") + 1));
    return upper_case_name(name) == upper_case_name(filename) ? "" : name;
}

std::size_t read_at(std::FILE* file, char* buffer, std::size_t size, std::uint64_t offset) {
    // The list is read by this thread alone, so where it is read from next can
    // be moved and put back.
    const int fd = _fileno(file);
    const __int64 at = _lseeki64(fd, 0, SEEK_CUR);
    if (at < 0 || _lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0)
        throw std::system_error(errno, std::generic_category(), "lseek");
    const int got = _read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
    const int error = got < 0 ? errno : 0;
    if (_lseeki64(fd, at, SEEK_SET) < 0) throw std::system_error(errno, std::generic_category(), "lseek");
    if (error != 0) throw std::system_error(error, std::generic_category(), "read");
    return static_cast<std::size_t>(got);
}

std::uint64_t file_size(std::FILE* file) {
    const HANDLE handle =
        reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));  // NOLINT(performance-no-int-to-ptr)
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) throw last_error("GetFileSizeEx");
    return static_cast<std::uint64_t>(size.QuadPart);
}

bool is_regular_file(std::FILE* file) {
    const HANDLE handle =
        reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));  // NOLINT(performance-no-int-to-ptr)
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

namespace {

// A file's identity: its volume and its number there.
struct file_identity {
    ULONGLONG volume = 0;
    FILE_ID_128 id{};
};

bool identify(HANDLE handle, file_identity& identity) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK)
        return false;
    FILE_ID_INFO info{};
    if (GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info)) {
        identity.volume = info.VolumeSerialNumber;
        identity.id = info.FileId;
        return true;
    }
    // File systems without 128-bit numbers, such as FAT, have 64-bit ones.
    BY_HANDLE_FILE_INFORMATION older{};
    if (!GetFileInformationByHandle(handle, &older)) return false;
    identity.volume = older.dwVolumeSerialNumber;
    const ULONGLONG index = (ULONGLONG{older.nFileIndexHigh} << 32) | older.nFileIndexLow;
    std::memcpy(identity.id.Identifier, &index, sizeof index);
    return true;
}

// The identity of what is at `path`, a folder too; false with the system's
// error left for last_error_code.
bool identify(const std::string& path, file_identity& identity) {
    const HANDLE file = CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // identify sets no error for a handle that is not on a disk.
    SetLastError(ERROR_NOT_SUPPORTED);
    const bool known = identify(file, identity);
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return known;
}

bool same_file(const file_identity& a, const file_identity& b) {
    return a.volume == b.volume && std::memcmp(&a.id, &b.id, sizeof a.id) == 0;
}

// Whether the standard handle `which` writes to the file whose identity is `file`.
bool writes_to(DWORD which, const file_identity& file) {
    file_identity stream;
    if (!identify(GetStdHandle(which), stream)) return false;
    // Wine gives the volume of a standard handle as 0.
    const bool same_volume = stream.volume == file.volume || stream.volume == 0;
    return same_volume && std::memcmp(&stream.id, &file.id, sizeof file.id) == 0;
}

}  // namespace

std::string_view own_output_stream(std::FILE* file) {
    file_identity list;
    if (!identify(handle_of(file), list)) return "";
    if (writes_to(STD_OUTPUT_HANDLE, list)) return "standard output";
    if (writes_to(STD_ERROR_HANDLE, list)) return "standard error";
    return "";
}

bool is_standard_output(const std::string& path) {
    file_identity identity;
    return identify(path, identity) && writes_to(STD_OUTPUT_HANDLE, identity);
}

namespace {

// The name that the run's output folder is held by, and which folder that is.
HANDLE held_folder = nullptr;
file_identity held_identity;

}  // namespace

namespace {

// How the folder at `path` is reached where it is on a network share (see
// windows_network_share), or nullptr.
const char* network_share(const std::string& path) {
    const std::wstring wide = widen(path);
    bool remote = false;
    const HANDLE folder = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder != INVALID_HANDLE_VALUE) {
        FILE_REMOTE_PROTOCOL_INFO protocol{};
        remote =
            GetFileInformationByHandleEx(folder, FileRemoteProtocolInfo, &protocol, sizeof protocol) != 0;
        CloseHandle(folder);
    }
    const std::wstring full_wide = full_wide_path(wide);
    const std::string full = narrow(full_wide);
    // A drive's type is its root's, also through a device namespace ("\\.\N:\x").
    UINT drive_type = DRIVE_UNKNOWN;
    std::wstring volume(full_wide.size() + 2, L'\0');
    if (const std::string root = windows_drive_root(full); !root.empty())
        drive_type = GetDriveTypeW(widen(root).c_str());
    else if (!full_wide.empty() &&
             GetVolumePathNameW(full_wide.c_str(), volume.data(), static_cast<DWORD>(volume.size())))
        drive_type = GetDriveTypeW(volume.c_str());
    return windows_network_share(remote, full, drive_type);
}

}  // namespace

folder_hold hold_folder(const std::string& path) {
    // LockFileEx cannot lock a folder; a named object lives as long as a handle
    // to it is open: this program's, which the system closes when it ends, and
    // those that its downloaders inherit.
    file_identity identity;
    if (!identify(path, identity)) return {hold_result::cannot_hold, last_error_code()};
    if (held_folder != nullptr && same_file(held_identity, identity)) return {};
    const std::string name = windows_hold_name(identity.volume, identity.id.Identifier);
    if (name.empty()) return {hold_result::cannot_hold, ERROR_NOT_SUPPORTED};
    const std::wstring wide_name = widen(name);
    // Inherited by every downloader, so that the name lives until the last of them has ended.
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    // Left as it was when the object is new.
    SetLastError(ERROR_SUCCESS);
    const HANDLE object = CreateMutexW(&inherited, FALSE, wide_name.c_str());
    const auto create_error = static_cast<std::uint32_t>(GetLastError());
    std::uint32_t open_error = 0;
    if (object == nullptr && create_error == ERROR_ACCESS_DENIED) {
        // Whether the name is there, or this program may make no such name.
        const HANDLE existing = OpenMutexW(SYNCHRONIZE, FALSE, wide_name.c_str());
        open_error = existing == nullptr ? static_cast<std::uint32_t>(GetLastError()) : 0;
        if (existing != nullptr) CloseHandle(existing);
    }
    const hold_result result = windows_hold_result(object != nullptr, create_error, open_error);
    if (result != hold_result::held) {
        if (object != nullptr) CloseHandle(object);
        return {result, result == hold_result::cannot_hold ? static_cast<int>(create_error) : 0};
    }
    if (held_folder != nullptr) CloseHandle(held_folder);
    held_folder = object;
    held_identity = identity;
    folder_hold hold;
    // A run on another machine meets no object of this one.
    hold.only_here = network_share(path);
    return hold;
}

bool is_terminal(standard_stream stream) {
    return is_console(handle_of(stream == standard_stream::output ? stdout : stderr));
}

std::size_t bytes_of_characters(std::string_view text, std::size_t count) { return utf8_prefix(text, count); }

void create_directories(const std::string& path) {
    // Each folder above the last is made in turn. One that cannot be made is
    // reported only if the last one then fails for want of it.
    DWORD parent_error = 0;
    for (std::size_t at = path.find_first_of(path_separators, 1); at != std::string::npos;
         at = path.find_first_of(path_separators, at + 1)) {
        // With its separator, so that the system keeps a name's trailing blanks
        // and dots as it does for a folder inside a path.
        const std::wstring parent = widen(path.substr(0, at + 1));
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

std::string_view bytes_in_files(std::string_view line, std::string& converted) {
    converted = in_code_page(line, "");
    return converted;
}

int write_line(std::FILE* stream, std::string_view line) {
    const HANDLE handle = handle_of(stream);
    // A console shows a line of megabytes as it comes, each piece escaped and
    // widened on its own, so that the line is not held again several times over.
    if (is_console(handle)) {
        constexpr std::size_t piece = std::size_t{64} * 1024;
        while (line.size() > piece) {
            const std::size_t cut = code_page_cut(line, CP_UTF8, piece);
            const encoded_line part{handle, true, widen(escape_controls(line.substr(0, cut))), {}};
            if (const int error = write_encoded(part); error != 0) return error;
            line.remove_prefix(cut);
        }
        return write_encoded(encode_line(handle, line));
    }
    encoded_line encoded = encode_line(handle, line);
    begin_with_line_end(encoded, look_of(stream, handle), false);
    return write_encoded(encoded);
}

void begin_line(std::FILE* stream) {
    if (!line_may_be_open) return;
    line_may_be_open = false;
    const HANDLE handle = handle_of(stream);
    CONSOLE_SCREEN_BUFFER_INFO console{};
    if (GetConsoleScreenBufferInfo(handle, &console)) {
        if (console.dwCursorPosition.X == 0) return;
    } else if (const stream_look& look = look_of(stream, handle);
               look.disk && line_at(handle, look) != line_state::unknown) {
        return;  // the next line looks for itself
    }
    (void)write_encoded(encode_line(handle, ""));
}

// Each conversion names its code page, so there is no locale to set.
void set_up_locale() {}

text_encoding list_encoding() {
    const UINT code_page = GetACP();
    return {windows_code_page_name(code_page), code_page == CP_UTF8, code_page};
}

// Text is converted through UTF-16, which needs no state kept.
struct text_decoder::converters {};

text_decoder::text_decoder(text_encoding encoding) : encoding_(std::move(encoding)) {}

text_decoder::~text_decoder() = default;

bool text_decoder::to_utf8(std::string& text) const {
    if (encoding_.utf8) return is_valid_utf8(text);
    std::string utf8;
    if (!convert_text(text, encoding_.code_page, CP_UTF8, 0, true, utf8)) return false;
    text = std::move(utf8);
    return true;
}

// Native text on Windows is UTF-8. A member, as the POSIX decoder's is.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static)
bool text_decoder::to_native(std::string& /*text*/) const { return true; }

namespace {

// Bytes in hexadecimal, as messages show a character's code: "87 9A".
std::string hex_bytes(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        if (!text.empty()) text += ' ';
        append_hex(text, static_cast<unsigned char>(c), 2, true);
    }
    return text;
}

bool is_double_byte(UINT code_page) {
    CPINFO info{};
    return GetCPInfo(code_page, &info) && info.MaxCharSize > 1;
}

}  // namespace

std::optional<changed_character> text_decoder::changed_in_arguments(std::string_view text) const {
    const UINT code_page = encoding_.code_page;
    if (encoding_.utf8 || text.empty() || !is_double_byte(code_page)) return std::nullopt;
    // As the system makes a started program's ANSI command line of its wide one.
    const auto passed = [code_page](std::string_view bytes) {
        const std::wstring wide = widen(bytes, code_page);
        return std::pair{narrow(wide, code_page), narrow(wide)};
    };
    if (passed(text).first == text) return std::nullopt;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t size =
            IsDBCSLeadByteEx(code_page, static_cast<BYTE>(text[at])) && at + 1 < text.size() ? 2 : 1;
        const std::string_view bytes = text.substr(at, size);
        if (const auto [got, character] = passed(bytes); got != bytes)
            return changed_character{character, hex_bytes(bytes), hex_bytes(got)};
        at += size;
    }
    return std::nullopt;
}

argument_faults check_argument(std::string_view text) {
    const UINT code_page = GetACP();
    if (code_page == CP_UTF8 || text.empty()) return {};
    argument_faults faults;
    const std::wstring wide = widen(text);
    // A program that takes its arguments in the ANSI code page gets them as the
    // system fits them in, "Łódź" as "Lódz" in code page 1252.
    BOOL used_default = FALSE;
    const int size = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(),
                                         static_cast<int>(wide.size()), nullptr, 0, nullptr, &used_default);
    faults.not_in_encoding = size == 0 || used_default;
    if (!is_double_byte(code_page)) return faults;
    const std::string bytes = narrow(wide, code_page);
    if (std::count(bytes.begin(), bytes.end(), '\\') == std::count(text.begin(), text.end(), '\\'))
        return faults;
    for (std::size_t at = 0; at < wide.size(); ++at) {
        // Also a character that the system fits in as the backslash's own byte.
        const std::string code = narrow(std::wstring_view(wide).substr(at, 1), code_page);
        if (wide[at] != L'\\' && !code.empty() && code.back() == '\\') {
            faults.backslash_character = narrow(std::wstring_view(wide).substr(at, 1));
            faults.backslash_code = hex_bytes(code);
            break;
        }
    }
    return faults;
}

bool fits_one_argument(std::string_view arg) { return utf16_length(arg) < longest_command_line; }

std::string longest_argument() { return std::to_string(longest_command_line - 1) + " characters"; }

process_result run_process(const std::string& program, const std::vector<std::string>& args) {
    const std::wstring application = widen(program);
    std::wstring command_line = widen(make_windows_command_line(program, args));
    // As CreateProcessW refuses it; Wine would pass it on.
    if (command_line.size() >= longest_command_line)
        return {process_result::kind::not_started, ERROR_FILENAME_EXCED_RANGE};

    STARTUPINFOEXW extended{};
    STARTUPINFOW& startup = extended.StartupInfo;
    startup.cb = sizeof extended;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    const job_object& job = downloader_job();
    if (job.handle == nullptr) return {process_result::kind::not_started, job.error};

    AcquireSRWLockExclusive(&phase_lock);
    child_phase = true;
    wait_port = job.port;
    ReleaseSRWLockExclusive(&phase_lock);
    const process_result result = start_and_wait(job, application, command_line, extended);
    AcquireSRWLockExclusive(&phase_lock);
    child_phase = false;
    const int event = received_event.load();
    ReleaseSRWLockExclusive(&phase_lock);
    line_may_be_open = event != 0 || result.how == process_result::kind::wait_failed;
    if (event != 0) return {.how = process_result::kind::interrupted, .stop = {event - 1}};
    return result;
}

bool lies_with_program(int error) {
    switch (static_cast<DWORD>(error)) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_ACCESS_DENIED:
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_EXE_MACHINE_TYPE_MISMATCH:
            return true;
        default:
            return false;
    }
}

// Windows names no interpreter in a program's first line.
std::optional<std::string> start_of_missing_program(const std::string& /*program*/, int /*error*/) {
    return std::nullopt;
}

void catch_stop_signals() {
    // Known before a stop can come, as the handler looks at standard error's file.
    look_of(stdout, GetStdHandle(STD_OUTPUT_HANDLE));
    look_of(stderr, GetStdHandle(STD_ERROR_HANDLE));
    main_thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, GetCurrentThreadId());
    stops_caught = true;
    stop_line_ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stop_line_written = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE writer = stop_line_ready != nullptr && stop_line_written != nullptr
                              ? CreateThread(nullptr, SIZE_T{64} * 1024, write_stop_line, nullptr,
                                             STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr)
                              : nullptr;
    if (writer == nullptr)
        stop_line_ready = nullptr;
    else
        CloseHandle(writer);
    if (SetConsoleCtrlHandler(on_console_event, TRUE) == 0) throw last_error("SetConsoleCtrlHandler");
}

void set_stop_context(std::string_view line_start, std::string_view line_end) {
    AcquireSRWLockExclusive(&stop_start_lock);
    stop_start_size = std::min(line_start.size(), sizeof stop_start);
    std::memcpy(stop_start, line_start.data(), stop_start_size);
    stop_end_size = std::min(line_end.size(), sizeof stop_end);
    std::memcpy(stop_end, line_end.data(), stop_end_size);
    ReleaseSRWLockExclusive(&stop_start_lock);
}

void write_stop_line(std::FILE* stream, std::string_view line) {
    const HANDLE handle = handle_of(stream);
    encoded_line encoded = encode_line(handle, line);
    begin_with_line_end(encoded, look_of(stream, handle), line_may_be_open);
    line_may_be_open = false;
    // Never freed, as the program may end while it is being written.
    write_on_stop_thread(*new encoded_line(std::move(encoded)));
}

int end_by_stop(stop_request /*request*/) {
    // What a console program ends with when Ctrl+C or Ctrl+Break ends it.
    return static_cast<int>(STATUS_CONTROL_C_EXIT);
}

std::string describe_stop(stop_request request) {
    return request.id == CTRL_BREAK_EVENT ? "Ctrl+Break" : "Ctrl+C";
}

// Windows ends no process by a signal.
std::string describe_signal(int signal) { return "signal " + std::to_string(signal); }

}  // namespace platform
