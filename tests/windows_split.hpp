// A command line split as the Microsoft C runtime splits it into argv, after
// the rules that it documents, for checking the command lines that fetchlist
// makes. Since 2008 a pair of quotes inside a quoted part is one literal quote
// that leaves the part open (CommandLineToArgvW, an older reading, closes it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace test {

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

inline std::vector<std::string> split_windows_command_line(std::string_view line) {
    std::size_t i = 0;
    // The program's name: quotes open and close parts, and there are no escapes.
    std::string program;
    for (bool quoted = false; i < line.size() && (quoted || !is_blank(line[i])); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else
            program += line[i];
    }
    std::vector<std::string> argv = {program};
    for (;;) {
        while (i < line.size() && is_blank(line[i])) ++i;
        if (i == line.size()) return argv;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || !is_blank(line[i]))) {
            if (line[i] == '\\') {
                std::size_t backslashes = 0;
                for (; i < line.size() && line[i] == '\\'; ++i) ++backslashes;
                const bool before_quote = i < line.size() && line[i] == '"';
                arg.append(before_quote ? backslashes / 2 : backslashes, '\\');
                // An odd one escapes the quote; after an even number it opens or closes a part.
                if (before_quote && backslashes % 2 == 1) {
                    arg += '"';
                    ++i;
                }
            } else if (line[i] == '"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg += line[i++];
            }
        }
        argv.push_back(arg);
    }
}

}  // namespace test
