#include "utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

char32_t decode_utf8(std::string_view text, std::size_t& size) {
    const auto lead = static_cast<unsigned char>(text[0]);
    size = 1;
    if (lead < 0x80) return lead;
    std::size_t length = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, c = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, c = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, c = lead & 0x07u, least = 0x10000;
    } else {
        return not_a_character;
    }
    if (text.size() < length) return not_a_character;
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (!is_utf8_continuation(byte)) return not_a_character;
        c = (c << 6) | (byte & 0x3Fu);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return not_a_character;
    size = length;
    return c;
}

namespace {

template <class word>
word word_at(const char* at) {
    word bytes = 0;
    std::memcpy(&bytes, at, sizeof bytes);
    return bytes;
}

bool all_ascii(std::uint64_t bytes) { return (bytes & 0x8080808080808080) == 0; }

// The first byte at or after `at` that is not ASCII, or `end`, one at a time.
const char* first_beyond_ascii(const char* at, const char* end) {
    while (at != end && (static_cast<unsigned char>(*at) & 0x80) == 0) ++at;
    return at;
}

// The same, 16 bytes at a time while they all are ASCII, as most of a list is,
// and the last few bytes as two words that may overlap.
const char* skip_ascii(const char* at, const char* end) {
    for (; end - at >= 16; at += 16)
        if (!all_ascii(word_at<std::uint64_t>(at) | word_at<std::uint64_t>(at + 8)))
            return first_beyond_ascii(at, end);
    const std::ptrdiff_t left = end - at;
    if (left >= 8 && all_ascii(word_at<std::uint64_t>(at) | word_at<std::uint64_t>(end - 8))) return end;
    if (left >= 4 && left < 8 && all_ascii(word_at<std::uint32_t>(at) | word_at<std::uint32_t>(end - 4)))
        return end;
    return first_beyond_ascii(at, end);
}

}  // namespace

bool utf8_checker::add(std::string_view piece) {
    const char* at = piece.data();
    const char* const end = at + piece.size();
    // In locals while the piece is read, as bytes read through a char pointer
    // might otherwise be the members, for all that the compiler knows.
    unsigned need = need_;
    unsigned char least = least_;
    unsigned char most = most_;
    bool valid = valid_;
    bool multibyte = multibyte_;
    while (valid && at != end) {
        const auto byte = static_cast<unsigned char>(*at++);
        if (need > 0) {
            valid = byte >= least && byte <= most;
            --need;
            least = 0x80;
            most = 0xBF;
            continue;
        }
        if (byte < 0x80) {
            at = skip_ascii(at, end);
            continue;
        }
        // The ranges of the second byte keep out overlong forms (after 0xE0 and
        // 0xF0), surrogates (after 0xED) and what lies above U+10FFFF (after 0xF4).
        multibyte = true;
        if (byte >= 0xC2 && byte <= 0xDF) {
            need = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            need = 2;
            if (byte == 0xE0) least = 0xA0;
            if (byte == 0xED) most = 0x9F;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            need = 3;
            if (byte == 0xF0) least = 0x90;
            if (byte == 0xF4) most = 0x8F;
        } else {
            valid = false;
            break;
        }
        // A character that the piece holds whole is checked at once.
        if (static_cast<std::size_t>(end - at) < need) continue;
        const auto second = static_cast<unsigned char>(*at);
        valid = second >= least && second <= most;
        for (unsigned i = 1; i < need; ++i)
            valid = valid && is_utf8_continuation(static_cast<unsigned char>(at[i]));
        at += need;
        need = 0;
        least = 0x80;
        most = 0xBF;
    }
    need_ = need;
    least_ = least;
    most_ = most;
    valid_ = valid;
    multibyte_ = multibyte;
    return valid;
}

bool utf8_checker::end() {
    if (need_ > 0) valid_ = false;
    need_ = 0;
    least_ = 0x80;
    most_ = 0xBF;
    return valid_;
}

bool is_valid_utf8(std::string_view text) {
    utf8_checker checker;
    checker.add(text);
    return checker.end();
}

std::size_t utf8_cut(std::string_view text, std::size_t most) {
    std::size_t size = std::min(most, text.size());
    for (int i = 0;
         i < 3 && size < text.size() && is_utf8_continuation(static_cast<unsigned char>(text[size])); ++i)
        --size;
    return size;
}

std::size_t utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t characters = 0; at < text.size(); ++at) {
        if (is_utf8_continuation(static_cast<unsigned char>(text[at]))) continue;
        if (characters++ == count) break;
    }
    return at;
}

namespace {

bool is_control(char32_t c) { return (c < 0x20 && c != '\t') || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string escape_controls(std::string_view text) {
    // C1 characters are U+0080 to U+009F, in UTF-8 0xC2 0x80 to 0xC2 0x9F.
    const auto needs_escape = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F || byte == 0xC2;
    };
    if (std::none_of(text.begin(), text.end(), needs_escape)) return std::string(text);
    std::string shown;
    shown.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t size = 0;
        const char32_t c = decode_utf8(text.substr(i), size);
        if (c != not_a_character && is_control(c)) {
            shown.append(c < 0x80 ? "\\x" : "\\u00");
            append_hex(shown, c, 2);
        } else {
            shown.append(text.substr(i, size));
        }
        i += size;
    }
    return shown;
}

void append_hex(std::string& text, std::uint64_t value, int digits, bool upper) {
    const char* const hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) text += hex[(value >> shift) & 0xF];
}

bool beyond_ascii(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0x80) != 0; });
}

bool same_ascii_letters(std::string_view a, std::string_view b) {
    const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return upper(x) == upper(y); });
}

void append_utf8(std::string& text, char32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
        return;
    }
    const int continuations = c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;
    constexpr unsigned char leads[] = {0, 0xC0, 0xE0, 0xF0};
    text += static_cast<char>(leads[continuations] | (c >> (6 * continuations)));
    for (int i = continuations - 1; i >= 0; --i) text += static_cast<char>(0x80 | ((c >> (6 * i)) & 0x3F));
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (!is_utf8_continuation(byte)) ++units;
        if (byte >= 0xF0) ++units;
    }
    return units;
}
