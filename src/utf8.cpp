#include "utf8.hpp"

#include <algorithm>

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

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0, size = 0; i < text.size(); i += size)
        if (decode_utf8(text.substr(i), size) == not_a_character) return false;
    return true;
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
    constexpr std::string_view hex = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size();) {
        std::size_t size = 0;
        const char32_t c = decode_utf8(text.substr(i), size);
        if (c != not_a_character && is_control(c)) {
            shown.append(c < 0x80 ? "\\x" : "\\u00");
            shown += hex[(c >> 4) & 0xF];
            shown += hex[c & 0xF];
        } else {
            shown.append(text.substr(i, size));
        }
        i += size;
    }
    return shown;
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
