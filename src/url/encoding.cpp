#include "url/encoding.h"
#include "url/url.h"

namespace url {
namespace detail {

// https://url.spec.whatwg.org/#percent-decode
std::string percent_decode(std::string_view input)
{
    // 1. Let output be an empty byte sequence.
    std::string output;
    output.reserve(input.size());
    // 2. For each byte byte in input:
    for (size_t i = 0; i < input.size(); ++i) {
        char byte = input[i];
        // 1. If byte is not 0x25 (%), then append byte to output.
        // 2. Otherwise, if byte is 0x25 (%) and the next two bytes after byte in input are not in the
        //    ranges 0x30 (0) to 0x39 (9), 0x41 (A) to 0x46 (F), and 0x61 (a) to 0x66 (f), all inclusive,
        //    append byte to output.
        if (byte != '%' || i + 2 >= input.size() || !is_ascii_hex_digit(input[i + 1])
            || !is_ascii_hex_digit(input[i + 2])) {
            output += byte;
            continue;
        }
        // 3. Otherwise:
        //    1. Let bytePoint be the two bytes after byte in input, decoded, and then interpreted as
        //       hexadecimal number.
        //    2. Append a byte whose value is bytePoint to output.
        //    3. Skip the next two bytes in input.
        output += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
        i += 2;
    }
    // 3. Return output.
    return output;
}

} // namespace detail

using namespace detail;

// https://url.spec.whatwg.org/#concept-urlencoded-byte-serializer
std::string form_urlencode_bytes(std::string_view input)
{
    // 1. Let output be the empty string.
    std::string output;
    output.reserve(input.size());
    // 2. For each byte in input, depending on byte:
    for (char c : input) {
        auto byte = static_cast<unsigned char>(c);
        // 0x20 (SP): Append U+002B (+) to output.
        if (byte == 0x20)
            output += '+';
        // 0x2A (*), 0x2D (-), 0x2E (.), 0x30 (0) to 0x39 (9), 0x41 (A) to 0x5A (Z), 0x5F (_),
        // 0x61 (a) to 0x7A (z): Append a code point whose value is byte to output.
        else if (byte == 0x2A || byte == 0x2D || byte == 0x2E || byte == 0x5F || is_ascii_alphanumeric(byte))
            output += c;
        // Otherwise: Append byte, percent-encoded, to output.
        else
            percent_encode_byte(output, byte);
    }
    // 3. Return output.
    return output;
}

// https://url.spec.whatwg.org/#concept-urlencoded-serializer
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& tuples)
{
    // 1. Let encoding be UTF-8 (no encoding override here).
    // 2. Let output be the empty string.
    std::string output;
    // 3. For each tuple of tuples:
    for (const auto& [name_in, value_in] : tuples) {
        // 1. Assert: tuple's name and tuple's value are scalar value strings. Strings that are not
        //    valid UTF-8 are made so here, as a USVString conversion would.
        // 2. Let name be the result of running percent-encode after encoding with encoding, tuple's
        //    name, the application/x-www-form-urlencoded percent-encode set, and true.
        std::string name = form_urlencode_bytes(utf8_decode_without_bom(name_in));
        // 3. Let value be the result of running percent-encode after encoding with encoding, tuple's
        //    value, the application/x-www-form-urlencoded percent-encode set, and true.
        std::string value = form_urlencode_bytes(utf8_decode_without_bom(value_in));
        // 4. If output is not the empty string, then append U+0026 (&) to output.
        if (!output.empty())
            output += '&';
        // 5. Append name, followed by U+003D (=), followed by value, to output.
        output += name;
        output += '=';
        output += value;
    }
    // 4. Return output.
    return output;
}

// https://url.spec.whatwg.org/#concept-urlencoded-parser
std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view input)
{
    // 2. Let output be an initially empty list of name-value tuples where both name and value hold
    //    a string.
    std::vector<std::pair<std::string, std::string>> output;
    auto decode = [](std::string_view bytes) {
        // 3.4. Replace any 0x2B (+) in name and value with 0x20 (SP).
        std::string plus_replaced(bytes);
        for (char& c : plus_replaced) {
            if (c == '+')
                c = ' ';
        }
        // 3.5. Let nameString and valueString be the result of running UTF-8 decode without BOM on
        //      the percent-decoding of name and value, respectively.
        return utf8_decode_without_bom(percent_decode(plus_replaced));
    };
    // 1. Let sequences be the result of splitting input on 0x26 (&).
    // 3. For each byte sequence bytes in sequences:
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('&', start);
        if (end == std::string_view::npos)
            end = input.size();
        std::string_view bytes = input.substr(start, end - start);
        start = end + 1;
        // 1. If bytes is the empty byte sequence, then continue.
        if (bytes.empty())
            continue;
        // 2. If bytes contains a 0x3D (=), then let name be the bytes from the start of bytes up to
        //    but excluding its first 0x3D (=), and let value be the bytes, if any, after the first
        //    0x3D (=) up to the end of bytes.
        // 3. Otherwise, let name have the value of bytes and let value be the empty byte sequence.
        size_t eq = bytes.find('=');
        std::string_view name = eq == std::string_view::npos ? bytes : bytes.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : bytes.substr(eq + 1);
        // 6. Append (nameString, valueString) to output.
        output.emplace_back(decode(name), decode(value));
    }
    // 4. Return output.
    return output;
}

} // namespace url
