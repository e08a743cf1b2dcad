// parse_route on arbitrary text: never crashes, and every accepted route renders back to
// exactly the text it came from and parses again to itself.
#include "shell/routes.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto route = tovra::parse_route(text);
    if (!route)
        return 0;
    std::string rendered = tovra::route_path(*route);
    if (rendered != text)
        abort();
    auto again = tovra::parse_route(rendered);
    if (!again || *again != *route)
        abort();
    auto origin = url::Url::parse("https://app.example.com/");
    auto u = tovra::route_url(*route, *origin);
    if (!u || u->origin().serialize() != "https://app.example.com")
        abort();
    return 0;
}
