#include "windows_paths.hpp"

#include "utf8.hpp"

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The path after the prefix of a device namespace ("\\.\", "\\?\", "\??\"),
// or all of it where it has none.
std::string_view after_namespace(std::string_view path) {
    if (path.size() < 4 || !is_separator(path[3])) return path;
    const std::string_view prefix = path.substr(0, 3);
    const bool device =
        is_separator(prefix[0]) && is_separator(prefix[1]) && (prefix[2] == '.' || prefix[2] == '?');
    return device || prefix == "\\??" ? path.substr(4) : path;
}

bool is_drive(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// A path that reaches a share by its UNC name: "\\host\share\...", also
// through a device namespace as "\\?\UNC\host\share\...".
bool is_unc(std::string_view path) {
    const std::string_view rest = after_namespace(path);
    if (rest.size() != path.size())
        return rest.size() > 4 && same_ascii_letters(rest.substr(0, 3), "UNC") && is_separator(rest[3]);
    return path.size() > 2 && is_separator(path[0]) && is_separator(path[1]);
}

}  // namespace

std::string windows_code_page_name(unsigned code_page) {
    return code_page == 65001 ? "UTF-8" : "code page " + std::to_string(code_page);
}

std::string windows_device_of(std::string_view full_path) {
    constexpr std::string_view device_namespace = "\\\\.\\";
    if (!full_path.starts_with(device_namespace)) return "";
    const std::string_view name = full_path.substr(device_namespace.size());
    if (name.empty() || name.find_first_of("\\/") != std::string_view::npos) return "";
    return std::string(name);
}

bool windows_is_verbatim(std::string_view path) {
    return path.starts_with("\\\\?\\") || path.starts_with("\\??\\");
}

std::string windows_without_verbatim_prefix(std::string_view path) {
    if (!windows_is_verbatim(path)) return "";
    const std::string_view rest = path.substr(4);
    if (rest.size() > 4 && same_ascii_letters(rest.substr(0, 4), "UNC\\"))
        return "\\\\" + std::string(rest.substr(4));
    if (is_drive(rest) && rest.size() > 2 && is_separator(rest[2])) return std::string(rest);
    return "";
}

std::string windows_drive_root(std::string_view full_path) {
    const std::string_view rest = after_namespace(full_path);
    return is_drive(rest) ? std::string(rest.substr(0, 2)) + "\\" : "";
}

const char* windows_network_share(bool remote_protocol, std::string_view full_path, unsigned drive_type) {
    if (remote_protocol || is_unc(full_path)) return "a network share";
    if (drive_type == windows_drive_remote) return "a network drive";
    return nullptr;
}

bool windows_may_be_short_name(std::string_view filename) {
    const std::size_t dot = filename.find('.');
    const std::string_view stem = filename.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? "" : filename.substr(dot + 1);
    return !stem.empty() && stem.size() <= 8 && stem.find('~') != std::string_view::npos &&
           extension.size() <= 3 && extension.find('.') == std::string_view::npos;
}
