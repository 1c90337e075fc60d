#include "windows_hold.hpp"

#include <algorithm>

#include "utf8.hpp"

std::string windows_hold_name(std::uint64_t volume, const unsigned char (&id)[16]) {
    if (std::all_of(std::begin(id), std::end(id), [](unsigned char byte) { return byte == 0; })) return "";
    std::string name = "Global\\fetchlist-folder-";
    append_hex(name, volume, 16);
    name += '-';
    for (const unsigned char byte : id) append_hex(name, byte, 2);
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
