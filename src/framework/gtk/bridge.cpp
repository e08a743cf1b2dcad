// The page bridge: window.__SHELL_BRIDGE__.invoke(cmd, args) -> Promise.
//
// WebKit tells a script message handler nothing about the frame that posted, and a
// handler of the page's world is reachable from every frame. So the handler lives in a
// named script world whose script runs in the top frame only; the page's invoke reaches
// it through document events whose names are random per webview. A cross-origin frame
// has neither script nor the top document. What a message becomes is decided in
// framework/bridge.cpp; this file carries the text in and the answers out, as JSON text
// both ways.
#include "framework/bridge.h"
#include "framework/gtk/gtk_private.h"

namespace fw::gtk {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

// Page world, top frame, document start, before any script of the page: it keeps its
// own copies of what it uses, so a page that later replaces them cannot reach in.
constexpr std::string_view PAGE_SCRIPT = R"JS((function () {
  'use strict';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '__SHELL_BRIDGE__')) return;
  var REQ = '@REQ@', RES = '@RES@';
  var doc = document;
  var apply = Reflect.apply;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var Custom = CustomEvent, P = Promise, S = String;
  var parse = JSON.parse, stringify = JSON.stringify;
  var pending = Object.create(null);
  var next = 0;
  apply(listen, doc, [RES, function (event) {
    var message;
    try { message = parse(event.detail); } catch (e) { return; }
    if (!message || typeof message.id !== 'number') return;
    var p = pending[message.id];
    if (!p) return;
    delete pending[message.id];
    if (message.ok === true) p.resolve(message.value); else p.reject(message.error);
  }]);
  function invoke(cmd, args) {
    return new P(function (resolve, reject) {
      var id = ++next;
      var text;
      try {
        text = stringify({ id: id, cmd: S(cmd), args: args === undefined ? {} : args });
      } catch (e) {
        reject(S(e && e.message !== undefined ? e.message : e));
        return;
      }
      pending[id] = { resolve: resolve, reject: reject };
      apply(dispatch, doc, [new Custom(REQ, { detail: text })]);
    });
  }
  var bridge = Object.freeze(Object.create(null, { invoke: { value: invoke, enumerable: true } }));
  Object.defineProperty(window, '__SHELL_BRIDGE__', { value: bridge, enumerable: false, writable: false, configurable: false });
})();)JS";

// The named world, top frame only: the one place that can post to the handler.
constexpr std::string_view WORLD_SCRIPT = R"JS((function () {
  'use strict';
  if (window.top !== window) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers['@HANDLER@'];
  if (!handler) return;
  document.addEventListener('@REQ@', function (event) {
    var text = event.detail;
    if (typeof text !== 'string') return;
    var id;
    try { id = JSON.parse(text).id; } catch (e) { return; }
    if (typeof id !== 'number') return;
    function answer(reply) {
      document.dispatchEvent(new CustomEvent('@RES@', { detail: reply }));
    }
    handler.postMessage(text).then(function (reply) {
      answer(typeof reply === 'string' ? reply : JSON.stringify({ id: id, ok: false, error: 'no answer' }));
    }, function (error) {
      answer(JSON.stringify({ id: id, ok: false, error: String(error && error.message !== undefined ? error.message : error) }));
    });
  });
})();)JS";

std::string reply_text(const Json& id, bool ok, const Json& payload)
{
    Json reply = { { "id", id }, { "ok", ok } };
    reply[ok ? "value" : "error"] = payload;
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Settles one page promise; any thread; the first answer wins. The reply goes back on the
// main thread, where WebKit wants it.
class BridgeResolver final : public Resolver {
public:
    BridgeResolver(GtkApp& app, Json id, WebKitScriptMessageReply* reply, JSCContext* context)
        : m_app(app.shared())
        , m_id(std::move(id))
        , m_reply(std::make_shared<Reply>(
              ScriptMessageReplyPtr(webkit_script_message_reply_ref(reply)), ref_object(context)))
    { }
    ~BridgeResolver() override
    {
        if (m_done.exchange(true))
            return;
        // Never answered: the page must not wait for ever.
        settle_on_main(reply_text(m_id, false, "the command gave no answer"));
    }
    void resolve(Json value) override
    {
        if (!m_done.exchange(true))
            settle_on_main(reply_text(m_id, true, value));
    }
    void reject(Json error) override
    {
        if (!m_done.exchange(true))
            settle_on_main(reply_text(m_id, false, error));
    }

private:
    struct Reply {
        ScriptMessageReplyPtr reply;
        GObjectPtr<JSCContext> context;
    };

    void settle_on_main(std::string text)
    {
        auto reply = std::move(m_reply);
        auto settle = [reply, text = std::move(text)] {
            GObjectPtr<JSCValue> value(jsc_value_new_string(reply->context.get(), text.c_str()));
            webkit_script_message_reply_return_value(reply->reply.get(), value.get());
        };
        auto app = m_app.lock();
        if (!app)
            return;
        if (app->on_main_thread())
            settle();
        else
            // When the loop has ended the page is going away with the process; the reply
            // is released with the closure either way.
            log::log_if_failed(
                LOG_TARGET, app->run_on_main_thread(std::move(settle)), "a page's answer is lost");
    }

    std::weak_ptr<GtkApp> m_app;
    Json m_id;
    std::atomic<bool> m_done { false };
    std::shared_ptr<Reply> m_reply;
};

} // namespace

BridgeScripts make_bridge_scripts()
{
    BridgeScripts s;
    s.world = "fw-bridge-" + random_token(8);
    s.handler = "fw" + random_token(8);
    auto req = "fw-" + random_token(16);
    auto res = "fw-" + random_token(16);
    s.page_script = PAGE_SCRIPT;
    replace_all(s.page_script, "@REQ@", req);
    replace_all(s.page_script, "@RES@", res);
    s.world_script = WORLD_SCRIPT;
    replace_all(s.world_script, "@HANDLER@", s.handler);
    replace_all(s.world_script, "@REQ@", req);
    replace_all(s.world_script, "@RES@", res);
    return s;
}

gboolean GtkWebviewImpl::on_bridge_message(
    WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    static_cast<GtkWebviewImpl*>(data)->bridge_message(value, reply);
    return TRUE;
}

void GtkWebviewImpl::bridge_message(JSCValue* value, WebKitScriptMessageReply* reply)
{
    if (!jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "invalid message");
        return;
    }
    g_autofree gchar* raw = jsc_value_to_string(value);
    std::string text = raw ? raw : "";
    BridgeReplies replies;
    replies.unreadable = [reply](std::string_view reason) {
        webkit_script_message_reply_return_error_message(reply, std::string(reason).c_str());
    };
    replies.resolver = [this, reply, value](const Json& id) {
        return std::make_shared<BridgeResolver>(m_app, id, reply, jsc_value_get_context(value));
    };
    dispatch_bridge_message(m_app, self(), text, m_app.spec().invoke_handler, replies);
}

} // namespace fw::gtk
