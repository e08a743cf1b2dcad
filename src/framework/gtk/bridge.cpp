// The page bridge: window.__SHELL_BRIDGE__.invoke(cmd, args) -> Promise.
//
// WebKit tells a script message handler nothing about the frame or the document that posted,
// and a handler of the page's world is reachable from every frame. So the handler lives in a
// named script world whose script runs in the top frame only; the page's invoke reaches it
// through document events whose names are random per webview. A cross-origin frame has
// neither script nor the top document.
//
// The world's script stamps every call with location.href as it reads it while the sending
// document dispatches the call: that is the sending document's own URL, in the process that
// runs it. A page can't reach into the named world to change what it reads, and a document's
// URL never becomes another origin's (only a new document, a new commit, has another
// origin's URL, and it comes with a new run of this script). So a call still on its way from
// an old document, after the webview has moved on or even after a new document committed in
// another process, carries the old document's URL and is judged as that document's: no
// message of an old document can be attributed to a new one.
//
// The same script keeps a flood where it starts, in the page's process: it asks which
// commands the document may call and refuses the rest itself, refuses arguments over
// MAX_BRIDGE_MESSAGE (telling the app once, for its log), and lets no more than
// MAX_BRIDGE_CALLS_IN_FLIGHT calls wait for answers at once; later calls wait in its queue, in
// order, and go as answers come back. The app checks every call again (framework/bridge.cpp):
// these are the first line, not the only one.
//
// document.open() (found on WebKitGTK 2.50 with a probe of both worlds): it removes every
// event listener of the document, of the window and of the document's other targets, in
// every world, the named one included; the document and the window stay the same objects,
// and so do the world's own properties on its window. The next document.write() or
// document.close() runs both document-start scripts again, in the page's world after the
// page's own scripts have run. Until then nothing listens for calls at all. So each script
// finds its first run's state again and listens anew: the world's script keeps its state on
// its own window (which the page can't see), the page's script reaches its first run through
// the bridge itself, the one page global that is still its own. A call while no world
// listens is refused at once, and an answer that finds no page listener waits in the world
// until the page's script listens again.
#include "framework/bridge.h"
#include "framework/gtk/gtk_private.h"

#include <cmath>

namespace fw::gtk {

namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

// Page world, top frame, document start, before any script of the page: it keeps its
// own copies of what it uses, so a page that later replaces them cannot reach in. A call
// goes to the named world as one line of JSON ([id, command]), a newline, and the
// arguments' JSON, so that the world reads the header without reading the arguments.
// Both directions are cancelable events, and each side cancels what it takes: an event that
// comes back uncancelled found no one listening (see document.open() above).
constexpr std::string_view PAGE_SCRIPT = R"JS((function () {
  'use strict';
  if (window.top !== window) return;
  var RES = '@RES@';
  // Run again after document.open(), among whatever the page has replaced by now: only the
  // bridge is still sure to be ours (own, read-only, not configurable). Calling it with the
  // answer event's name, which the page never learns, makes the first run listen again.
  var first = window.__SHELL_BRIDGE__;
  if (first !== undefined) {
    try { first.invoke(RES); } catch (e) { }
    return;
  }
  var REQ = '@REQ@';
  var doc = document;
  var apply = Reflect.apply;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var listen = EventTarget.prototype.addEventListener;
  var take = Event.prototype.preventDefault;
  var Custom = CustomEvent, P = Promise, S = String;
  var parse = JSON.parse, stringify = JSON.stringify;
  var pending = Object.create(null);
  var next = 0;
  function onAnswer(event) {
    apply(take, event, []);
    var message;
    try { message = parse(event.detail); } catch (e) { return; }
    if (!message || typeof message.id !== 'number') return;
    var p = pending[message.id];
    if (!p) return;
    delete pending[message.id];
    if (message.ok === true) p.resolve(message.value); else p.reject(message.error);
  }
  // True when the world took the request.
  function send(detail) {
    return !apply(dispatch, doc, [new Custom(REQ, { detail: detail, cancelable: true })]);
  }
  apply(listen, doc, [RES, onAnswer]);
  function invoke(cmd, args) {
    if (cmd === RES) {
      // Listening again (the same listener is never added twice); the empty request asks the
      // world for the answers that found no listener.
      apply(listen, doc, [RES, onAnswer]);
      send('');
      return;
    }
    return new P(function (resolve, reject) {
      var id = ++next;
      var name = S(cmd), head, body;
      if (name.length > 256) {
        reject('invalid command');
        return;
      }
      try {
        head = stringify([id, name]);
        body = stringify(args === undefined ? {} : args);
      } catch (e) {
        reject(S(e && e.message !== undefined ? e.message : e));
        return;
      }
      pending[id] = { resolve: resolve, reject: reject };
      if (!send(head + '\n' + (body === undefined ? '{}' : body))) {
        delete pending[id];
        reject('the page bridge is not listening until the document is written after document.open()');
      }
    });
  }
  var bridge = Object.freeze(Object.create(null, { invoke: { value: invoke, enumerable: true } }));
  Object.defineProperty(window, '__SHELL_BRIDGE__', { value: bridge, enumerable: false, writable: false, configurable: false });
})();)JS";

// The named world, top frame only: the one place that can post to the handler. Messages:
//   {kind: "rights", doc}: what this document may call ({allowed, by_path}, JSON, as the answer);
//   {kind: "call", doc, id, cmd, args}: one call, its arguments as JSON text;
//   {kind: "oversize", doc, bytes}: arguments this large were refused (sent once a document).
//
// What a document may call is asked once for each value of what the access table looks at
// besides the path and query: the scheme, host and origin of the document's URL. The History
// API never changes those, so a page that rewrites its URL on every call asks nothing again
// (keyed by the whole URL, each of its calls would go to the app once more). Only
// document.open() changes them, to the URL of the calling script's document: one of the same
// origin, or about:blank; so a document has two or three such values at most. Commands whose
// verdict depends on the path (`by_path`) go to the app, which decides them with the URL each
// call carries.
constexpr std::string_view WORLD_SCRIPT = R"JS((function () {
  'use strict';
  if (window.top !== window) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers['@HANDLER@'];
  if (!handler) return;
  var doc = document;
  var kept = window['@STATE@'];
  if (kept && kept.doc === doc) {
    kept.listen();
    return;
  }
  var LIMIT = @LIMIT@, MAX_IN_FLIGHT = @IN_FLIGHT@;
  var ASKING = {}, ANY = {};
  var inFlight = 0, toldOversize = false;
  var known = Object.create(null);
  // Calls not sent yet, oldest first, from index `first` on: admitted ones wait for room,
  // the others for their document's rights.
  var queue = [], first = 0;
  var undelivered = [];
  function utf8Length(text) {
    var n = 0;
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c < 0x80) n += 1;
      else if (c < 0x800) n += 2;
      else if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) { n += 4; i++; }
      else n += 3;
    }
    return n;
  }
  function keyOf() {
    return location.protocol + '//' + location.host + ' ' + location.origin;
  }
  function deliver(reply) {
    if (doc.dispatchEvent(new CustomEvent('@RES@', { detail: reply, cancelable: true }))) undelivered.push(reply);
  }
  function redeliver() {
    var replies = undelivered;
    undelivered = [];
    for (var i = 0; i < replies.length; i++) deliver(replies[i]);
  }
  function refuse(id, error) {
    deliver(JSON.stringify({ id: id, ok: false, error: error }));
  }
  // The page's own refusal of a call, or null when it may go.
  function check(call, rights) {
    if (rights !== ANY && rights.allowed.indexOf(call.cmd) < 0 && rights.byPath.indexOf(call.cmd) < 0)
      return 'Command ' + call.cmd + ' not allowed by ACL';
    if (call.args.length * 3 > LIMIT) {
      var bytes = utf8Length(call.args);
      if (bytes > LIMIT) {
        if (!toldOversize) {
          toldOversize = true;
          handler.postMessage({ kind: 'oversize', doc: call.href, bytes: bytes }).then(function () { }, function () { });
        }
        return 'message too large: ' + bytes + ' bytes (at most ' + LIMIT + ')';
      }
    }
    return null;
  }
  function admit(call) {
    var rights = known[call.key];
    if (rights === undefined || rights === ASKING) return true;
    var refusal = check(call, rights);
    if (refusal !== null) {
      refuse(call.id, refusal);
      return false;
    }
    call.admitted = true;
    return true;
  }
  function send(call) {
    inFlight++;
    handler.postMessage({ kind: 'call', doc: call.href, id: call.id, cmd: call.cmd, args: call.args }).then(function (reply) {
      inFlight--;
      deliver(typeof reply === 'string' ? reply : JSON.stringify({ id: call.id, ok: false, error: 'no answer' }));
      pump();
    }, function (error) {
      inFlight--;
      refuse(call.id, String(error && error.message !== undefined ? error.message : error));
      pump();
    });
  }
  function pump() {
    while (inFlight < MAX_IN_FLIGHT && first < queue.length && queue[first].admitted) {
      var call = queue[first];
      queue[first++] = null;
      send(call);
    }
    if (first === queue.length) {
      queue = [];
      first = 0;
    } else if (first > 1024 && first * 2 > queue.length) {
      queue = queue.slice(first);
      first = 0;
    }
  }
  function ask(key) {
    known[key] = ASKING;
    function learnt(rights) {
      known[key] = rights;
      var waiting = queue.slice(first);
      queue = [];
      first = 0;
      for (var i = 0; i < waiting.length; i++)
        if (waiting[i].admitted || admit(waiting[i])) queue.push(waiting[i]);
      pump();
    }
    handler.postMessage({ kind: 'rights', doc: location.href }).then(function (reply) {
      var rights = null;
      try { rights = JSON.parse(reply); } catch (e) { }
      if (rights && Array.isArray(rights.allowed) && Array.isArray(rights.by_path))
        learnt({ allowed: rights.allowed, byPath: rights.by_path });
      else
        learnt(ANY);
    }, function () { learnt(ANY); });
  }
  function onRequest(event) {
    event.preventDefault();
    if (undelivered.length) redeliver();
    var text = event.detail;
    if (typeof text !== 'string') return;
    var newline = text.indexOf('\n');
    if (newline < 0 || newline > 1024) return;
    var head;
    try { head = JSON.parse(text.slice(0, newline)); } catch (e) { return; }
    if (!Array.isArray(head) || typeof head[0] !== 'number' || typeof head[1] !== 'string') return;
    var call = { id: head[0], cmd: head[1], args: text.slice(newline + 1), href: location.href, key: keyOf(), admitted: false };
    if (known[call.key] === undefined) ask(call.key);
    if (!admit(call)) return;
    queue.push(call);
    pump();
  }
  function listen() {
    doc.addEventListener('@REQ@', onRequest);
    if (undelivered.length) redeliver();
  }
  window['@STATE@'] = { doc: doc, listen: listen };
  ask(keyOf());
  listen();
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
    replace_all(s.world_script, "@STATE@", "fw-" + random_token(16));
    replace_all(s.world_script, "@REQ@", req);
    replace_all(s.world_script, "@RES@", res);
    replace_all(s.world_script, "@LIMIT@", std::to_string(MAX_BRIDGE_MESSAGE));
    replace_all(s.world_script, "@IN_FLIGHT@", std::to_string(MAX_BRIDGE_CALLS_IN_FLIGHT));
    return s;
}

gboolean GtkWebviewImpl::on_bridge_message(
    WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    static_cast<GtkWebviewImpl*>(data)->bridge_message(value, reply);
    return TRUE;
}

namespace {

// A property of the world script's message: nullptr when the message is no object or has none.
GObjectPtr<JSCValue> property(JSCValue* message, const char* name)
{
    if (!jsc_value_is_object(message))
        return {};
    return GObjectPtr<JSCValue>(jsc_value_object_get_property(message, name));
}

std::optional<std::string> string_property(JSCValue* message, const char* name)
{
    auto value = property(message, name);
    if (!value || !jsc_value_is_string(value.get()))
        return std::nullopt;
    g_autofree gchar* text = jsc_value_to_string(value.get());
    return std::string(text ? text : "");
}

void reply_with(WebKitScriptMessageReply* reply, JSCValue* message, const std::string& text)
{
    GObjectPtr<JSCValue> value(jsc_value_new_string(jsc_value_get_context(message), text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
}

} // namespace

void GtkWebviewImpl::bridge_message(JSCValue* message, WebKitScriptMessageReply* reply)
{
    auto kind = string_property(message, "kind");
    std::optional<url::Url> document;
    if (auto doc = string_property(message, "doc"))
        document = parse_uri(doc->c_str());

    if (kind == "rights") {
        auto rights = bridge_rights(m_app, *this, document);
        reply_with(
            reply, message, Json { { "allowed", rights.allowed }, { "by_path", rights.by_path } }.dump());
        return;
    }
    if (kind == "oversize") {
        auto bytes = property(message, "bytes");
        if (bytes && jsc_value_is_number(bytes.get()))
            warn_oversize(std::size_t(std::max(0.0, jsc_value_to_double(bytes.get()))), m_bridge_warned);
        reply_with(reply, message, "null");
        return;
    }
    auto id = property(message, "id");
    auto command = string_property(message, "cmd");
    if (kind != "call" || !id || !jsc_value_is_number(id.get()) || !command) {
        webkit_script_message_reply_return_error_message(reply, "invalid message");
        return;
    }
    BridgeCall call;
    call.document = std::move(document);
    // Ids are the page script's counter: whole numbers, which JSON writes without a fraction.
    const double number = jsc_value_to_double(id.get());
    if (std::nearbyint(number) == number && std::fabs(number) < 9007199254740992.0)
        call.id = int64_t(number);
    else
        call.id = number;
    call.command = std::move(*command);
    // Converted from the engine's string only when the call passed the access table.
    call.args_text = [message]() -> std::string { return string_property(message, "args").value_or("{}"); };
    auto resolver = std::make_shared<BridgeResolver>(m_app, call.id, reply, jsc_value_get_context(message));
    dispatch_bridge_call(
        m_app, self(), std::move(call), m_app.spec().invoke_handler, resolver, m_bridge_warned);
}

} // namespace fw::gtk
