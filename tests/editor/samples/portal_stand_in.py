#!/usr/bin/python3
# A desktop portal's file chooser on the session bus that
# DBUS_SESSION_BUS_ADDRESS names, answering as xdg-desktop-portal does: the
# call returns the request's object path (made from the caller's unique name
# and its handle_token), and the answer comes later as that request's
# Response signal; Close on the request ends it without one.
#
#   portal_stand_in.py LOG MODE [URI]
#
# MODE: "choose" answers 0 with URI, "cancel" answers 1 (the user
# cancelled), "fail" answers 2 (no dialog could be shown), "wait" answers
# nothing. Each call and each Close is written to LOG, one JSON line each.
# Prints "ready" once it owns the portal's name.
import json
import os
import sys

from gi.repository import Gio, GLib

CHOOSER_XML = """<node><interface name="org.freedesktop.portal.FileChooser">
<method name="OpenFile"><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
<method name="SaveFile"><arg type="s" direction="in"/><arg type="s" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
<property name="version" type="u" access="read"/>
</interface></node>"""
REQUEST_XML = """<node><interface name="org.freedesktop.portal.Request"><method name="Close"/>
<signal name="Response"><arg type="u"/><arg type="a{sv}"/></signal></interface></node>"""

log_path, mode = sys.argv[1], sys.argv[2]
uri = sys.argv[3] if len(sys.argv) > 3 else ""
chooser_info = Gio.DBusNodeInfo.new_for_xml(CHOOSER_XML).interfaces[0]
request_info = Gio.DBusNodeInfo.new_for_xml(REQUEST_XML).interfaces[0]
loop = GLib.MainLoop()
requests = {}


def log(entry):
    with open(log_path, "a") as f:
        f.write(json.dumps(entry) + "\n")


def plain(value):
    if isinstance(value, bytes):
        return value.decode(errors="replace")
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dict):
        return {k: plain(v) for k, v in value.items()}
    return value


def on_request_call(connection, sender, path, interface, method, params, invocation):
    log({"closed": path})
    connection.unregister_object(requests.pop(path))
    invocation.return_value(None)


def respond(connection, sender, path):
    if path not in requests:
        return False
    code, results = {"choose": (0, {"uris": GLib.Variant("as", [uri])}), "cancel": (1, {}), "fail": (2, {})}[mode]
    connection.emit_signal(sender, path, "org.freedesktop.portal.Request", "Response",
                           GLib.Variant("(ua{sv})", (code, results)))
    connection.unregister_object(requests.pop(path))
    return False


def on_chooser_call(connection, sender, path, interface, method, params, invocation):
    parent, title, options = params.unpack()
    log({"method": method, "parent": parent, "title": title, "options": plain(options)})
    name = sender[1:].replace(".", "_")
    handle = "/org/freedesktop/portal/desktop/request/%s/%s" % (name, options.get("handle_token", "t"))
    requests[handle] = connection.register_object(handle, request_info, on_request_call, None, None)
    invocation.return_value(GLib.Variant("(o)", (handle,)))
    if mode != "wait":
        GLib.timeout_add(100, respond, connection, sender, handle)


def on_get_property(connection, sender, path, interface, name):
    return GLib.Variant("u", 3)


connection = Gio.DBusConnection.new_for_address_sync(
    os.environ["DBUS_SESSION_BUS_ADDRESS"],
    Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
connection.register_object("/org/freedesktop/portal/desktop", chooser_info, on_chooser_call, on_get_property, None)
Gio.bus_own_name_on_connection(connection, "org.freedesktop.portal.Desktop", Gio.BusNameOwnerFlags.NONE,
                               lambda c, n: print("ready", flush=True), lambda c, n: loop.quit())
loop.run()
