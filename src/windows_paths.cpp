#include "windows_paths.hpp"

#include "utf8.hpp"

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// A path that reaches a share by its UNC name: "\\host\share\..." but for the
// device namespaces "\\.\" and "\\?\", or "\\?\UNC\host\share\...".
bool is_unc(std::string_view path) {
    if (path.size() < 3 || !is_separator(path[0]) || !is_separator(path[1])) return false;
    if (path.starts_with("\\\\?\\")) return same_ascii_letters(path.substr(4, 4), "UNC\\");
    return !((path[2] == '.' || path[2] == '?') && (path.size() == 3 || is_separator(path[3])));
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

std::string windows_without_verbatim_prefix(std::string_view path) {
    constexpr std::string_view verbatim = "\\\\?\\";
    if (!path.starts_with(verbatim)) return "";
    const std::string_view rest = path.substr(verbatim.size());
    if (same_ascii_letters(rest.substr(0, 4), "UNC\\")) return "\\\\" + std::string(rest.substr(4));
    return std::string(rest);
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
