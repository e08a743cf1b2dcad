#include "framework/bridge.h"

#include "framework/access.h"
#include "framework/command_args.h"
#include "framework/json.h"
#include "framework/log.h"

#include <fmt/format.h>

namespace fw {

namespace {

constexpr std::string_view LOG_TARGET = "framework::bridge";

Caller caller_of(const Webview& webview, const std::optional<url::Url>& document)
{
    Caller caller;
    caller.webview_label = webview.label();
    caller.window_label = webview.window_label();
    if (document) {
        caller.local = is_local_url(*document);
        caller.url = document;
    }
    return caller;
}

} // namespace

std::string oversize_refusal(std::size_t bytes)
{
    return fmt::format("message too large: {} bytes (at most {})", bytes, MAX_BRIDGE_MESSAGE);
}

void warn_oversize(std::size_t bytes, std::atomic<bool>& warned)
{
    if (!warned.exchange(true))
        log::warn(LOG_TARGET,
            "page bridge: refused a call of {} bytes (at most {}); not logged again until "
            "another page loads",
            bytes, MAX_BRIDGE_MESSAGE);
}

DocumentRights bridge_rights(App& app, const Webview& webview, const std::optional<url::Url>& document)
{
    const AccessTable* access = app.context().access.get();
    if (!access)
        return {};
    return access->document_rights(caller_of(webview, document));
}

void dispatch_bridge_call(App& app, const std::shared_ptr<Webview>& webview, BridgeCall call,
    const InvokeHandler& handler, const std::shared_ptr<Resolver>& resolver, std::atomic<bool>& warned)
{
    const AccessTable* access = app.context().access.get();
    if (!access) {
        resolver->reject(fmt::format("Command {} not allowed by ACL", call.command));
        return;
    }
    if (auto allowed = access->check(call.command, caller_of(*webview, call.document)); !allowed) {
        resolver->reject(allowed.message());
        return;
    }

    const std::string text = call.args_text ? call.args_text() : std::string("{}");
    if (text.size() > MAX_BRIDGE_MESSAGE) {
        warn_oversize(text.size(), warned);
        resolver->reject(oversize_refusal(text.size()));
        return;
    }
    // Arguments nested this deep are none of the app's; refused before anything is built from them.
    if (json_depth(text) > MAX_JSON_DEPTH) {
        resolver->reject("invalid message: nested too deeply");
        return;
    }
    Json args = parse_json(text);
    if (!args.is_object()) {
        resolver->reject(args_not_an_object(call.command));
        return;
    }

    bool taken = false;
    if (handler) {
        try {
            taken = handler(app.shared_from_this(),
                Invoke { call.command, webview, std::move(args), resolver, std::move(call.document) });
        } catch (const std::exception& e) {
            resolver->reject(std::string(e.what()));
            return;
        } catch (...) {
            // Nothing to tell the page but that it failed; the log says how.
            log::error(LOG_TARGET, "command {} handler ended with an error of unknown type",
                log::escaped(call.command));
            resolver->reject(fmt::format("command {} failed", call.command));
            return;
        }
    }
    if (!taken)
        resolver->reject(fmt::format("command {} not found", call.command));
}

} // namespace fw
