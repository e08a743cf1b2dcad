// JSON from outside (page messages, state files, the update manifest): any bytes give a value
// nested no deeper than the bound, or a refusal; the depth scan never counts less than the
// parser builds (it may count more: the parser ends its input at a NUL byte), so nothing
// deeper ever gets built.
#include "framework/json.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

std::size_t depth_of(const nlohmann::json& v)
{
    std::size_t deepest = 0;
    if (v.is_structured())
        for (const auto& child : v)
            deepest = std::max(deepest, depth_of(child));
    return v.is_structured() ? deepest + 1 : 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr std::size_t BOUND = 8;
    auto value = fw::parse_json(text, BOUND);
    if (value.is_discarded())
        return 0;
    auto depth = depth_of(value);
    if (depth > BOUND || depth > fw::json_depth(text, BOUND))
        abort();
    return 0;
}
