// How the program reads what Windows says of a path. Wine shows a symbolic
// link as what it leads to and lists none that leads nowhere, so what the
// Windows documentation says of links is decided here.
#include <gtest/gtest.h>

#include <cstdint>

#include "windows_look.hpp"

namespace {

TEST(WindowsLook, OnlyASymbolicLinkOrAJunctionIsTakenForALink) {
    constexpr std::uint32_t directory = windows_file_attribute_directory;
    constexpr std::uint32_t reparse = windows_file_attribute_reparse_point;
    constexpr std::uint32_t archive = 0x20;
    constexpr std::uint32_t cloud = 0x9000001A, dedup = 0x80000013, app_exec_link = 0x8000001B;
    const struct {
        std::uint32_t attributes;
        std::uint32_t tag;
        bool link;
        platform::path_kind kind;  // what the attributes say, where they are the entry's own
    } rows[] = {
        {archive, 0, false, platform::path_kind::file},
        {directory, 0, false, platform::path_kind::folder},
        {archive | reparse, windows_io_reparse_tag_symlink, true, platform::path_kind::file},
        {directory | reparse, windows_io_reparse_tag_symlink, true, platform::path_kind::folder},
        {directory | reparse, windows_io_reparse_tag_mount_point, true, platform::path_kind::folder},
        // A file kept in the cloud, a deduplicated one and an app's alias are the files they are.
        {archive | reparse, cloud, false, platform::path_kind::file},
        {directory | reparse, cloud, false, platform::path_kind::folder},
        {archive | reparse, dedup, false, platform::path_kind::file},
        {archive | reparse, app_exec_link, false, platform::path_kind::file},
        // A tag counts only on a reparse point.
        {archive, windows_io_reparse_tag_symlink, false, platform::path_kind::file},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(windows_is_link(row.attributes, row.tag), row.link) << row.attributes << " " << row.tag;
        EXPECT_EQ(windows_kind(row.attributes), row.kind) << row.attributes;
    }
}

}  // namespace
