#include "text/text.h"

#include <fmt/format.h>

namespace text {

Decoded decode_utf8(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return { lead, 1, Decoded::Kind::Valid };
    std::size_t needed;
    if (lead >= 0xC2 && lead <= 0xDF)
        needed = 1;
    else if (lead >= 0xE0 && lead <= 0xEF)
        needed = 2;
    else if (lead >= 0xF0 && lead <= 0xF4)
        needed = 3;
    else
        return { REPLACEMENT_CHARACTER, 1, Decoded::Kind::Invalid };
    char32_t cp = lead & (0x7F >> (needed + 1));
    // The second byte's range is narrower after some leads: that keeps out overlong forms
    // (E0, F0), surrogates (ED) and values past U+10FFFF (F4).
    unsigned char lower = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    unsigned char upper = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    std::size_t length = 1;
    for (std::size_t k = 0; k < needed; ++k) {
        if (at + length >= text.size())
            return { REPLACEMENT_CHARACTER, length, Decoded::Kind::Truncated };
        const auto b = static_cast<unsigned char>(text[at + length]);
        if (b < lower || b > upper)
            return { REPLACEMENT_CHARACTER, length, Decoded::Kind::Invalid };
        lower = 0x80;
        upper = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        ++length;
    }
    return { cp, length, Decoded::Kind::Valid };
}

bool is_valid_utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const auto d = decode_utf8(text, i);
        if (!d.valid())
            return false;
        i += d.length;
    }
    return true;
}

namespace {

// Appends the code point at `at`, or U+FFFD for an error; the bytes taken.
std::size_t append_repaired(std::string& out, std::string_view text, std::size_t at)
{
    const auto d = decode_utf8(text, at);
    if (d.valid())
        out.append(text.substr(at, d.length));
    else
        append_utf8(out, REPLACEMENT_CHARACTER);
    return d.length;
}

} // namespace

std::string to_valid_utf8(std::string_view text)
{
    if (is_valid_utf8(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();)
        i += append_repaired(out, text, i);
    return out;
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::size_t char_count(std::string_view text)
{
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); i += decode_utf8(text, i).length)
        ++n;
    return n;
}

std::string_view first_chars(std::string_view text, std::size_t n)
{
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < n; ++count)
        i += decode_utf8(text, i).length;
    return text.substr(0, i);
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text)
{
    // One pass forward: UTF-8 cannot be read backwards without the same checks.
    auto white = [](const Decoded& d) { return d.valid() && is_white_space(d.code_point); };
    std::size_t start = 0;
    while (start < text.size()) {
        const auto d = decode_utf8(text, start);
        if (!white(d))
            break;
        start += d.length;
    }
    std::size_t end = start;
    for (std::size_t i = start; i < text.size();) {
        const auto d = decode_utf8(text, i);
        i += d.length;
        if (!white(d))
            end = i;
    }
    return text.substr(start, end - start);
}

std::string hex_encode(std::span<const uint8_t> bytes, HexCase hex_case)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes)
        append_hex(out, b, hex_case);
    return out;
}

std::optional<uint64_t> parse_decimal(std::string_view digits)
{
    if (digits.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto d = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - d) / 10)
            return std::nullopt;
        value = value * 10 + d;
    }
    return value;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text)
{
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    std::vector<uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        if (padding)
            return std::nullopt; // data after padding
        const int v = value(c);
        if (v < 0)
            return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
        }
    }
    // A lone trailing character carries six bits: not a byte.
    if (bits >= 6)
        return std::nullopt;
    return out;
}

std::string json_string(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            i += append_repaired(out, text, i);
            continue;
        }
        ++i;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                append_hex(out, c);
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

bool is_control(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

void append_escaped(std::string& out, std::string_view text, const Escapes& escapes)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto d = decode_utf8(text, i);
        const char32_t c = d.code_point;
        if (!d.valid()) {
            for (std::size_t k = 0; k < d.length; ++k) {
                out += "\\x";
                append_hex(out, static_cast<uint8_t>(text[i + k]), escapes.byte_case);
            }
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (escapes.quoted && c == 0) {
            out += "\\0";
        } else if (escapes.quoted && (c == '"' || c == '\\')) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (escapes.hidden(c)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        } else {
            out.append(text.substr(i, d.length));
        }
        i += d.length;
    }
}

} // namespace text
