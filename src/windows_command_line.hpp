// The command line that starts a program on Windows, where a child receives one
// string and its C runtime splits it into arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A command line that the child's C runtime splits back into exactly `program`
// and `args`: the program quoted whole, and each argument that is empty or
// holds a blank, tab or double quote quoted, with its quotes escaped and the
// backslashes before them doubled.
std::string make_windows_command_line(std::string_view program, const std::vector<std::string>& args);

// Whether `arg` is one of the switches with which Windows programs are asked
// for help: "/?", "/h" or "/help", in any case.
bool is_windows_help_switch(std::string_view arg);
