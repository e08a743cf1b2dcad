// The product's names: the one the shell shows and the configuration hands to the
// framework, and the app's own URL scheme, which the configuration registers and the
// deep-link rule accepts. A header of its own, so that the rule needs nothing else from
// the configuration.
#pragma once

#include <string_view>

namespace tovra {

inline constexpr std::string_view PRODUCT_NAME = "Tovra";
inline constexpr std::string_view DEEP_LINK_SCHEME = "tovra";

} // namespace tovra
