// The shared text helpers: one rule for bytes that are not UTF-8, Unicode white space, hex,
// base64 and the quoted forms.
#include "text/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using Kind = text::Decoded::Kind;

const std::string FFFD = "\xEF\xBF\xBD";

TEST(Utf8, DecodesShortestFormsOfScalarValuesOnly)
{
    struct Case {
        std::string bytes;
        Kind kind;
        char32_t code_point;
        std::size_t length; // the sequence, or the piece that is one error
    };
    const Case cases[] = {
        { "A", Kind::Valid, U'A', 1 },
        { "\xC2\x80", Kind::Valid, 0x80, 2 },
        { "\xDF\xBF", Kind::Valid, 0x7FF, 2 },
        { "\xE0\xA0\x80", Kind::Valid, 0x800, 3 },
        { "\xED\x9F\xBF", Kind::Valid, 0xD7FF, 3 },
        { "\xEE\x80\x80", Kind::Valid, 0xE000, 3 },
        { "\xEF\xBF\xBF", Kind::Valid, 0xFFFF, 3 },
        { "\xF0\x90\x80\x80", Kind::Valid, 0x10000, 4 },
        { "\xF4\x8F\xBF\xBF", Kind::Valid, 0x10FFFF, 4 },
        // Overlong forms.
        { "\xC0\xAF", Kind::Invalid, 0xFFFD, 1 },
        { "\xC1\xBF", Kind::Invalid, 0xFFFD, 1 },
        { "\xE0\x9F\xBF", Kind::Invalid, 0xFFFD, 1 },
        { "\xF0\x8F\xBF\xBF", Kind::Invalid, 0xFFFD, 1 },
        // Surrogates.
        { "\xED\xA0\x80", Kind::Invalid, 0xFFFD, 1 },
        { "\xED\xBF\xBF", Kind::Invalid, 0xFFFD, 1 },
        // Past U+10FFFF.
        { "\xF4\x90\x80\x80", Kind::Invalid, 0xFFFD, 1 },
        { "\xF5\x80\x80\x80", Kind::Invalid, 0xFFFD, 1 },
        { "\xFF", Kind::Invalid, 0xFFFD, 1 },
        // A lone continuation byte, and a sequence broken off by another byte.
        { "\x80", Kind::Invalid, 0xFFFD, 1 },
        { "\xE2\x82(", Kind::Invalid, 0xFFFD, 2 },
        { "\xF0\x9F\x98 ", Kind::Invalid, 0xFFFD, 3 },
        // The text ends inside a sequence that could still be completed.
        { "\xC3", Kind::Truncated, 0xFFFD, 1 },
        { "\xE2\x82", Kind::Truncated, 0xFFFD, 2 },
        { "\xF0\x9F\x98", Kind::Truncated, 0xFFFD, 3 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const auto d = text::decode_utf8(c.bytes, 0);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.code_point, c.code_point);
        EXPECT_EQ(d.length, c.length);
        EXPECT_EQ(text::is_valid_utf8(c.bytes), c.kind == Kind::Valid && c.length == c.bytes.size());
        if (c.kind == Kind::Valid) {
            std::string again;
            text::append_utf8(again, c.code_point);
            EXPECT_EQ(again, c.bytes.substr(0, c.length));
        }
    }
}

TEST(Utf8, RepairPutsOneReplacementForEachError)
{
    const std::pair<std::string, std::string> cases[] = {
        { "", "" },
        { "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80" }, // valid: unchanged
        { "a\xFF"
          "b",
            "a" + FFFD + "b" },
        { "\xE2\x82", FFFD }, // one broken-off sequence, one error
        { "\xE2\x82(", FFFD + "(" }, // the byte that broke it is read again
        { "\xC0\xAF", FFFD + FFFD }, // overlong: the lead, then a lone continuation byte
        { "\xED\xA0\x80", FFFD + FFFD + FFFD },
        { "\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD },
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(text::to_valid_utf8(in), out) << testing::PrintToString(in);
        EXPECT_TRUE(text::is_valid_utf8(text::to_valid_utf8(in)));
    }
    // Counting and cutting by code points: an error counts as one.
    EXPECT_EQ(text::char_count("a\xC3\xA9\xF0\x9F\x98\x80\xE2\x82"), 4u);
    EXPECT_EQ(text::first_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
    EXPECT_EQ(text::first_chars("ab", 5), "ab");
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAtBothEndsOnly)
{
    const std::pair<std::string, std::string> cases[] = {
        { "  a b \t\n", "a b" }, { "\u00A0\u3000fr-CA\u2003", "fr-CA" },
        { "\u0085\u1680\u2000\u200A\u2028\u2029\u202F\u205Fx\u000B\u000C\r", "x" },
        { "a\u00A0b", "a\u00A0b" }, // inside: kept
        { "\u200Bx\u200B", "\u200Bx\u200B" }, // a zero-width space is not white space
        { "\u00A0\u3000 ", "" }, { "", "" },
        { "\xC0\xA0x", "\xC0\xA0x" }, // an overlong space is an error, not white space
        { " \xFF ", "\xFF" }, { " \xE2\x80", "\xE2\x80" }, // a broken-off U+2000 is not trimmed either
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(text::trim_white_space(in), out) << testing::PrintToString(in);
}

TEST(Hex, EncodesInEitherCaseAndReadsBoth)
{
    const std::vector<uint8_t> bytes { 0x00, 0x0F, 0xA5, 0xFF };
    EXPECT_EQ(text::hex_encode(bytes), "000fa5ff");
    EXPECT_EQ(text::hex_encode(bytes, text::HexCase::Upper), "000FA5FF");
    const std::string digits = "0123456789abcdefABCDEF";
    for (std::size_t i = 0; i < digits.size(); ++i)
        EXPECT_EQ(text::hex_digit_value(digits[i]), i < 16 ? int(i) : int(i) - 6) << digits[i];
    for (char c : std::string("gG/:@`\xC1\xE1 \0", 10))
        EXPECT_EQ(text::hex_digit_value(c), -1) << int(c);
}

TEST(Decimal, DigitsOnlyWithinSixtyFourBits)
{
    const std::pair<const char*, std::optional<uint64_t>> cases[] = {
        { "0", 0 }, { "007", 7 }, { "18446744073709551615", UINT64_MAX },
        { "18446744073709551616", std::nullopt }, { "99999999999999999999", std::nullopt },
        { "", std::nullopt }, { "+1", std::nullopt }, { "-1", std::nullopt }, { "1 ", std::nullopt },
        { "1.0", std::nullopt }, { "Ù¡", std::nullopt }, // ARABIC-INDIC DIGIT ONE
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(text::parse_decimal(in), out) << in;
}

TEST(Base64, DecodesWithOrWithoutPaddingAndRefusesOtherCharacters)
{
    auto bytes = [](std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    using Bytes = std::optional<std::vector<uint8_t>>;
    const std::pair<const char*, Bytes> cases[] = {
        { "", bytes("") }, { "aGVsbG8=", bytes("hello") }, { "aGVsbG8", bytes("hello") },
        { "aGk=", bytes("hi") }, { "aGk", bytes("hi") }, { "aGVs\nbG8=\r\n", bytes("hello") },
        { "+/+/", Bytes(std::vector<uint8_t> { 0xFB, 0xFF, 0xBF }) }, { "aGVs*G8=", std::nullopt },
        { "aGVsbG8-", std::nullopt }, // the URL alphabet is another one
        { "aG=Vs", std::nullopt }, // data after padding
        { "aGVsb", std::nullopt }, // a lone final character
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(text::base64_decode(in), out) << in;
}

TEST(Quoting, JsonStringIsWhatAJsonWriterGives)
{
    const std::pair<std::string, std::string> cases[] = {
        { "", R"("")" },
        { "say \"hi\"\n", R"("say \"hi\"\n")" },
        { "a\\b", R"("a\\b")" },
        { std::string("\b\t\f\r\x01\x1f\0", 7), R"("\b\t\f\r\u0001\u001f\u0000")" },
        { "\x7F\u2028\u2029\u00E9</script>", "\"\x7F\u2028\u2029\u00E9</script>\"" },
        { "a\xFF\xE2\x82z", "\"a" + FFFD + FFFD + "z\"" },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(text::json_string(in), out) << testing::PrintToString(in);
}

bool nothing_hidden(char32_t)
{
    return false;
}

TEST(Quoting, EscapedFormsShowEveryByte)
{
    struct Case {
        std::string in;
        text::Escapes escapes;
        std::string out;
    };
    const text::Escapes quoted {
        .quoted = true, .hidden = text::is_control, .byte_case = text::HexCase::Upper
    };
    const text::Escapes bare {
        .quoted = false, .hidden = text::is_control, .byte_case = text::HexCase::Lower
    };
    const Case cases[] = {
        { "a\"b\\c", quoted, R"(a\"b\\c)" },
        { "a\"b\\c", bare, R"(a"b\c)" },
        { std::string("\0\t\n\r", 4), quoted, R"(\0\t\n\r)" },
        { std::string("\0\x1b\x7f\xC2\x85", 5), bare, R"(\u{0}\u{1b}\u{7f}\u{85})" },
        // Each byte of an error, in the case asked for; the byte after it is read again.
        { "\xFF\xE2\x82(\xC3\xA9", quoted, "\\xFF\\xE2\\x82(\xC3\xA9" },
        { "\xED\xA0\x80", bare, R"(\xed\xa0\x80)" },
        { "\u202E\u00E9", { .quoted = true, .hidden = nothing_hidden, .byte_case = text::HexCase::Lower },
            "\u202E\u00E9" },
    };
    for (const auto& c : cases) {
        std::string out = "<";
        text::append_escaped(out, c.in, c.escapes);
        EXPECT_EQ(out, "<" + c.out) << testing::PrintToString(c.in);
    }
}

} // namespace
