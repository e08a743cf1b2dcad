// Deep-link facility: links of the app's configured schemes (from the built-in
// configuration's "deep-link" settings) that the system hands to the app.
//
// Links the app was started with are kept and can be asked for. Links handed to a later
// start of the program reach the running instance as the application event
// DEEP_LINK_EVENT, whose payload is a JSON array of URL strings, delivered on the main
// thread.
#pragma once

#include "framework/result.h"
#include "url/url.h"

#include <string_view>
#include <vector>

namespace fw {

inline constexpr std::string_view DEEP_LINK_EVENT = "deep-link://new-url";

class DeepLink {
public:
    virtual ~DeepLink() = default;
    // The links of the configured schemes that this process was started with, in their
    // order on the command line; empty when there were none. Thread-safe.
    virtual Result<std::vector<url::Url>> get_current() = 0;
};

} // namespace fw
