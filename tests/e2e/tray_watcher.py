#!/usr/bin/python3
"""A minimal tray host for tests: owns org.kde.StatusNotifierWatcher on the session bus, reports
every item that registers, and on request reads an item's properties and menu and sends it
clicks. Speaks JSON lines: requests on stdin ({"id", "op", ...}), replies and reports on stdout.
"""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER_XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
items = []  # [{"service", "sender"}]
bus = None


def out(obj):
    sys.stdout.write(json.dumps(obj, default=plain) + "\n")
    sys.stdout.flush()


def plain(value):
    if isinstance(value, (bytes, bytearray)):
        return list(value)
    raise TypeError(type(value))


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        (service,) = params.unpack()
        items.append({"service": service, "sender": sender})
        out({"registered": service, "sender": sender})
        conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
    invocation.return_value(None)


def on_get(conn, sender, path, iface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [i["service"] for i in items])
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    if name == "ProtocolVersion":
        return GLib.Variant("i", 0)
    return None


def call(dest, path, iface, method, args, signature):
    reply = bus.call_sync(dest, path, iface, method, GLib.Variant(signature, args) if signature else None,
                          None, Gio.DBusCallFlags.NONE, 10000, None)
    return reply.unpack() if reply is not None else None


def item_address(req):
    # The item: the unique name that registered, at the path it gave or the usual one.
    item = items[req.get("item", -1)]
    service = item["service"]
    path = service if service.startswith("/") else "/StatusNotifierItem"
    dest = item["sender"] if service.startswith("/") or not service.startswith(":") else service
    return dest, path


def layout_of(node):
    ident, props, children = node
    return {"id": ident, "props": props, "children": [layout_of(c) for c in children]}


def handle(req):
    op = req["op"]
    if op == "items":
        return items
    dest, path = item_address(req)
    if op == "props":
        (props,) = call(dest, path, "org.freedesktop.DBus.Properties", "GetAll", (ITEM,), "(s)")
        return props
    if op == "activate":
        return call(dest, path, ITEM, "Activate", (0, 0), "(ii)")
    (menu_path,) = call(dest, path, "org.freedesktop.DBus.Properties", "Get", (ITEM, "Menu"), "(ss)")
    if op == "layout":
        call(dest, menu_path, MENU, "AboutToShow", (0,), "(i)")
        _, root = call(dest, menu_path, MENU, "GetLayout", (0, -1, []), "(iias)")
        return layout_of(root)
    if op == "click":
        return call(dest, menu_path, MENU, "Event",
                    (req["menuId"], "clicked", GLib.Variant("i", 0), 0), "(isvu)")
    raise ValueError("unknown op " + op)


def on_stdin(channel, condition):
    if condition & (GLib.IO_HUP | GLib.IO_ERR):
        loop.quit()
        return False
    line = channel.readline()
    if not line:
        loop.quit()
        return False
    req = json.loads(line)
    try:
        out({"id": req["id"], "result": handle(req)})
    except Exception as error:  # the test reads the text
        out({"id": req["id"], "error": str(error)})
    return True


def on_bus(conn, name):
    global bus
    bus = conn
    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    conn.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                 on_bus, lambda conn, name: out({"ready": True}),
                 lambda conn, name: (out({"lost": name}), loop.quit()))
stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())
GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_stdin)
loop.run()
