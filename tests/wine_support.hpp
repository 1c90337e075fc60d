// What the tests of fetchlist.exe under Wine share.
#pragma once

#include <algorithm>
#include <string>

#include "test_support.hpp"

namespace test {

// The path that a Windows program under Wine sees for a Unix path.
inline std::string windows_path(const std::string& unix_path) {
    std::string path = "Z:" + unix_path;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// Text as a Windows program writes it to a file or pipe: lines end in CR LF.
inline std::string crlf(const std::string& text) {
    std::string result;
    for (const char c : text) {
        if (c == '\n') result += '\r';
        result += c;
    }
    return result;
}

// How Wine passes on the exit code of a program ended by Ctrl+C, 0xC000013A: its low byte.
constexpr int ctrl_c_exit_status = 0x3A;

// Options for a Windows program in the tests' Wine prefix. Wine takes its ANSI
// code page from the locale's name: 1252 for C and en_US, 932 for ja_JP.
inline run_options wine(const std::string& prefix, const std::string& locale = "en_US.UTF-8") {
    run_options options;
    options.env = {{"WINEPREFIX", prefix}, {"WINEDEBUG", "-all"}, {"LC_ALL", locale}, {"LANG", locale}};
    return options;
}

// Whether a wget.exe, the fake or the real one, still runs in the process group.
inline bool downloader_in(int group) {
    return std::ranges::any_of(group_members(group), [](const std::string& command) {
        return command.find("wget.exe") != std::string::npos;
    });
}

}  // namespace test
