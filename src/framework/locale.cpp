#include "framework/locale.h"

#include <algorithm>
#include <cstdlib>

namespace fw {

namespace {

// The entries the user's languages are taken from, as written: the first of the
// variables that has any, LANGUAGE being a list and the others one locale each.
std::vector<std::string_view> system_entries()
{
    std::vector<std::string_view> entries;
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string_view rest(list);
        while (!rest.empty()) {
            auto entry = rest.substr(0, rest.find(':'));
            if (!entry.empty())
                entries.push_back(entry);
            rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
        }
        if (!entries.empty())
            return entries;
    }
    for (const char* name : { "LC_ALL", "LC_MESSAGES", "LANG" }) {
        if (const char* v = std::getenv(name); v && *v) {
            entries.emplace_back(v);
            break;
        }
    }
    return entries;
}

bool is_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

char lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

} // namespace

std::optional<std::string> preferred_language()
{
    auto entries = system_entries();
    if (entries.empty())
        return std::nullopt;
    // A locale's "@modifier" (de_DE@euro, sr_RS@latin) names a variant, not the language.
    return std::string(entries.front().substr(0, entries.front().find('@')));
}

std::vector<std::string> preferred_language_tags()
{
    std::vector<std::string> tags;
    for (auto entry : system_entries())
        if (auto tag = language_tag(entry); tag && std::find(tags.begin(), tags.end(), *tag) == tags.end())
            tags.push_back(std::move(*tag));
    return tags;
}

std::optional<std::string> language_tag(std::string_view locale)
{
    // The codeset and the modifier say how text is written, not in which language.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return std::nullopt;
    std::string tag;
    bool first = true;
    while (true) {
        auto end = locale.find_first_of("-_");
        auto subtag = locale.substr(0, end);
        if (subtag.empty() || subtag.size() > 8
            || !std::all_of(subtag.begin(), subtag.end(), [](char c) { return is_alpha(c) || is_digit(c); }))
            return std::nullopt;
        bool letters = std::all_of(subtag.begin(), subtag.end(), is_alpha);
        if (first) {
            if (!letters || subtag.size() < 2)
                return std::nullopt;
        } else {
            tag += '-';
        }
        // Language and the rest lower case, a region ("CN", "419") upper, a script ("Hant")
        // with a capital.
        bool digits = std::all_of(subtag.begin(), subtag.end(), is_digit);
        bool region = !first && ((letters && subtag.size() == 2) || (digits && subtag.size() == 3));
        bool script = !first && letters && subtag.size() == 4;
        for (std::size_t i = 0; i < subtag.size(); ++i)
            tag += region || (script && i == 0) ? upper(subtag[i]) : lower(subtag[i]);
        first = false;
        if (end == std::string_view::npos)
            return tag;
        locale.remove_prefix(end + 1);
    }
}

} // namespace fw
