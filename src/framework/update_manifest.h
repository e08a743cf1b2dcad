// The update manifest's rules, apart from how it is fetched: what a manifest must hold for
// this platform. Which announced versions are offered at all is fw::is_newer (version.h).
#pragma once

#include "framework/result.h"
#include "framework/updater.h"

#include <string>
#include <string_view>

namespace fw {

// "linux-<machine>", the machine as uname reports it ("linux-unknown" when it cannot say).
std::string update_platform_key();

// The update that the manifest text announces for `platform`: a JSON object with a string
// "version", optional "notes" and "pub_date", and in "platforms" an object for `platform` with
// string "url" and "signature". Anything else is an error that says what is missing.
Result<UpdateInfo> parse_update_manifest(
    std::string_view text, std::string_view current_version, std::string_view platform);

} // namespace fw
