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

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// The script subtag that glibc's locale modifiers stand for; none for the modifiers that name
// no script ("@euro", "@valencia").
std::optional<std::string_view> script_of_modifier(std::string_view modifier)
{
    if (equals_ignoring_case(modifier, "latin"))
        return "Latn";
    if (equals_ignoring_case(modifier, "cyrillic"))
        return "Cyrl";
    return std::nullopt;
}

// The longest tag language_tag can give: an eight-letter language, a script and a region.
// Well under the 35 characters that BCP 47 asks every consumer to take.
static_assert(8 + 1 + 4 + 1 + 3 <= MAX_LANGUAGE_TAG);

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
    for (auto entry : system_entries()) {
        if (tags.size() == MAX_PAGE_LANGUAGES)
            break;
        if (auto tag = language_tag(entry); tag && std::find(tags.begin(), tags.end(), *tag) == tags.end())
            tags.push_back(std::move(*tag));
    }
    return tags;
}

std::optional<std::string> language_tag(std::string_view locale)
{
    // A POSIX locale name is language[_territory][.codeset][@modifier]. The codeset says how
    // text is encoded, not in which language; of the modifiers only glibc's script names say
    // something about the language ("sr_RS@latin" is Serbian written in Latin letters).
    std::optional<std::string_view> modifier_script;
    if (auto at = locale.find('@'); at != std::string_view::npos) {
        modifier_script = script_of_modifier(locale.substr(at + 1));
        locale = locale.substr(0, at);
    }
    locale = locale.substr(0, locale.find('.'));
    if (locale.empty() || locale == "C" || locale == "POSIX")
        return std::nullopt;

    // language ["-" script] ["-" region]: at most three subtags, so a long name is given up
    // at its fourth, whatever its length.
    std::string_view subtags[3];
    std::size_t count = 0;
    while (true) {
        if (count == std::size(subtags))
            return std::nullopt;
        auto end = locale.find_first_of("-_");
        subtags[count++] = locale.substr(0, end);
        if (end == std::string_view::npos)
            break;
        locale.remove_prefix(end + 1);
    }
    auto letters = [](std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_alpha); };
    auto digits = [](std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); };

    // Four letters are reserved for future use; five to eight are for registered languages.
    auto language = subtags[0];
    if (!letters(language) || language.size() < 2 || language.size() == 4 || language.size() > 8)
        return std::nullopt;
    std::string tag;
    for (char c : language)
        tag += lower(c);
    std::size_t next = 1;
    std::optional<std::string_view> script;
    if (next < count && subtags[next].size() == 4 && letters(subtags[next]))
        script = subtags[next++];
    else
        script = modifier_script;
    if (script) {
        // "Latn", "Hant": a capital, then small letters.
        tag += '-';
        for (std::size_t i = 0; i < script->size(); ++i)
            tag += i == 0 ? upper((*script)[i]) : lower((*script)[i]);
    }
    if (next < count) {
        auto region = subtags[next++];
        if (!(region.size() == 2 && letters(region)) && !(region.size() == 3 && digits(region)))
            return std::nullopt;
        tag += '-';
        for (char c : region)
            tag += upper(c);
    }
    if (next != count)
        return std::nullopt;
    return tag;
}

} // namespace fw
