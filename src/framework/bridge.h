// The page bridge's decision, the same on every backend: a message that a page's top
// frame posted becomes a command call or an error answer. A backend only carries the
// message text in and the answers out (gtk/bridge.cpp from the page's script,
// testing/testing_app.cpp from a test).
#pragma once

#include "framework/app.h"

#include <functional>
#include <memory>
#include <string_view>

namespace fw {

// How a backend answers one message.
struct BridgeReplies {
    // The text is not a message (no JSON object with a numeric "id"): there is no promise
    // to settle, so the backend fails the post itself with this reason.
    std::function<void(std::string_view reason)> unreadable;
    // The page's promise for the message with this id.
    std::function<std::shared_ptr<Resolver>(const Json& id)> resolver;
};

// One message {"id": number, "cmd": string, "args": object, optional} from the top frame
// of `webview`, on the main thread. In this order: the message is read; the caller is the
// webview, its window and its current page (a local page is app://localhost/); the access
// table decides, before any handler or argument is looked at; the arguments must be an
// object; then `handler` gets the call. Every refusal, a command no handler takes and an
// exception from the handler settle the promise with an error text.
void dispatch_bridge_message(App& app, const std::shared_ptr<Webview>& webview, std::string_view text,
    const InvokeHandler& handler, const BridgeReplies& replies);

} // namespace fw
