#include "framework/log.h"

namespace fw::log {

namespace {

// The code point of the UTF-8 sequence at text[i] and its length; {-1, 1} for a byte
// that does not start a well-formed sequence.
std::pair<long, std::size_t> decode(std::string_view text, std::size_t i)
{
    const auto b0 = static_cast<unsigned char>(text[i]);
    const std::size_t length = b0 < 0x80 ? 1
        : (b0 & 0xE0) == 0xC0            ? 2
        : (b0 & 0xF0) == 0xE0            ? 3
        : (b0 & 0xF8) == 0xF0            ? 4
                                         : 0;
    if (length == 0 || i + length > text.size())
        return { -1, 1 };
    long cp = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80)
            return { -1, 1 };
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr long min_for_length[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (cp < min_for_length[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return { -1, 1 };
    return { cp, length };
}

bool is_control(long cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

} // namespace

std::string escaped(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size();) {
        auto [cp, length] = decode(value, i);
        if (cp < 0)
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(value[i]));
        else if (cp == '\n')
            out += "\\n";
        else if (cp == '\r')
            out += "\\r";
        else if (cp == '\t')
            out += "\\t";
        else if (is_control(cp))
            out += fmt::format("\\u{{{:x}}}", cp);
        else
            out.append(value.substr(i, length));
        i += length;
    }
    return out;
}

} // namespace fw::log
