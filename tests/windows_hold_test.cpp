// How a run holds its output folder on Windows: the name of the object, and
// what making it says. Wine runs every program as one user and shows no other
// privileges, so these cases are decided here, from what the Windows
// documentation says CreateMutexW and OpenMutexW leave.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform.hpp"
#include "windows_hold.hpp"

namespace {

TEST(WindowsHold, TheNamedObjectsOutcomeSaysWhoHoldsTheFolder) {
    using platform::hold_result;
    constexpr std::uint32_t none = 0, invalid_name = 123;
    const struct {
        bool created;
        std::uint32_t create_error, open_error;
        hold_result result;
    } rows[] = {
        {true, none, none, hold_result::held},
        {true, windows_error_already_exists, none, hold_result::held_elsewhere},
        // The name is there, but made by a user or at a level that this run may not open.
        {false, windows_error_access_denied, windows_error_access_denied, hold_result::held_by_another_user},
        // No such name: this program may make none in that namespace.
        {false, windows_error_access_denied, windows_error_file_not_found, hold_result::cannot_hold},
        {false, invalid_name, none, hold_result::cannot_hold},
    };
    for (const auto& row : rows)
        EXPECT_EQ(windows_hold_result(row.created, row.create_error, row.open_error), row.result)
            << row.created << " " << row.create_error << " " << row.open_error;
}

TEST(WindowsHold, OneNamePerFolderInEverySessionsNamespace) {
    unsigned char id[16] = {};
    EXPECT_EQ(windows_hold_name(0x1234, id), "") << "a file system that numbers no file";
    id[0] = 0xAB;
    id[15] = 0x01;
    const std::string name = windows_hold_name(0x00C0FFEE12345678, id);
    EXPECT_EQ(name, "Global\\fetchlist-folder-00c0ffee12345678-ab000000000000000000000000000001");
    // Another volume, or another file there, is another folder.
    EXPECT_NE(windows_hold_name(0x00C0FFEE12345679, id), name);
    id[1] = 1;
    EXPECT_NE(windows_hold_name(0x00C0FFEE12345678, id), name);
}

}  // namespace
