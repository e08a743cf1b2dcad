#include "framework/locale.h"

#include <cstdlib>
#include <string_view>

namespace fw {

std::optional<std::string> preferred_language()
{
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string_view v(list);
        auto first = v.substr(0, v.find(':'));
        if (!first.empty())
            return std::string(first);
    }
    for (const char* name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        if (const char* v = std::getenv(name); v && *v)
            return std::string(v);
    }
    return std::nullopt;
}

} // namespace fw
