#include "framework/update_manifest.h"

#include "framework/json.h"

#include <fmt/format.h>
#include <sys/utsname.h>

namespace fw {

std::string update_platform_key()
{
    struct utsname u { };
    if (uname(&u) != 0)
        return "linux-unknown";
    return std::string("linux-") + u.machine;
}

Result<UpdateInfo> parse_update_manifest(
    std::string_view text, std::string_view current_version, std::string_view platform)
{
    auto j = parse_json(text);
    if (j.is_discarded() || !j.is_object())
        return fail("update manifest is not a JSON object");
    auto str = [&](const nlohmann::json& o, const char* key) -> std::optional<std::string> {
        auto it = o.find(key);
        if (it == o.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    UpdateInfo info;
    info.current_version = current_version;
    auto version = str(j, "version");
    if (!version)
        return fail("update manifest has no version");
    info.version = *version;
    info.notes = str(j, "notes").value_or("");
    info.pub_date = str(j, "pub_date").value_or("");
    auto platforms = j.find("platforms");
    if (platforms == j.end() || !platforms->is_object())
        return fail("update manifest has no platforms");
    auto entry = platforms->find(platform);
    if (entry == platforms->end() || !entry->is_object())
        return fail(fmt::format("update manifest has no package for {}", platform));
    auto package = str(*entry, "url");
    auto signature = str(*entry, "signature");
    if (!package || !signature)
        return fail(fmt::format("update manifest entry {} needs url and signature", platform));
    info.download_url = *package;
    info.signature = *signature;
    return info;
}

} // namespace fw
