// What the fake downloader does with arguments that fetchlist never passes.
#pragma once

namespace fake_wget {

// Its exit status then, which no test asks it for with "status=".
constexpr int refused_status = 97;

// The note that it logs then, before its reason, so that a test waiting for it
// to hang stops waiting at once.
constexpr const char* refused_note = "refused arguments: ";

}  // namespace fake_wget
