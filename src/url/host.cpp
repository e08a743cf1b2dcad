#include "url/host.h"
#include "url/encoding.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <vector>

namespace url::detail {

namespace {

constexpr const char* INVALID_IPV4 = "invalid IPv4 address";
constexpr const char* INVALID_IPV6 = "invalid IPv6 address";
constexpr const char* INVALID_DOMAIN_CHARACTER = "invalid domain character";
constexpr const char* INVALID_HOST_CHARACTER = "invalid host character";
constexpr const char* INVALID_IDN = "invalid international domain name";

// https://url.spec.whatwg.org/#forbidden-host-code-point (1) and
// https://url.spec.whatwg.org/#forbidden-domain-code-point (2), as one table.
consteval std::array<uint8_t, 256> make_forbidden_table()
{
    std::array<uint8_t, 256> t {};
    // A forbidden host code point is U+0000 NULL, U+0009 TAB, U+000A LF, U+000D CR, U+0020 SPACE,
    // U+0023 (#), U+002F (/), U+003A (:), U+003C (<), U+003E (>), U+003F (?), U+0040 (@),
    // U+005B ([), U+005C (\), U+005D (]), U+005E (^), or U+007C (|).
    for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 18))
        t[static_cast<unsigned char>(c)] = 1 | 2;
    // A forbidden domain code point is a forbidden host code point, a C0 control, U+0025 (%), or
    // U+007F DELETE.
    for (int b = 0; b < 0x20; ++b)
        t[b] |= 2;
    t['%'] |= 2;
    t[0x7F] |= 2;
    return t;
}
constexpr std::array<uint8_t, 256> FORBIDDEN_TABLE = make_forbidden_table();
bool is_forbidden_host_code_point(char c)
{
    return FORBIDDEN_TABLE[static_cast<unsigned char>(c)] & 1;
}
bool is_forbidden_domain_code_point(char c)
{
    return FORBIDDEN_TABLE[static_cast<unsigned char>(c)] & 2;
}

// https://url.spec.whatwg.org/#ipv4-number-parser
// Values are capped just above 2^32: anything that large fails every later check the same way.
std::optional<uint64_t> parse_ipv4_number(std::string_view input)
{
    // 1. If input is the empty string, then return failure.
    if (input.empty())
        return std::nullopt;
    // 2. Let validationError be false. (Validation errors are not reported.)
    // 3. Let R be 10.
    int radix = 10;
    // 4. If input contains at least two code points and the first two code points are either
    //    "0X" or "0x", then: set input to the code points from the third onward, set R to 16.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    }
    // 5. Otherwise, if input contains at least two code points and the first code point is U+0030 (0),
    //    then: remove the first code point from input, set R to 8.
    else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // 6. If input is the empty string, then return (0, true).
    if (input.empty())
        return 0;
    // 7. If input contains a code point that is not a radix-R digit, then return failure.
    // 8. Let output be the mathematical integer value that is represented by input in radix-R
    //    notation, using ASCII hex digits for digits with values 0 through 15.
    constexpr uint64_t CAP = (uint64_t { 1 } << 32) + 1;
    uint64_t output = 0;
    for (char c : input) {
        int digit;
        if (radix == 16 && is_ascii_hex_digit(c))
            digit = hex_value(c);
        else if (radix == 10 && is_ascii_digit(c))
            digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7')
            digit = c - '0';
        else
            return std::nullopt;
        output = output * radix + digit;
        if (output > CAP)
            output = CAP;
    }
    // 9. Return (output, validationError).
    return output;
}

// https://url.spec.whatwg.org/#ends-in-a-number-checker
bool ends_in_a_number(std::string_view input)
{
    // 1. Let parts be the result of strictly splitting input on U+002E (.).
    // 2. If the last item in parts is the empty string, then:
    if (!input.empty() && input.back() == '.') {
        // 1. If parts's size is 1, then return false.
        if (input.size() == 1)
            return false;
        // 2. Remove the last item from parts.
        input.remove_suffix(1);
    }
    // 3. Let last be the last item in parts.
    size_t dot = input.rfind('.');
    std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
    // 4. If last is non-empty and contains only ASCII digits, then return true.
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last)
            all_digits = all_digits && is_ascii_digit(c);
        if (all_digits)
            return true;
    }
    // 5. If parsing last as an IPv4 number does not return failure, then return true.
    //    (Equivalent to checking that last is "0X" or "0x", followed by zero or more ASCII hex digits.)
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        bool all_hex = true;
        for (char c : last.substr(2))
            all_hex = all_hex && is_ascii_hex_digit(c);
        if (all_hex)
            return true;
    }
    // 6. Return false.
    return false;
}

// https://url.spec.whatwg.org/#concept-opaque-host-parser
HostResult parse_opaque_host(std::string_view input)
{
    // 1. If input contains a forbidden host code point, host-invalid-code-point validation error,
    //    return failure.
    for (char c : input) {
        if (is_forbidden_host_code_point(c))
            return { {}, INVALID_HOST_CHARACTER };
    }
    // 2-3. (Validation errors only.)
    // 4. Return the result of running UTF-8 percent-encode on input using the C0 control
    //    percent-encode set.
    HostResult result;
    result.host.reserve(input.size());
    utf8_percent_encode(result.host, input, C0ControlSet);
    return result;
}

const UIDNA* uts46()
{
    // Opened once and never closed: the object is immutable and safe to share between threads.
    static const UIDNA* const instance = [] {
        UErrorCode error = U_ZERO_ERROR;
        // Transitional_Processing false, CheckBidi true, CheckJoiners true, UseSTD3ASCIIRules false.
        // CheckHyphens and VerifyDnsLength are false too: ICU always checks them, so their error
        // bits are ignored below.
        UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII
                | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &error);
        return U_SUCCESS(error) ? idna : nullptr;
    }();
    return instance;
}

std::optional<std::string> icu_to_ascii(std::string_view domain)
{
    const UIDNA* idna = uts46();
    // ICU counts in int32_t; a domain anywhere near that long is not one.
    if (!idna || domain.size() > (1u << 20))
        return std::nullopt;
    constexpr uint32_t IGNORED = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG
        | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN
        | UIDNA_ERROR_HYPHEN_3_4;
    std::string output(std::max<size_t>(domain.size() * 2, 64), '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode error = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
            output.data(), static_cast<int32_t>(output.size()), &info, &error);
        if (error == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            output.resize(static_cast<size_t>(length));
            continue;
        }
        if (U_FAILURE(error) || (info.errors & ~IGNORED) != 0)
            return std::nullopt;
        output.resize(static_cast<size_t>(length));
        return output;
    }
    return std::nullopt;
}

} // namespace

// https://url.spec.whatwg.org/#concept-domain-to-ascii
HostResult domain_to_ascii(std::string_view domain)
{
    HostResult result;
    // 1. Let result be the result of running Unicode ToASCII with domain_name set to domain,
    //    CheckHyphens set to false, CheckBidi set to true, CheckJoiners set to true,
    //    UseSTD3ASCIIRules set to beStrict, Transitional_Processing set to false,
    //    VerifyDnsLength set to beStrict, and IgnoreInvalidPunycode set to false.
    // With beStrict false an ASCII domain is only ASCII-lowercased: its labels, "xn--" ones
    // included, are not checked as IDNA (web-platform-tests: "Domain is ASCII, but a label is
    // invalid IDNA"). Only domains with non-ASCII code points go through ICU.
    bool ascii_only = true;
    for (char c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii_only = false;
            break;
        }
    }
    if (ascii_only) {
        result.host.resize(domain.size());
        for (size_t i = 0; i < domain.size(); ++i)
            result.host[i] = ascii_lower(domain[i]);
    } else {
        // 2. If result is a failure value, domain-to-ASCII validation error, return failure.
        auto converted = icu_to_ascii(domain);
        if (!converted)
            return { {}, INVALID_IDN };
        result.host = std::move(*converted);
    }
    // 3. If result is the empty string, domain-to-ASCII validation error, return failure.
    if (result.host.empty())
        return { {}, EMPTY_HOST };
    // 4. If result contains a forbidden domain code point, domain-invalid-code-point validation
    //    error, return failure.
    for (char c : result.host) {
        if (is_forbidden_domain_code_point(c))
            return { {}, INVALID_DOMAIN_CHARACTER };
    }
    // 5. Return result.
    return result;
}

// https://url.spec.whatwg.org/#concept-ipv4-parser
std::optional<uint32_t> parse_ipv4(std::string_view input)
{
    // 1. Let parts be the result of strictly splitting input on U+002E (.).
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            break;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
    // 2. If the last item in parts is the empty string, then:
    if (parts.back().empty()) {
        // 1. IPv4-empty-part validation error.
        // 2. If parts's size is greater than 1, then remove the last item from parts.
        if (parts.size() > 1)
            parts.pop_back();
    }
    // 3. If parts's size is greater than 4, IPv4-too-many-parts validation error, return failure.
    if (parts.size() > 4)
        return std::nullopt;
    // 4. Let numbers be an empty list.
    std::array<uint64_t, 4> numbers {};
    // 5. For each part of parts:
    for (size_t i = 0; i < parts.size(); ++i) {
        // 1. Let result be the result of parsing part.
        auto result = parse_ipv4_number(parts[i]);
        // 2. If result is failure, IPv4-non-numeric-part validation error, return failure.
        if (!result)
            return std::nullopt;
        // 3. If result[1] is true, IPv4-non-decimal-part validation error.
        // 4. Append result[0] to numbers.
        numbers[i] = *result;
    }
    const size_t count = parts.size();
    // 6. If any item in numbers is greater than 255, IPv4-out-of-range-part validation error.
    // 7. If any but the last item in numbers is greater than 255, then return failure.
    for (size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255)
            return std::nullopt;
    }
    // 8. If the last item in numbers is greater than or equal to 256^(5 − numbers's size),
    //    then return failure.
    if (numbers[count - 1] >= (uint64_t { 1 } << (8 * (5 - count))))
        return std::nullopt;
    // 9. Let ipv4 be the last item in numbers.
    uint64_t ipv4 = numbers[count - 1];
    // 10. Remove the last item from numbers.
    // 11. Let counter be 0.
    // 12. For each n of numbers: increment ipv4 by n × 256^(3 − counter), increment counter by 1.
    for (size_t counter = 0; counter + 1 < count; ++counter)
        ipv4 += numbers[counter] << (8 * (3 - counter));
    // 13. Return ipv4.
    return static_cast<uint32_t>(ipv4);
}

// https://url.spec.whatwg.org/#concept-ipv6-parser
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view input)
{
    // 1. Let address be a new IPv6 address whose IPv6 pieces are all 0.
    std::array<uint16_t, 8> address {};
    // 2. Let pieceIndex be 0.
    int piece_index = 0;
    // 3. Let compress be null.
    int compress = -1;
    // 4. Let pointer be a pointer for input.
    size_t pointer = 0;
    const size_t size = input.size();
    auto c = [&]() -> int { return pointer < size ? static_cast<unsigned char>(input[pointer]) : -1; };
    // 5. If c is U+003A (:), then:
    if (c() == ':') {
        // 1. If remaining does not start with U+003A (:), IPv6-invalid-compression validation error,
        //    return failure.
        if (pointer + 1 >= size || input[pointer + 1] != ':')
            return std::nullopt;
        // 2. Increase pointer by 2.
        pointer += 2;
        // 3. Increase pieceIndex by 1 and then set compress to pieceIndex.
        compress = ++piece_index;
    }
    // 6. While c is not the EOF code point:
    while (c() != -1) {
        // 1. If pieceIndex is 8, IPv6-too-many-pieces validation error, return failure.
        if (piece_index == 8)
            return std::nullopt;
        // 2. If c is U+003A (:), then:
        if (c() == ':') {
            // 1. If compress is non-null, IPv6-multiple-compression validation error, return failure.
            if (compress != -1)
                return std::nullopt;
            // 2. Increase pointer and pieceIndex by 1, set compress to pieceIndex, and then continue.
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        // 3. Let value and length be 0.
        uint32_t value = 0;
        size_t length = 0;
        // 4. While length is less than 4 and c is an ASCII hex digit, set value to value × 0x10 + c
        //    interpreted as hexadecimal number, and increase pointer and length by 1.
        while (length < 4 && is_ascii_hex_digit(c())) {
            value = value * 0x10 + static_cast<uint32_t>(hex_value(c()));
            ++pointer;
            ++length;
        }
        // 5. If c is U+002E (.), then:
        if (c() == '.') {
            // 1. If length is 0, IPv4-in-IPv6-invalid-code-point validation error, return failure.
            if (length == 0)
                return std::nullopt;
            // 2. Decrease pointer by length.
            pointer -= length;
            // 3. If pieceIndex is greater than 6, IPv4-in-IPv6-too-many-pieces validation error,
            //    return failure.
            if (piece_index > 6)
                return std::nullopt;
            // 4. Let numbersSeen be 0.
            int numbers_seen = 0;
            // 5. While c is not the EOF code point:
            while (c() != -1) {
                // 1. Let ipv4Piece be null.
                int ipv4_piece = -1;
                // 2. If numbersSeen is greater than 0, then:
                if (numbers_seen > 0) {
                    // 1. If c is a U+002E (.) and numbersSeen is less than 4, then increase pointer by 1.
                    if (c() == '.' && numbers_seen < 4)
                        ++pointer;
                    // 2. Otherwise, IPv4-in-IPv6-invalid-code-point validation error, return failure.
                    else
                        return std::nullopt;
                }
                // 3. If c is not an ASCII digit, IPv4-in-IPv6-invalid-code-point validation error,
                //    return failure.
                if (!is_ascii_digit(c()))
                    return std::nullopt;
                // 4. While c is an ASCII digit:
                while (is_ascii_digit(c())) {
                    // 1. Let number be c interpreted as decimal number.
                    int number = c() - '0';
                    // 2. If ipv4Piece is null, then set ipv4Piece to number. Otherwise, if ipv4Piece
                    //    is 0, IPv4-in-IPv6-invalid-code-point validation error, return failure.
                    //    Otherwise, set ipv4Piece to ipv4Piece × 10 + number.
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    // 3. If ipv4Piece is greater than 255, IPv4-in-IPv6-out-of-range-part validation
                    //    error, return failure.
                    if (ipv4_piece > 255)
                        return std::nullopt;
                    // 4. Increase pointer by 1.
                    ++pointer;
                }
                // 5. Set address[pieceIndex] to address[pieceIndex] × 0x100 + ipv4Piece.
                address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                // 6. Increase numbersSeen by 1.
                ++numbers_seen;
                // 7. If numbersSeen is 2 or 4, then increase pieceIndex by 1.
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            // 6. If numbersSeen is not 4, IPv4-in-IPv6-too-few-parts validation error, return failure.
            if (numbers_seen != 4)
                return std::nullopt;
            // 7. Break.
            break;
        }
        // 6. Otherwise, if c is U+003A (:):
        else if (c() == ':') {
            // 1. Increase pointer by 1.
            ++pointer;
            // 2. If c is the EOF code point, IPv6-invalid-code-point validation error, return failure.
            if (c() == -1)
                return std::nullopt;
        }
        // 7. Otherwise, if c is not the EOF code point, IPv6-invalid-code-point validation error,
        //    return failure.
        else if (c() != -1) {
            return std::nullopt;
        }
        // 8. Set address[pieceIndex] to value.
        address[piece_index] = static_cast<uint16_t>(value);
        // 9. Increase pieceIndex by 1.
        ++piece_index;
    }
    // 7. If compress is non-null, then:
    if (compress != -1) {
        // 1. Let swaps be pieceIndex − compress.
        int swaps = piece_index - compress;
        // 2. Set pieceIndex to 7.
        piece_index = 7;
        // 3. While pieceIndex is not 0 and swaps is greater than 0, swap address[pieceIndex] with
        //    address[compress + swaps − 1], and then decrease both pieceIndex and swaps by 1.
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    }
    // 8. Otherwise, if compress is null and pieceIndex is not 8, IPv6-too-few-pieces validation
    //    error, return failure.
    else if (piece_index != 8) {
        return std::nullopt;
    }
    // 9. Return address.
    return address;
}

// https://url.spec.whatwg.org/#concept-ipv4-serializer
std::string serialize_ipv4(uint32_t address)
{
    // 1. Let output be the empty string.
    // 2. Let n be the value of address.
    // 3. For each i in the range 1 to 4, inclusive: prepend n % 256, serialized, to output;
    //    if i is not 4, then prepend U+002E (.) to output; set n to floor(n / 256).
    // Built front to back here, which gives the same text.
    std::string output;
    output.reserve(15);
    for (int shift = 24; shift >= 0; shift -= 8) {
        output += std::to_string((address >> shift) & 0xFF);
        if (shift != 0)
            output += '.';
    }
    // 4. Return output.
    return output;
}

// https://url.spec.whatwg.org/#concept-ipv6-serializer
std::string serialize_ipv6(const std::array<uint16_t, 8>& address)
{
    // 1. Let output be the empty string.
    std::string output;
    output.reserve(39);
    // 2. Let compress be an index to the first IPv6 piece in the first longest sequences of
    //    address's IPv6 pieces that are 0.
    // 3. If there is no sequence of address's IPv6 pieces that are 0 that is longer than 1, then
    //    set compress to null.
    int compress = -1;
    int longest = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > longest) {
            longest = j - i;
            compress = i;
        }
        i = j;
    }
    // 4. Let ignore0 be false.
    bool ignore0 = false;
    // 5. For each pieceIndex in the range 0 to 7, inclusive:
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    for (int piece_index = 0; piece_index < 8; ++piece_index) {
        // 1. If ignore0 is true and address[pieceIndex] is 0, then continue.
        if (ignore0 && address[piece_index] == 0)
            continue;
        // 2. Otherwise, if ignore0 is true, set ignore0 to false.
        ignore0 = false;
        // 3. If compress is pieceIndex, then:
        if (compress == piece_index) {
            // 1. Let separator be "::" if pieceIndex is 0, and U+003A (:) otherwise.
            // 2. Append separator to output.
            output += piece_index == 0 ? "::" : ":";
            // 3. Set ignore0 to true and continue.
            ignore0 = true;
            continue;
        }
        // 4. Append address[pieceIndex], represented as the shortest possible lowercase hexadecimal
        //    number, to output.
        uint16_t piece = address[piece_index];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            int digit = (piece >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
                output += HEX_DIGITS[digit];
                started = true;
            }
        }
        // 5. If pieceIndex is not 7, then append U+003A (:) to output.
        if (piece_index != 7)
            output += ':';
    }
    // 6. Return output.
    return output;
}

// https://url.spec.whatwg.org/#concept-host-parser
HostResult parse_host(std::string_view input, bool is_opaque)
{
    // 1. If input starts with U+005B ([), then:
    if (!input.empty() && input.front() == '[') {
        // 1. If input does not end with U+005D (]), IPv6-unclosed validation error, return failure.
        if (input.size() < 2 || input.back() != ']')
            return { {}, INVALID_IPV6 };
        // 2. Return the result of IPv6 parsing input with its leading U+005B ([) and trailing
        //    U+005D (]) removed.
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return { {}, INVALID_IPV6 };
        // Appended rather than "[" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) about
        // inserting a literal at the front of a string.
        std::string host(1, '[');
        host += serialize_ipv6(*address);
        host += ']';
        return { std::move(host), nullptr };
    }
    // 2. If isOpaque is true, then return the result of opaque-host parsing input.
    if (is_opaque)
        return parse_opaque_host(input);
    // 3. Assert: input is not the empty string.
    // 4. Let domain be the result of running UTF-8 decode without BOM on the percent-decoding of input.
    // Most hosts hold no "%": then decoding changes nothing and the copy is skipped.
    HostResult ascii_domain;
    if (input.find('%') == std::string_view::npos) {
        // 5. Let asciiDomain be the result of running domain to ASCII with domain and false.
        ascii_domain = domain_to_ascii(input);
    } else {
        std::string domain = utf8_decode_without_bom(percent_decode(input));
        ascii_domain = domain_to_ascii(domain);
    }
    // 6. If asciiDomain is failure, then return failure.
    if (!ascii_domain.ok())
        return ascii_domain;
    // 7. If asciiDomain ends in a number, then return the result of IPv4 parsing asciiDomain.
    if (ends_in_a_number(ascii_domain.host)) {
        auto address = parse_ipv4(ascii_domain.host);
        if (!address)
            return { {}, INVALID_IPV4 };
        return { serialize_ipv4(*address), nullptr };
    }
    // 8. Return asciiDomain.
    return ascii_domain;
}

} // namespace url::detail
