// Host parsing and serialising. Private to src/url.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace url::detail {

// The error text of an empty host, which the host parser and the URL parser both give.
inline constexpr const char* EMPTY_HOST = "empty host";

// A parsed host, already serialised (https://url.spec.whatwg.org/#concept-host-serializer),
// or the error text of the failure.
struct HostResult {
    std::string host;
    const char* error { nullptr };
    bool ok() const { return error == nullptr; }
};

// https://url.spec.whatwg.org/#concept-host-parser
HostResult parse_host(std::string_view input, bool is_opaque);

// https://url.spec.whatwg.org/#concept-ipv4-parser; nullopt is failure.
std::optional<uint32_t> parse_ipv4(std::string_view input);
// https://url.spec.whatwg.org/#concept-ipv6-parser; nullopt is failure.
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view input);

// https://url.spec.whatwg.org/#concept-ipv4-serializer
std::string serialize_ipv4(uint32_t address);
// https://url.spec.whatwg.org/#concept-ipv6-serializer (without the brackets)
std::string serialize_ipv6(const std::array<uint16_t, 8>& address);

// https://url.spec.whatwg.org/#concept-domain-to-ascii with beStrict false.
HostResult domain_to_ascii(std::string_view domain);

} // namespace url::detail
