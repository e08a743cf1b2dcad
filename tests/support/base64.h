// Base64 (RFC 4648, with padding) of bytes, as the update settings and manifests carry keys
// and signatures.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tovra::testing {

inline std::string base64(std::string_view in)
{
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        uint32_t n = uint32_t(uint8_t(in[i])) << 16;
        if (i + 1 < in.size())
            n |= uint32_t(uint8_t(in[i + 1])) << 8;
        if (i + 2 < in.size())
            n |= uint8_t(in[i + 2]);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += i + 1 < in.size() ? ALPHABET[(n >> 6) & 63] : '=';
        out += i + 2 < in.size() ? ALPHABET[n & 63] : '=';
    }
    return out;
}

} // namespace tovra::testing
