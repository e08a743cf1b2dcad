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

class ArgvDeepLink final : public DeepLink {
public:
    explicit ArgvDeepLink(std::vector<url::Url> current)
        : m_current(std::move(current))
    { }
    Result<std::vector<url::Url>> get_current() override { return m_current; }

private:
    const std::vector<url::Url> m_current;
};

} // namespace

Result<void> install_deep_link(GtkApp& app, const AppSpec& spec)
{
    auto schemes = configured_schemes(app.context());
    if (schemes.empty())
        log::warn(LOG_TARGET, "deep links: no schemes configured");
    app.provide<DeepLink>(std::make_shared<ArgvDeepLink>(links_in(spec.args, schemes)));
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
