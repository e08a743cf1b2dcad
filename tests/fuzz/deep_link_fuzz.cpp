// The deep-link event payload comes from any later start of the program: arbitrary bytes
// must never crash the parser or the mapping, and an accepted target is always one of the
// two sign-in pages on the origin.
#include "framework/log.h"
#include "shell/deep_link_map.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = [] {
        fw::log::set_observer([](fw::log::Level, std::string_view, std::string_view) {});
        fw::log::Settings s;
        s.to_stdout = false;
        fw::log::configure(s);
        return true;
    }();
    (void)quiet;
    static const url::Url origin = *url::Url::parse("https://app.example.com/");

    auto links = tovra::parse_deep_link_payload(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!links)
        return 0;
    auto target = tovra::map_deep_links(origin, *links);
    if (target) {
        if (target->origin().serialize() != "https://app.example.com")
            abort();
        auto path = target->pathname();
        if (path != "/auth/verify-email" && path != "/auth/magic-link/verify")
            abort();
    }
    return 0;
}
