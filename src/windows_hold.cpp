#include "windows_hold.hpp"

#include <algorithm>

std::string windows_hold_name(std::uint64_t volume, const unsigned char (&id)[16]) {
    if (std::all_of(std::begin(id), std::end(id), [](unsigned char byte) { return byte == 0; })) return "";
    constexpr char digits[] = "0123456789abcdef";
    std::string name = "Global\\fetchlist-folder-";
    for (int shift = 60; shift >= 0; shift -= 4) name += digits[(volume >> shift) & 0xF];
    name += '-';
    for (const unsigned char byte : id) {
        name += digits[byte >> 4];
        name += digits[byte & 0xF];
    }
    return name;
}

platform::hold_result windows_hold_result(bool created, std::uint32_t create_error,
                                          std::uint32_t open_error) {
    using platform::hold_result;
    if (created)
        return create_error == windows_error_already_exists ? hold_result::held_elsewhere : hold_result::held;
    if (create_error != windows_error_access_denied || open_error == windows_error_file_not_found)
        return hold_result::cannot_hold;
    return hold_result::held_by_another_user;
}
