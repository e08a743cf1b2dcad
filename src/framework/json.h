// JSON that comes from outside the process (page messages, state files, the update manifest).
// Building, copying, printing and freeing a value each recurse once per level of nesting, so a
// text nested deeply enough ends the process on a stack overflow. Its depth is measured before
// anything is built, and a text deeper than the bound is refused like one that is not JSON.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace fw {

// Far above any message or file of ours, far below what the stack of any thread can take.
inline constexpr std::size_t MAX_JSON_DEPTH = 64;

// The deepest nesting of arrays and objects in text (brackets inside strings do not count);
// counting stops at limit + 1.
std::size_t json_depth(std::string_view text, std::size_t limit = MAX_JSON_DEPTH);

// The value of text, or a discarded value (is_discarded()) when text is not JSON or nests
// deeper than max_depth. Never throws.
nlohmann::json parse_json(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);

} // namespace fw
