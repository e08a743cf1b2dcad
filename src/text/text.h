// Text helpers that every folder of src/ shares: UTF-8, Unicode white space, hex, base64
// and the quoted forms of a text. Nothing here knows about the rest of the program.
//
// One rule for bytes that are not UTF-8. A sequence counts only in its shortest form and
// only for a scalar value: overlong forms, surrogates (U+D800 to U+DFFF) and values past
// U+10FFFF are errors. An error covers the longest start of a sequence that could still
// have become valid, at least one byte (the "maximal subpart" of the Unicode Standard, as
// the WHATWG decoder reads it), so that each broken piece is one error and decoding goes on
// after it. What an error means is the caller's choice, said at the call:
// - to_valid_utf8(), json_string(): each error becomes one U+FFFD;
// - is_valid_utf8(): any error rejects the whole text;
// - append_escaped(): each byte of an error is written as a "\xNN" escape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace text {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

struct Decoded {
    enum class Kind : uint8_t {
        Valid,
        Invalid,
        // The text ends inside a sequence that was valid so far; more bytes could finish it.
        Truncated,
    };
    char32_t code_point; // U+FFFD unless valid
    std::size_t length; // bytes taken: the whole sequence or the error, at least 1
    Kind kind;
    bool valid() const { return kind == Kind::Valid; }
};

// The code point that starts at byte `at` (< text.size()).
Decoded decode_utf8(std::string_view text, std::size_t at);
bool is_valid_utf8(std::string_view text);
// The text with every error replaced by U+FFFD; valid text comes back unchanged.
std::string to_valid_utf8(std::string_view text);
// Appends the UTF-8 form of a scalar value.
void append_utf8(std::string& out, char32_t code_point);
// How many code points the text holds (an error counts as one).
std::size_t char_count(std::string_view text);
// The first `n` code points of the text (an error counts as one).
std::string_view first_chars(std::string_view text, std::size_t n);

// The Unicode White_Space property.
bool is_white_space(char32_t code_point);
// The text without white space at either end. An error is not white space.
std::string_view trim_white_space(std::string_view text);

enum class HexCase : uint8_t { Lower, Upper };
inline void append_hex(std::string& out, uint8_t byte, HexCase hex_case = HexCase::Lower)
{
    const char* digits = hex_case == HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}
std::string hex_encode(std::span<const uint8_t> bytes, HexCase hex_case = HexCase::Lower);
// The value of one hex digit of either case, or -1.
inline int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    const char lower = static_cast<char>(c | 0x20);
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// One or more ASCII digits and nothing else, with a value that fits 64 bits.
std::optional<uint64_t> parse_decimal(std::string_view digits);

// Base64 of the standard alphabet. Padding is optional, ASCII white space anywhere is
// skipped; data after padding, another character or a lone final character is an error.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

// The JSON string literal of the text (RFC 8259) as a JSON writer gives it: in double quotes,
// the quote and backslash escaped, \b \t \n \f \r by name and the other controls below U+0020
// as \u00xx; everything else, U+007F, U+2028 and U+2029 included, unchanged. Errors become
// U+FFFD, so the literal is always valid UTF-8. Also a JavaScript string literal.
std::string json_string(std::string_view text);

// A text written for people to read in a log or an error line, with backslash escapes:
// \t \n \r by name, the code points that `hidden` selects as \u{hex}, and each byte of an
// error as \xNN. `quoted`: the text is going between double quotes, so the quote and the
// backslash are escaped and U+0000 is written \0; otherwise both are kept as they are.
struct Escapes {
    bool quoted;
    bool (*hidden)(char32_t);
    HexCase byte_case;
};
void append_escaped(std::string& out, std::string_view text, const Escapes& escapes);
// C0 and C1 controls and DEL.
bool is_control(char32_t code_point);

} // namespace text
