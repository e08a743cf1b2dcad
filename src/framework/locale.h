// The user's interface languages as the system lists them.
#pragma once

#include <optional>
#include <string>

namespace fw {

// The first preferred language: the first entry of LANGUAGE, else LC_ALL, LC_MESSAGES,
// LANG (the first that is set and not empty), as written there ("de_DE.UTF-8", "pt-BR")
// less a locale modifier ("de_DE@euro" gives "de_DE").
std::optional<std::string> preferred_language();

} // namespace fw
