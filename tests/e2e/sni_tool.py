"""A StatusNotifierWatcher stand-in and a probe of status-notifier items, for the tray
end-to-end test and the menu contract's GTK run. Runs with the system's Python (python3-gi).

    sni_tool.py watcher                       owns org.kde.StatusNotifierWatcher; prints
                                              "ready", then "registered <service> <sender>"
    sni_tool.py props <bus name>              the item's properties as JSON
    sni_tool.py layout <bus name> <path>      the dbusmenu items as JSON, top level in order
    sni_tool.py activate <bus name> [method]  calls Activate (or ContextMenu, ...) (0, 0)
    sni_tool.py click <bus name> <path> <id>  sends the dbusmenu event "clicked"
"""

import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>"""


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def watcher():
    conn = bus()
    items = []
    node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            items.append(service)
            print(f"registered {service} {sender}", flush=True)
            conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        invocation.return_value(None)

    def on_get(conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", items)
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    conn.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)
    loop = GLib.MainLoop()

    def acquired(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(conn, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, acquired,
                                   lambda *_: loop.quit())
    loop.run()


def call(name, path, iface, method, args, reply_type=None):
    return bus().call_sync(name, path, iface, method, args, GLib.VariantType(reply_type) if reply_type else None,
                           Gio.DBusCallFlags.NONE, 5000, None)


def props(name):
    reply = call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                 GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")
    out = {}
    for key, value in reply.unpack()[0].items():
        if key == "IconPixmap":
            value = [[w, h, len(data), list(data[:8])] for (w, h, data) in value]
        elif key in ("OverlayIconPixmap", "AttentionIconPixmap"):
            value = len(value)
        elif key == "ToolTip":
            value = [value[0], len(value[1]), value[2], value[3]]
        out[key] = value
    print(json.dumps(out, ensure_ascii=False))


def layout(name, path):
    reply = call(name, path, "com.canonical.dbusmenu", "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
                 "(u(ia{sv}av))")
    _, (_, _, children) = reply.unpack()
    items = []
    for child in children:
        cid, cprops, _ = child
        items.append({"id": cid, **{k: v for k, v in cprops.items()}})
    print(json.dumps(items, ensure_ascii=False))


def activate(name, method="Activate"):
    call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, GLib.Variant("(ii)", (0, 0)))


def click(name, path, item_id):
    call(name, path, "com.canonical.dbusmenu", "Event",
         GLib.Variant("(isvu)", (int(item_id), "clicked", GLib.Variant("i", 0), 0)))


if __name__ == "__main__":
    cmd, args = sys.argv[1], sys.argv[2:]
    {"watcher": watcher, "props": props, "layout": layout, "activate": activate, "click": click}[cmd](*args)
