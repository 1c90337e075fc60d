// How a downloader is started on Windows. Wine shows no dialogs and does not
// pass the error mode on to a child, so what the Windows documentation says of
// both is decided here.
#include <gtest/gtest.h>

#include <cstdint>

#include "windows_start.hpp"

namespace {

TEST(WindowsStart, NoDialogHoldsABatchAndEveryDownloaderInheritsThatMode) {
    // A drive without a disk, a program that lacks a DLL, and a crash.
    EXPECT_EQ(windows_error_mode, 0x8003u);
    EXPECT_EQ(windows_job_limits & windows_job_limit_die_on_unhandled_exception,
              windows_job_limit_die_on_unhandled_exception);
    EXPECT_EQ(windows_job_limits & windows_job_limit_kill_on_job_close, windows_job_limit_kill_on_job_close);
    constexpr std::uint32_t create_suspended = 0x4, create_default_error_mode = 0x04000000;
    for (const bool own_group : {false, true}) {
        for (const bool no_console : {false, true}) {
            const std::uint32_t flags = windows_creation_flags(own_group, no_console);
            EXPECT_EQ(flags & create_default_error_mode, 0u) << "it would not inherit the error mode";
            EXPECT_EQ(flags & create_suspended, 0u) << "it is put in the job as it is created";
            EXPECT_NE(flags & windows_extended_startupinfo_present, 0u);
            EXPECT_EQ((flags & windows_create_new_process_group) != 0, own_group);
            EXPECT_EQ((flags & windows_create_no_window) != 0, no_console);
        }
    }
}

}  // namespace
