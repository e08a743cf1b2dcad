// Version texts: the semantic version that the package carries, and the rule for whether an
// announced version is newer than the running one, which the update facility and the
// shell's check both apply.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

struct SemVer {
    uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;
    std::string to_string() const;
    // Precedence of semantic versions: a pre-release sorts before its release, pre-release
    // identifiers compare numerically or by ASCII, and build metadata is ignored (so two
    // versions can be equivalent yet not equal).
    friend std::weak_ordering operator<=>(const SemVer&, const SemVer&);
    friend bool operator==(const SemVer&, const SemVer&) = default;
};
// Strict semantic version "MAJOR.MINOR.PATCH[-pre][+build]".
std::optional<SemVer> parse_semver(std::string_view);

// ---- the newer-version rule ----

using Version = std::array<uint64_t, 3>; // major, minor, patch

// The pieces of a version text, split at ".".
struct VersionSplit {
    std::string_view rest;
    bool done = false;
};
struct VersionPart {
    enum class Kind { End, Number, NotNumber } kind;
    uint64_t value = 0;
};
// The next piece: a number ("+"? digits, fits 64 bits), not a number, or the end.
VersionPart next_version_part(VersionSplit&);
// Exactly three numbers separated by "." after trimming white space; else none. So no
// pre-release or build suffix and no "v" prefix; leading zeros are just digits.
std::optional<Version> parse_version(std::string_view text);
// Both parse and `announced` is strictly greater, compared major, minor, patch.
bool is_newer(std::string_view announced, std::string_view running);

} // namespace fw
