#include "framework/version.h"

#include "text/text.h"

namespace fw {

namespace {

bool is_digits(std::string_view s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A numeric identifier of a semantic version: no leading zero unless it is "0".
std::optional<uint64_t> numeric(std::string_view s)
{
    if (s.size() > 1 && s[0] == '0')
        return std::nullopt;
    return text::parse_decimal(s);
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric ones without leading
// zeros when they are pre-release identifiers.
bool valid_identifiers(std::string_view s, bool pre_release)
{
    if (s.empty())
        return false;
    std::size_t start = 0;
    while (true) {
        auto dot = s.find('.', start);
        auto part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty())
            return false;
        for (char c : part) {
            bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!ok)
                return false;
        }
        if (pre_release && is_digits(part) && part.size() > 1 && part[0] == '0')
            return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

std::weak_ordering compare_pre(std::string_view a, std::string_view b)
{
    // A version without a pre-release part has the higher precedence.
    if (a.empty() || b.empty())
        return a.empty() <=> b.empty();
    while (true) {
        auto da = a.find('.'), db = b.find('.');
        auto pa = a.substr(0, da), pb = b.substr(0, db);
        bool na = is_digits(pa), nb = is_digits(pb);
        std::weak_ordering c = std::weak_ordering::equivalent;
        if (na && nb) {
            // Lengths first: no leading zeros, and values may exceed 64 bits.
            c = pa.size() != pb.size() ? pa.size() <=> pb.size() : pa.compare(pb) <=> 0;
        } else if (na != nb) {
            c = na ? std::weak_ordering::less : std::weak_ordering::greater;
        } else {
            c = pa.compare(pb) <=> 0;
        }
        if (c != 0)
            return c;
        bool ea = da == std::string_view::npos, eb = db == std::string_view::npos;
        if (ea || eb)
            return eb <=> ea; // the longer list of identifiers wins
        a.remove_prefix(da + 1);
        b.remove_prefix(db + 1);
    }
}

} // namespace

std::optional<SemVer> parse_semver(std::string_view text)
{
    SemVer v;
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        if (!valid_identifiers(build, false))
            return std::nullopt;
        v.build = std::string(build);
        text = text.substr(0, plus);
    }
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        auto pre = text.substr(dash + 1);
        if (!valid_identifiers(pre, true))
            return std::nullopt;
        v.pre = std::string(pre);
        text = text.substr(0, dash);
    }
    auto d1 = text.find('.');
    if (d1 == std::string_view::npos)
        return std::nullopt;
    auto d2 = text.find('.', d1 + 1);
    if (d2 == std::string_view::npos)
        return std::nullopt;
    auto major = numeric(text.substr(0, d1));
    auto minor = numeric(text.substr(d1 + 1, d2 - d1 - 1));
    auto patch = numeric(text.substr(d2 + 1));
    if (!major || !minor || !patch)
        return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::string SemVer::to_string() const
{
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty())
        s += "-" + pre;
    if (!build.empty())
        s += "+" + build;
    return s;
}

std::weak_ordering operator<=>(const SemVer& a, const SemVer& b)
{
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    return compare_pre(a.pre, b.pre);
}

VersionPart next_version_part(VersionSplit& split)
{
    if (split.done)
        return { VersionPart::Kind::End, 0 };
    std::string_view piece;
    auto dot = split.rest.find('.');
    if (dot == std::string_view::npos) {
        piece = split.rest;
        split.rest = {};
        split.done = true;
    } else {
        piece = split.rest.substr(0, dot);
        split.rest.remove_prefix(dot + 1);
    }
    if (!piece.empty() && piece.front() == '+')
        piece.remove_prefix(1);
    if (auto value = text::parse_decimal(piece))
        return { VersionPart::Kind::Number, *value };
    return { VersionPart::Kind::NotNumber, 0 };
}

std::optional<Version> parse_version(std::string_view text)
{
    VersionSplit split { text::trim_white_space(text) };
    Version v {};
    for (auto& n : v) {
        auto part = next_version_part(split);
        if (part.kind != VersionPart::Kind::Number)
            return std::nullopt;
        n = part.value;
    }
    if (next_version_part(split).kind != VersionPart::Kind::End)
        return std::nullopt;
    return v;
}

bool is_newer(std::string_view announced, std::string_view running)
{
    auto a = parse_version(announced);
    auto r = parse_version(running);
    return a && r && *a > *r; // std::array compares element by element, unsigned
}

} // namespace fw
