#include "framework/app.h"

#include <cstdlib>

namespace fw {

Result<AppHandle> Builder::build(const CreateApp& backend, Context context) &&
{
    return backend(std::move(m_spec), std::move(context));
}

void run(const AppHandle& app, RunEventHandler handler)
{
    app->run(std::move(handler));
    // A backend's run never returns; the compiler cannot see that through the call.
    std::abort();
}

url::Url local_url(std::string_view path_and_query)
{
    const std::string root = std::string(LOCAL_SCHEME) + "://localhost/";
    auto parsed = url::Url::parse(root + std::string(path_and_query));
    if (parsed)
        return std::move(parsed).value();
    // Only our own constant paths come here; a broken one still lands on the app's root.
    return url::Url::parse(root).value();
}

bool is_local_url(const url::Url& u)
{
    return u.scheme() == LOCAL_SCHEME && u.hostname() == "localhost";
}

std::string_view permission_kind_name(PermissionKind kind)
{
    switch (kind) {
    case PermissionKind::Microphone:
        return "Microphone";
    case PermissionKind::Camera:
        return "Camera";
    case PermissionKind::Geolocation:
        return "Geolocation";
    case PermissionKind::Notifications:
        return "Notifications";
    case PermissionKind::ClipboardRead:
        return "ClipboardRead";
    case PermissionKind::DisplayCapture:
        return "DisplayCapture";
    case PermissionKind::MediaKeySystem:
        return "MediaKeySystem";
    case PermissionKind::PointerLock:
        return "PointerLock";
    case PermissionKind::DeviceInfo:
        return "DeviceInfo";
    case PermissionKind::WebsiteData:
        return "WebsiteData";
    case PermissionKind::Other:
        return "Other";
    }
    return "Other";
}

} // namespace fw
