// SHA-256 (FIPS 180-4), the digest by which a run tells output names and URLs
// apart without keeping their text.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

using sha256_digest = std::array<std::uint8_t, 32>;

// The SHA-256 digest of `text`'s bytes.
sha256_digest sha256(std::string_view text);
