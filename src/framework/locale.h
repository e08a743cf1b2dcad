// The user's interface languages as the system lists them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// Every tag the pages get is at most this long: what BCP 47 asks every consumer to accept.
inline constexpr std::size_t MAX_LANGUAGE_TAG = 35;
// The most languages the pages get. Each one is in every request's Accept-Language, and
// servers refuse headers over a few kilobytes; nobody reads more than a few.
inline constexpr std::size_t MAX_PAGE_LANGUAGES = 16;

// The first preferred language: the first entry of LANGUAGE, else LC_ALL, LC_MESSAGES,
// LANG (the first that is set and not empty), as written there ("de_DE.UTF-8", "pt-BR")
// less a locale modifier ("de_DE@euro" gives "de_DE").
std::optional<std::string> preferred_language();

// Every preferred language as a language tag, most preferred first, without repeats, at
// most MAX_PAGE_LANGUAGES of them: the entries of LANGUAGE, else the one of LC_ALL,
// LC_MESSAGES, LANG that is set. Entries that are no language ("C", "POSIX", anything
// malformed) are left out, so the list may be empty. Whether the C library has a locale of
// that name installed plays no part.
std::vector<std::string> preferred_language_tags();

// A locale name or language tag as a well-formed language tag (language of 2-3 or 5-8
// letters, then an optional 4-letter script, then an optional region of 2 letters or 3
// digits; at most MAX_LANGUAGE_TAG characters) with its subtags in their usual case:
// "zh_CN.UTF-8" gives "zh-CN", "pt-br" "pt-BR", "zh_hant_tw" "zh-Hant-TW". glibc's script
// modifiers become the script ("sr_RS@latin" gives "sr-Latn-RS", "uz_UZ@cyrillic"
// "uz-Cyrl-UZ"); other modifiers are dropped ("de_DE@euro" gives "de-DE"). None for "C" and
// "POSIX" (with or without a codeset) and for anything else, variants included.
std::optional<std::string> language_tag(std::string_view locale);

} // namespace fw
