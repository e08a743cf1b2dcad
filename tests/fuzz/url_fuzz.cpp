// The URL parser on arbitrary bytes, alone and against a base: it never crashes, its
// shortcut for plain http(s) URLs agrees with the full parser, a parsed
// URL's serialisation parses again to the same serialisation, and what the setters and the
// form-urlencoded pair parser produce keeps that property. The text helpers under it get
// the same bytes: decoding, repair, trimming and base64 stay within their rules.
#include "text/text.h"
#include "url/parser.h"
#include "url/url.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check_fixed_point(const url::Url& u)
{
    const std::string href = u.href();
    auto again = url::Url::parse(href);
    if (!again || again->href() != href)
        abort();
    // The getters and the origin are total on every parsed URL.
    std::string parts = u.protocol() + u.username() + u.password() + u.host() + u.hostname() + u.port()
        + u.pathname() + u.search() + u.hash() + u.origin().serialize();
    if (parts.empty())
        abort();
    if (href.substr(0, href.find('#')) != u.href_without_fragment())
        abort();
}

void check_text(std::string_view input)
{
    // Decoding steps over every byte exactly once, and a valid code point is exactly the
    // bytes it came from.
    bool all_valid = true;
    for (size_t i = 0; i < input.size();) {
        const auto d = text::decode_utf8(input, i);
        if (d.length == 0 || i + d.length > input.size())
            abort();
        if (d.valid()) {
            std::string again;
            text::append_utf8(again, d.code_point);
            if (again != input.substr(i, d.length))
                abort();
        }
        all_valid = all_valid && d.valid();
        i += d.length;
    }
    if (all_valid != text::is_valid_utf8(input))
        abort();
    const std::string repaired = text::to_valid_utf8(input);
    if (!text::is_valid_utf8(repaired) || (all_valid && repaired != input))
        abort();
    if (!text::is_valid_utf8(text::json_string(input)))
        abort();
    // Trimming gives a piece of the input that trims to itself.
    const auto trimmed = text::trim_white_space(input);
    if (trimmed.size() > input.size() || input.find(trimmed) == std::string_view::npos
        || text::trim_white_space(trimmed) != trimmed)
        abort();
    if (auto bytes = text::base64_decode(input); bytes && bytes->size() > input.size())
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_text(input);
    static const url::Url bases[] = {
        *url::Url::parse("https://user:pw@example.com:8080/a/b/c?q=1#f"),
        *url::Url::parse("file:///C:/dir/file.txt"),
        *url::Url::parse("non-special://host/a/b"),
        *url::Url::parse("about:blank"),
    };

    auto alone = url::Url::parse(input);
    if (alone)
        check_fixed_point(*alone);
    // The shortcut for plain http(s) URLs gives what the full state machine gives.
    auto full = url::Parser::basic_parse_full(input, nullptr);
    if (alone.ok() != full.ok() || (alone && alone->href() != full->href()))
        abort();
    const url::Url& base = bases[size % std::size(bases)];
    auto relative = url::Url::parse(input, &base);
    if (relative)
        check_fixed_point(*relative);
    if (alone && !relative)
        abort(); // an absolute URL parses against any base

    // The setters on the parsed URL, with the input as value.
    if (relative) {
        url::Url u = *relative;
        u.set_pathname(input);
        check_fixed_point(u);
        u.set_search(input);
        check_fixed_point(u);
        u.set_hash(input);
        check_fixed_point(u);
        u.set_username(input);
        u.set_password(input);
        check_fixed_point(u);
    }

    // form-urlencoded: serialising the pairs and parsing them again gives the same pairs.
    auto pairs = url::form_urldecode(input);
    if (url::form_urldecode(url::form_urlencode(pairs)) != pairs)
        abort();
    return 0;
}
