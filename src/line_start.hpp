// Whether a line that the program writes needs a line end before it, so that
// it begins a line: decided alike on every platform, from a look at the byte
// before where it lands. Portable, so that the rule is tested everywhere.
#pragma once

// What the look found.
enum class line_state {
    begun,    // a line end, or the start of the file
    open,     // another byte: a line of someone else's is open there
    unknown,  // no look could be made: a terminal, a pipe, a file that cannot be read back
};

// `cut_short`: a downloader was ended from outside since the last line, perhaps
// in the middle of one of its own.
constexpr bool needs_line_end(line_state state, bool cut_short) {
    return state == line_state::open || (state == line_state::unknown && cut_short);
}
