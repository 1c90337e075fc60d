// What Windows says of a path, as the program reads it. Portable, so that its
// rules are tested on every platform; the values are winnt.h's, checked
// against them where the Windows build compiles.
#pragma once

#include <cstdint>

#include "platform.hpp"

constexpr std::uint32_t windows_file_attribute_directory = 0x10;
constexpr std::uint32_t windows_file_attribute_reparse_point = 0x400;
constexpr std::uint32_t windows_io_reparse_tag_mount_point = 0xA0000003;
constexpr std::uint32_t windows_io_reparse_tag_symlink = 0xA000000C;

// What an entry with these attributes is, where they are its own.
constexpr platform::path_kind windows_kind(std::uint32_t attributes) {
    return (attributes & windows_file_attribute_directory) != 0 ? platform::path_kind::folder
                                                                : platform::path_kind::file;
}

// Whether an entry with these attributes and this reparse tag is a link, whose
// attributes are its own and not those of what it leads to: a symbolic link or
// a junction. Other reparse points (a file kept in the cloud, or deduplicated)
// are the files that they are.
constexpr bool windows_is_link(std::uint32_t attributes, std::uint32_t reparse_tag) {
    return (attributes & windows_file_attribute_reparse_point) != 0 &&
           (reparse_tag == windows_io_reparse_tag_symlink ||
            reparse_tag == windows_io_reparse_tag_mount_point);
}
