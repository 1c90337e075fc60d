// The rule by which each line that the program writes begins a line.
#include <gtest/gtest.h>

#include "line_start.hpp"

namespace {

TEST(LineStart, ALineEndComesFirstWhereALineIsOpenOrMayBe) {
    struct row {
        line_state state;
        bool cut_short;
        bool line_end;
    };
    const row rows[] = {
        // A file that can be read back: its last byte tells, whoever wrote it.
        {line_state::begun, false, false},
        {line_state::begun, true, false},
        {line_state::open, false, true},
        {line_state::open, true, true},
        // A terminal, a pipe, or a file that cannot be read back (under Wine):
        // only after a downloader that was cut short.
        {line_state::unknown, false, false},
        {line_state::unknown, true, true},
    };
    for (const row& r : rows)
        EXPECT_EQ(needs_line_end(r.state, r.cut_short), r.line_end)
            << static_cast<int>(r.state) << " " << r.cut_short;
}

}  // namespace
