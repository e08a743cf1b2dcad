// Deep-link facility: links of the configured schemes on the command line. The desktop
// entry's "Exec=... %u" hands a link to a new start of the program; the first start keeps
// it, a later one forwards its arguments to the running instance, which emits them.
#include "framework/deep_link.h"
#include "framework/gtk/gtk_private.h"

namespace fw::gtk {

namespace {

// "deep-link": {"desktop": {"schemes": [...]}}; a single string is taken as one scheme.
std::vector<std::string> configured_schemes(const Context& context)
{
    std::vector<std::string> schemes;
    auto it = context.config.plugin_config.find("deep-link");
    if (it == context.config.plugin_config.end())
        return schemes;
    const Json* value = &it->second;
    for (const char* key : { "desktop", "schemes" }) {
        if (!value->is_object() || !value->contains(key))
            return schemes;
        value = &(*value)[key];
    }
    if (value->is_string())
        schemes.push_back(value->get<std::string>());
    else if (value->is_array())
        for (const auto& s : *value)
            if (s.is_string())
                schemes.push_back(s.get<std::string>());
    return schemes;
}

std::vector<url::Url> links_in(const std::vector<std::string>& args, const std::vector<std::string>& schemes)
{
    std::vector<url::Url> links;
    for (const auto& arg : args) {
        auto parsed = url::Url::parse(arg);
        if (!parsed)
            continue;
        for (const auto& scheme : schemes) {
            if (parsed->scheme() == scheme) {
                links.push_back(std::move(parsed).value());
                break;
            }
        }
    }
    return links;
}

// The links of our own start: on the command line, or handed by the D-Bus "Open" that
// started the process.
class StartDeepLink final : public DeepLink {
public:
    StartDeepLink(GtkApp& app, std::vector<std::string> schemes)
        : m_app(app)
        , m_schemes(std::move(schemes))
    { }
    Result<std::vector<url::Url>> get_current() override { return links_in(m_app.start_args(), m_schemes); }

private:
    GtkApp& m_app;
    const std::vector<std::string> m_schemes;
};

} // namespace

Result<void> install_deep_link(GtkApp& app, const AppSpec&)
{
    auto schemes = configured_schemes(app.context());
    if (schemes.empty())
        log::warn(LOG_TARGET, "deep links: no schemes configured");
    app.provide<DeepLink>(std::make_shared<StartDeepLink>(app, schemes));
    app.on_second_instance([&app, schemes](const std::vector<std::string>& args, const std::string&) {
        auto links = links_in(args, schemes);
        if (links.empty())
            return;
        Json payload = Json::array();
        for (const auto& link : links)
            payload.push_back(link.href());
        app.emit(std::string(DEEP_LINK_EVENT), payload.dump());
    });
    return {};
}

} // namespace fw::gtk
