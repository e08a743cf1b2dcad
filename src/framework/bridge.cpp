#include "framework/bridge.h"

#include "framework/access.h"
#include "framework/json.h"

#include <fmt/format.h>
#include <optional>

namespace fw {

namespace {

constexpr std::string_view UNREADABLE = "invalid message";

// The one place where a page's message text becomes JSON, within the depth bound the
// dispatch checks first.
std::optional<Json> read_message(std::string_view text)
{
    auto message = parse_json(text);
    if (!message.is_object())
        return std::nullopt;
    auto id = message.find("id");
    if (id == message.end() || !id->is_number())
        return std::nullopt;
    return message;
}

Caller caller_of(Webview& webview)
{
    Caller caller;
    caller.webview_label = webview.label();
    caller.window_label = webview.window_label();
    // On the main thread: the answer is there at once.
    if (auto page = webview.url().wait()) {
        caller.local = is_local_url(page.value());
        caller.url = std::move(page).value();
    }
    return caller;
}

} // namespace

void dispatch_bridge_message(App& app, const std::shared_ptr<Webview>& webview, std::string_view text,
    const InvokeHandler& handler, const BridgeReplies& replies)
{
    // A message nested this deep is none of the app's; refused before anything is built from it.
    if (json_depth(text) > MAX_JSON_DEPTH) {
        replies.unreadable("invalid message: nested too deeply");
        return;
    }
    auto message = read_message(text);
    if (!message) {
        replies.unreadable(UNREADABLE);
        return;
    }
    auto resolver = replies.resolver((*message)["id"]);
    auto cmd = message->find("cmd");
    if (cmd == message->end() || !cmd->is_string()) {
        resolver->reject("invalid command");
        return;
    }
    const std::string command = cmd->get<std::string>();

    const Caller caller = caller_of(*webview);
    const AccessTable* access = app.context().access.get();
    if (!access) {
        resolver->reject(fmt::format("Command {} not allowed by ACL", command));
        return;
    }
    if (auto allowed = access->check(command, caller); !allowed) {
        resolver->reject(allowed.message());
        return;
    }

    auto args_it = message->find("args");
    Json args = args_it == message->end() ? Json::object() : std::move(*args_it);
    if (!args.is_object()) {
        resolver->reject(fmt::format("invalid args for command {}: expected an object", command));
        return;
    }

    bool taken = false;
    if (handler) {
        try {
            taken = handler(app.shared_from_this(), Invoke { command, webview, std::move(args), resolver });
        } catch (const std::exception& e) {
            resolver->reject(std::string(e.what()));
            return;
        }
    }
    if (!taken)
        resolver->reject(fmt::format("command {} not found", command));
}

} // namespace fw
