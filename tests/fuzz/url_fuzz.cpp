// The URL parser on arbitrary bytes, alone and against a base: it never crashes, its
// shortcut for plain http(s) URLs agrees with the full parser, a parsed
// URL's serialisation parses again to the same serialisation, and what the setters and the
// form-urlencoded pair parser produce keeps that property.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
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
