// The basic URL parser. Private to src/url.
#pragma once

#include "url/url.h"

#include <optional>
#include <string_view>

namespace url {

class Parser {
public:
    // https://url.spec.whatwg.org/#scheme-start-state and the states after it.
    enum class State : uint8_t {
        SchemeStart,
        Scheme,
        NoScheme,
        SpecialRelativeOrAuthority,
        PathOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };

    // https://url.spec.whatwg.org/#concept-basic-url-parser without url and state override.
    static ParseResult basic_parse(std::string_view input, const Url* base);

    // The same without the plain http(s) shortcut, so that tests can check the two agree.
    static ParseResult basic_parse_full(std::string_view input, const Url* base);

    // The same with url and a state override, as the setters use it. Only PathStart, Query and
    // Fragment are offered: those are the states the setters of Url start in.
    // Returns the error text, or nullptr on success.
    static const char* basic_parse(std::string_view input, Url& url, State state_override);

    // https://url.spec.whatwg.org/#special-scheme
    static bool is_special_scheme(std::string_view scheme);
    // https://url.spec.whatwg.org/#default-port
    static std::optional<uint16_t> default_port(std::string_view scheme);

    // Path helpers over Url's serialised path.
    static std::string_view first_path_segment(const Url& url);
    static size_t path_size(const Url& url);

private:
    static const char* run(
        std::string_view input, const Url* base, Url& url, std::optional<State> state_override);
    static void shorten_path(Url& url);
    // The common case of the basic URL parser; false when the input needs the full parser
    // (url is then left untouched).
    static bool parse_plain_http(std::string_view input, Url& url);
};

} // namespace url
