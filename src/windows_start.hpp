// How a downloader is started on Windows, and what it inherits. Portable, so
// that its rules are tested on every platform; the values are winbase.h's and
// winnt.h's, checked against them where the Windows build compiles.
#pragma once

#include <cstdint>

// The error mode that the program sets first of all, and that every
// downloader inherits: no dialog for a drive without a disk, a program that
// lacks a DLL, or a crash, which would hold a batch until someone clicks.
// SEM_NOGPFAULTERRORBOX also keeps Windows Error Reporting from writing crash
// dumps of either program.
constexpr std::uint32_t windows_sem_failcriticalerrors = 0x0001;
constexpr std::uint32_t windows_sem_nogpfaulterrorbox = 0x0002;
constexpr std::uint32_t windows_sem_noopenfileerrorbox = 0x8000;
constexpr std::uint32_t windows_error_mode =
    windows_sem_failcriticalerrors | windows_sem_nogpfaulterrorbox | windows_sem_noopenfileerrorbox;

// The limits of the job that holds every downloader and what it starts: all of
// them end when the program ends, however it ends, and one that crashes ends
// at once, with no dialog of Windows Error Reporting.
constexpr std::uint32_t windows_job_limit_kill_on_job_close = 0x2000;
constexpr std::uint32_t windows_job_limit_die_on_unhandled_exception = 0x0400;
constexpr std::uint32_t windows_job_limits =
    windows_job_limit_kill_on_job_close | windows_job_limit_die_on_unhandled_exception;

constexpr std::uint32_t windows_extended_startupinfo_present = 0x00080000;
constexpr std::uint32_t windows_create_new_process_group = 0x00000200;
constexpr std::uint32_t windows_create_no_window = 0x08000000;

// The creation flags of a downloader. It is put in the job by the attribute
// list that it is created with, so it is never created suspended to be put
// there: a program killed before it let one run would leave it suspended. It
// never gets CREATE_DEFAULT_ERROR_MODE, so that it inherits the error mode. It
// leads a process group of its own when this program ends it on Ctrl+C
// (`own_group`), and gets no console window of its own when this program has
// no console (`no_console`), which a user could close.
constexpr std::uint32_t windows_creation_flags(bool own_group, bool no_console) {
    return windows_extended_startupinfo_present | (own_group ? windows_create_new_process_group : 0) |
           (no_console ? windows_create_no_window : 0);
}
