// The user's interface languages as the system lists them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// The first preferred language: the first entry of LANGUAGE, else LC_ALL, LC_MESSAGES,
// LANG (the first that is set and not empty), as written there ("de_DE.UTF-8", "pt-BR")
// less a locale modifier ("de_DE@euro" gives "de_DE").
std::optional<std::string> preferred_language();

// Every preferred language as a language tag, most preferred first, without repeats: the
// entries of LANGUAGE, else the one of LC_ALL, LC_MESSAGES, LANG that is set. Entries
// that are no language ("C", "POSIX", anything malformed) are left out, so the list may
// be empty. Whether the C library has a locale of that name installed plays no part.
std::vector<std::string> preferred_language_tags();

// A locale name or language tag as a language tag with its subtags in their usual case:
// "zh_CN.UTF-8" gives "zh-CN", "de_DE@euro" "de-DE", "sr_RS@latin" "sr-RS", "pt-br"
// "pt-BR". None for "C" and "POSIX" (with or without a codeset) and for text that is not
// a locale name or tag.
std::optional<std::string> language_tag(std::string_view locale);

} // namespace fw
