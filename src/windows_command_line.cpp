#include "windows_command_line.hpp"

#include "utf8.hpp"

namespace {

void append_quoted(std::string& line, std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) {
        line.append(arg);
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count as escapes only before a quote.
        line.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        line += c;
        backslashes = 0;
    }
    line.append(2 * backslashes, '\\');
    line += '"';
}

}  // namespace

std::string make_windows_command_line(std::string_view program, const std::vector<std::string>& args) {
    // The program's name is read up to the closing quote, with no escapes; a
    // Windows path holds no quote.
    std::string line;
    line.append("\"").append(program).append("\"");
    for (const std::string& arg : args) {
        line += ' ';
        append_quoted(line, arg);
    }
    return line;
}

bool is_windows_help_switch(std::string_view arg) {
    return arg == "/?" || same_ascii_letters(arg, "/h") || same_ascii_letters(arg, "/help");
}
