#include "framework/log.h"

#include "text/text.h"

namespace fw::log {

namespace {

// What could end the line or reach a terminal as a control sequence.
bool hidden(char32_t cp)
{
    return text::is_control(cp) || cp == 0x2028 || cp == 0x2029;
}

} // namespace

std::string escaped(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    text::append_escaped(
        out, value, { .quoted = false, .hidden = hidden, .byte_case = text::HexCase::Lower });
    return out;
}

} // namespace fw::log
