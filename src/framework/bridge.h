// The page bridge's decisions, the same on every backend: a call that a page's top frame
// sent becomes a command call or an error answer, and a document learns which commands it may
// call at all. A backend only carries the messages in and the answers out (gtk/bridge.cpp from
// the page's process, testing/testing_app.cpp from a test).
//
// Who calls is the document that sent the call, by the URL that document itself read when it
// sent it: never the webview's current URL, which moves to a navigation's target as soon as
// the navigation starts, long before anything commits.
#pragma once

#include "framework/access.h"
#include "framework/app.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fw {

// The largest arguments a page may send with one call, in bytes of their JSON text: generous
// for every command the app has. The page's process refuses larger ones before they leave it;
// this side refuses them again.
inline constexpr std::size_t MAX_BRIDGE_MESSAGE = std::size_t(1) << 20;
// Calls of one document that may wait for their answers at once. The page's process keeps
// later ones waiting, in order, and sends each as an earlier one is answered: a page that
// floods the bridge then waits on its own answers instead of queueing work (and memory) on the
// app's main thread.
inline constexpr int MAX_BRIDGE_CALLS_IN_FLIGHT = 16;

// The answer a page gets for arguments over the bound.
std::string oversize_refusal(std::size_t bytes);

// One call as it reaches the app.
struct BridgeCall {
    // The document that sent it; none when its URL could not be read.
    std::optional<url::Url> document;
    Json id;
    std::string command;
    // The arguments' JSON text. Read only once the caller may call the command: a caller
    // without the right costs the same whatever it sent.
    std::function<std::string()> args_text;
};

// Main thread. In this order: the access table decides for the webview, its window and the
// sending document, before anything of the arguments is read; the arguments must be within
// MAX_BRIDGE_MESSAGE, nested no deeper than the JSON reader allows, and an object; then
// `handler` gets the call. Every refusal, a command no handler takes and an exception from the
// handler settle the promise with an error text. `warned` is the webview's "oversize arguments
// were logged during this page load" flag (see warn_oversize).
void dispatch_bridge_call(App& app, const std::shared_ptr<Webview>& webview, BridgeCall call,
    const InvokeHandler& handler, const std::shared_ptr<Resolver>& resolver, std::atomic<bool>& warned);

// What the access table lets this document of the webview call (see DocumentRights). The
// page's process refuses every other command itself, with the access table's own refusal, so
// that a page without rights cannot make the app's main thread do any work for it; it sends
// the calls of `by_path` for the app to decide. Main thread.
DocumentRights bridge_rights(App& app, const Webview& webview, const std::optional<url::Url>& document);

// A call with arguments of `bytes` bytes was refused for its size: logs one warning, unless
// one was logged since the webview's current document committed. The backend clears `warned`
// at each commit. Any thread.
void warn_oversize(std::size_t bytes, std::atomic<bool>& warned);

} // namespace fw
