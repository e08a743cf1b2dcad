// WHATWG URL Standard: parsing, serialising, origins, setters and
// application/x-www-form-urlencoded. https://url.spec.whatwg.org/
//
// Depends on nothing of the project; ICU only for IDNA (domain to ASCII).
// Every function is pure and thread-safe. Failures are values, never exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace url {

class Url;
class ParseResult;

// https://url.spec.whatwg.org/#concept-url-origin
class Origin {
public:
    // An opaque origin: equal to no origin, not even itself.
    static Origin opaque() { return Origin(); }
    // A tuple origin. port is empty when the scheme's default applies.
    static Origin tuple(std::string scheme, std::string host, std::optional<uint16_t> port);

    bool is_opaque() const { return m_opaque; }
    const std::string& scheme() const { return m_scheme; }
    const std::string& host() const { return m_host; } // serialised host (IPv6 in brackets)
    std::optional<uint16_t> port() const { return m_port; }

    // https://html.spec.whatwg.org/#ascii-serialisation-of-an-origin
    // "null" for an opaque origin; "scheme://host[:port]" otherwise, no trailing slash.
    std::string serialize() const;

    // Same origin: both tuples with equal scheme, host and port. Opaque never equals.
    friend bool operator==(const Origin& a, const Origin& b);

private:
    Origin() = default;
    bool m_opaque { true };
    std::string m_scheme;
    std::string m_host;
    std::optional<uint16_t> m_port;
};

class Url {
public:
    // https://url.spec.whatwg.org/#concept-url-parser (the API's URL constructor)
    static ParseResult parse(std::string_view input, const Url* base = nullptr);
    static ParseResult parse(std::string_view input, std::string_view base);

    // https://url.spec.whatwg.org/#concept-url-serializer
    std::string href() const;
    std::string href_without_fragment() const;

    // The API's getters (https://url.spec.whatwg.org/#api).
    std::string protocol() const; // "https:"
    std::string username() const;
    std::string password() const;
    std::string host() const; // host[:port]
    std::string hostname() const; // serialised host, "" when null
    std::string port() const; // "" when null
    std::string pathname() const;
    std::string search() const; // "" when query is null or empty, else "?" + query
    std::string hash() const; // "" when fragment is null or empty, else "#" + fragment

    // Raw components.
    const std::string& scheme() const; // lower-case, no ":"
    bool has_host() const; // host is not null
    bool has_credentials() const; // username or password non-empty
    std::optional<uint16_t> port_number() const;
    const std::optional<std::string>& query() const; // null vs "" kept apart
    const std::optional<std::string>& fragment() const; // null vs "" kept apart
    bool has_opaque_path() const;
    bool is_special() const;

    // https://url.spec.whatwg.org/#concept-url-origin
    Origin origin() const;

    // Setters, following the API's setter rules. Each returns false when the
    // URL was left unchanged because the Standard ignores the value here.
    bool set_username(std::string_view);
    bool set_password(std::string_view);
    bool set_pathname(std::string_view);
    void set_search(std::string_view); // "" removes the query
    void set_hash(std::string_view); // "" removes the fragment

    friend bool operator==(const Url& a, const Url& b) { return a.href() == b.href(); }

private:
    // The URL record (https://url.spec.whatwg.org/#concept-url); layout is the
    // implementation's own.
    std::string m_scheme;
    std::string m_username;
    std::string m_password;
    std::optional<std::string> m_host; // serialised host
    std::optional<uint16_t> m_port;
    // The path as the path serializer writes it: "/seg/seg" (each item preceded by "/"; the empty
    // list is ""), or the opaque path itself. One string keeps parsing to a few allocations.
    std::string m_path;
    bool m_opaque_path { false };
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
    friend class Parser;
};

// The outcome of a parse: a URL, or a short error text
// (for an input with no scheme and no base: "relative URL without a base").
class ParseResult {
public:
    ParseResult(Url url)
        : m_value(std::move(url))
    { }
    static ParseResult failure(std::string message) { return ParseResult(std::move(message)); }

    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }
    const Url& value() const& { return std::get<0>(m_value); }
    Url&& value() && { return std::get<0>(std::move(m_value)); }
    const Url& operator*() const& { return value(); }
    const Url* operator->() const { return &value(); }
    // The error text; only when !ok().
    const std::string& error() const { return std::get<1>(m_value); }

private:
    explicit ParseResult(std::string message)
        : m_value(std::move(message))
    { }
    std::variant<Url, std::string> m_value;
};

// https://url.spec.whatwg.org/#concept-urlencoded-byte-serializer
std::string form_urlencode_bytes(std::string_view bytes);
// https://url.spec.whatwg.org/#concept-urlencoded-serializer (UTF-8)
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);
// https://url.spec.whatwg.org/#concept-urlencoded-parser; invalid UTF-8 becomes U+FFFD.
std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view input);

} // namespace url
