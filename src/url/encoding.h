// Percent-encoding, percent-decoding and UTF-8 helpers shared by the URL parser,
// the host parser and application/x-www-form-urlencoded. Private to src/url.
#pragma once

#include "text/text.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace url::detail {

// https://url.spec.whatwg.org/#percent-encoded-bytes
// Each set is one bit; a byte's entry holds the bits of every set it belongs to.
enum EncodeSet : uint8_t {
    C0ControlSet = 1 << 0, // https://url.spec.whatwg.org/#c0-control-percent-encode-set
    FragmentSet = 1 << 1, // https://url.spec.whatwg.org/#fragment-percent-encode-set
    QuerySet = 1 << 2, // https://url.spec.whatwg.org/#query-percent-encode-set
    SpecialQuerySet = 1 << 3, // https://url.spec.whatwg.org/#special-query-percent-encode-set
    PathSet = 1 << 4, // https://url.spec.whatwg.org/#path-percent-encode-set
    UserinfoSet = 1 << 5, // https://url.spec.whatwg.org/#userinfo-percent-encode-set
    ComponentSet = 1 << 6, // https://url.spec.whatwg.org/#component-percent-encode-set
    FormUrlencodedSet
    = 1 << 7, // https://url.spec.whatwg.org/#application-x-www-form-urlencoded-percent-encode-set
};

// Built at compile time so that the hot loops are one load and one test per byte.
consteval std::array<uint8_t, 256> make_encode_table()
{
    std::array<uint8_t, 256> t {};
    auto add = [&](uint8_t sets, std::string_view bytes) {
        for (char c : bytes)
            t[static_cast<unsigned char>(c)] |= sets;
    };
    constexpr uint8_t ALL_SETS = 0xFF;
    // The C0 control percent-encode set are the C0 controls and all code points greater than U+007E (~).
    for (int b = 0; b < 0x20; ++b)
        t[b] |= ALL_SETS;
    for (int b = 0x7F; b < 0x100; ++b)
        t[b] |= ALL_SETS;
    // The fragment percent-encode set is the C0 control percent-encode set and
    // U+0020 SPACE, U+0022 ("), U+003C (<), U+003E (>), and U+0060 (`).
    add(FragmentSet, " \"<>`");
    // The query percent-encode set is the C0 control percent-encode set and
    // U+0020 SPACE, U+0022 ("), U+0023 (#), U+003C (<), and U+003E (>).
    constexpr uint8_t QUERY_AND_UP
        = QuerySet | SpecialQuerySet | PathSet | UserinfoSet | ComponentSet | FormUrlencodedSet;
    add(QUERY_AND_UP, " \"#<>");
    // The special-query percent-encode set is the query percent-encode set and U+0027 (').
    add(SpecialQuerySet, "'");
    // The path percent-encode set is the query percent-encode set and
    // U+003F (?), U+005E (^), U+0060 (`), U+007B ({), and U+007D (}).
    constexpr uint8_t PATH_AND_UP = PathSet | UserinfoSet | ComponentSet | FormUrlencodedSet;
    add(PATH_AND_UP, "?^`{}");
    // The userinfo percent-encode set is the path percent-encode set and U+002F (/), U+003A (:),
    // U+003B (;), U+003D (=), U+0040 (@), U+005B ([) to U+005E (^), inclusive, and U+007C (|).
    constexpr uint8_t USERINFO_AND_UP = UserinfoSet | ComponentSet | FormUrlencodedSet;
    add(USERINFO_AND_UP, "/:;=@[\\]^|");
    // The component percent-encode set is the userinfo percent-encode set and
    // U+0024 ($) to U+0026 (&), inclusive, U+002B (+), and U+002C (,).
    add(ComponentSet | FormUrlencodedSet, "$%&+,");
    // The application/x-www-form-urlencoded percent-encode set is the component percent-encode set
    // and U+0021 (!), U+0027 (') to U+0029 RIGHT PARENTHESIS, inclusive, and U+007E (~).
    add(FormUrlencodedSet, "!'()~");
    return t;
}

inline constexpr std::array<uint8_t, 256> ENCODE_TABLE = make_encode_table();

inline bool in_encode_set(unsigned char byte, EncodeSet set)
{
    return (ENCODE_TABLE[byte] & set) != 0;
}

inline bool is_ascii_digit(int c)
{
    return c >= '0' && c <= '9';
}
inline bool is_ascii_alpha(int c)
{
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
inline bool is_ascii_alphanumeric(int c)
{
    return is_ascii_digit(c) || is_ascii_alpha(c);
}
inline bool is_ascii_hex_digit(int c)
{
    return c >= 0 && c < 0x80 && text::hex_digit_value(static_cast<char>(c)) >= 0;
}
inline char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 0x20) : c;
}
inline int hex_value(int c)
{
    return text::hex_digit_value(static_cast<char>(c));
}

inline void percent_encode_byte(std::string& out, unsigned char byte)
{
    out += '%';
    text::append_hex(out, byte, text::HexCase::Upper);
}

// https://url.spec.whatwg.org/#utf-8-percent-encode
// The input is UTF-8 already, and every set holds all bytes >= 0x80, so encoding the
// bytes one by one gives the same result as encoding code points.
inline void utf8_percent_encode(std::string& out, std::string_view input, EncodeSet set)
{
    for (char c : input) {
        auto byte = static_cast<unsigned char>(c);
        if (in_encode_set(byte, set))
            percent_encode_byte(out, byte);
        else
            out += c;
    }
}

// https://url.spec.whatwg.org/#percent-decode
std::string percent_decode(std::string_view input);

// https://encoding.spec.whatwg.org/#utf-8-decode-without-bom, giving UTF-8 again: the
// Encoding Standard's decoder turns every error into U+FFFD, which is text's rule.
inline std::string utf8_decode_without_bom(std::string_view bytes)
{
    return text::to_valid_utf8(bytes);
}

using text::is_valid_utf8;

} // namespace url::detail
