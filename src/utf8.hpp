// UTF-8 text, as the list is decoded into and as messages are escaped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What decode_utf8 gives for bytes that start no valid character.
constexpr char32_t not_a_character = 0xFFFFFFFF;

inline bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Whether `text` holds a byte beyond ASCII.
bool beyond_ascii(std::string_view text);

// Whether `a` and `b` are the same text but for the case of ASCII letters.
bool same_ascii_letters(std::string_view a, std::string_view b);

// Decodes the character that starts non-empty `text`, giving its length in
// `size`. A byte that starts no valid character comes back as
// not_a_character, size 1.
char32_t decode_utf8(std::string_view text, std::size_t& size);

// Appends the UTF-8 encoding of the character `c`.
void append_utf8(std::string& text, char32_t c);

// The length of UTF-8 text in UTF-16 units, as Windows counts paths and
// command lines: each sequence is one unit, or two from a four-byte one.
std::size_t utf16_length(std::string_view text);

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF),
// checked as the text comes, in pieces that may split a character.
class utf8_checker {
public:
    // Takes the next piece of the text; false once the text is known not to be UTF-8.
    bool add(std::string_view piece);

    // The text ends here; false once it is known not to be UTF-8, as when its
    // last character is cut short. What is added next begins a character.
    bool end();

    bool valid() const { return valid_; }

    // Whether the text has held a character of more than one byte.
    bool multibyte() const { return multibyte_; }

private:
    unsigned need_ = 0;           // continuation bytes still to come in the character
    unsigned char least_ = 0x80;  // the range of the next of them, narrower after some leads
    unsigned char most_ = 0xBF;
    bool valid_ = true;
    bool multibyte_ = false;
};

// Strict UTF-8, as utf8_checker takes it.
bool is_valid_utf8(std::string_view text);

// The size of the longest start of UTF-8 `text`, at most `most` bytes long,
// that ends before a character, never inside one.
std::size_t utf8_cut(std::string_view text, std::size_t most);

// The size in bytes of the first `count` characters of UTF-8 text, or of all
// of it when it has fewer.
std::size_t utf8_prefix(std::string_view text, std::size_t count);

// Appends the last `digits` hexadecimal digits of `value` to `text`, in
// lowercase unless `upper`.
void append_hex(std::string& text, std::uint64_t value, int digits, bool upper = false);

// UTF-8 text as a terminal shows it harmlessly: each control character other
// than tab written out, C0 ones and DEL as "\xHH", C1 ones as "\u00HH", in
// lowercase hex. Everything else, bytes that are not UTF-8 too, stays as it is.
std::string escape_controls(std::string_view text);
