#include "notifications/notify.h"

#include "text/text.h"

#include <vector>

namespace tovra {

namespace {

struct Range {
    char32_t lo, hi;
};

// General category Cf.
constexpr Range FORMAT[] = {
    { 0x00AD, 0x00AD },
    { 0x0600, 0x0605 },
    { 0x061C, 0x061C },
    { 0x06DD, 0x06DD },
    { 0x070F, 0x070F },
    { 0x0890, 0x0891 },
    { 0x08E2, 0x08E2 },
    { 0x180E, 0x180E },
    { 0x200B, 0x200F },
    { 0x202A, 0x202E },
    { 0x2060, 0x2064 },
    { 0x2066, 0x206F },
    { 0xFEFF, 0xFEFF },
    { 0xFFF9, 0xFFFB },
    { 0x110BD, 0x110BD },
    { 0x110CD, 0x110CD },
    { 0x13430, 0x1343F },
    { 0x1BCA0, 0x1BCA3 },
    { 0x1D173, 0x1D17A },
    { 0xE0001, 0xE0001 },
    { 0xE0020, 0xE007F },
};

template <std::size_t N> bool in(const Range (&table)[N], char32_t c)
{
    for (const auto& r : table)
        if (c >= r.lo && c <= r.hi)
            return true;
    return false;
}

bool is_control_or_separator(char32_t c)
{
    return text::is_control(c) || c == 0x2028 || c == 0x2029;
}

} // namespace

std::string clean_text(std::string_view text, std::size_t limit)
{
    std::vector<char32_t> chars;
    chars.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // An error is one U+FFFD.
        const auto d = text::decode_utf8(text, i);
        i += d.length;
        const char32_t c = d.code_point;
        if (in(FORMAT, c))
            continue;
        chars.push_back(is_control_or_separator(c) ? U' ' : c);
    }
    std::size_t begin = 0, end = chars.size();
    while (begin < end && text::is_white_space(chars[begin]))
        ++begin;
    while (end > begin && text::is_white_space(chars[end - 1]))
        --end;
    if (end - begin > limit)
        end = begin + limit;
    // The cut can end in white space.
    while (end > begin && text::is_white_space(chars[end - 1]))
        --end;

    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i)
        text::append_utf8(out, chars[i]);
    return out;
}

} // namespace tovra
