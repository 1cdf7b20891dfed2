"""A stand-in desktop portal that serves the desktop's colour scheme.

    fake_portal.py dark|light

Owns org.freedesktop.portal.Desktop on the session bus named by
DBUS_SESSION_BUS_ADDRESS and answers Settings.ReadOne and Settings.Read for
org.freedesktop.appearance color-scheme (1 dark, 2 light). Prints "ready"
once the name is owned; each later line "dark" or "light" on standard input
changes the scheme and emits SettingChanged. Runs under /usr/bin/python3
with PyGObject (python3-gi).
"""
import sys

from gi.repository import Gio, GLib

XML = '''
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
  </interface>
</node>
'''
PATH = '/org/freedesktop/portal/desktop'
NAMESPACE = 'org.freedesktop.appearance'
KEY = 'color-scheme'
SCHEMES = {'dark': 1, 'light': 2}


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in SCHEMES:
        sys.exit(__doc__)
    state = {'scheme': SCHEMES[sys.argv[1]], 'bus': None}
    loop = GLib.MainLoop()
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]

    def value():
        return GLib.Variant('u', state['scheme'])

    def on_call(bus, sender, path, iface, method, params, invocation):
        namespace, key = params.unpack()
        if (namespace, key) != (NAMESPACE, KEY):
            invocation.return_dbus_error('org.freedesktop.portal.Error.NotFound', 'no such setting')
        elif method == 'ReadOne':
            invocation.return_value(GLib.Variant('(v)', (value(),)))
        else:  # Read wraps the value in one more variant
            invocation.return_value(GLib.Variant('(v)', (GLib.Variant('v', value()),)))

    def on_bus(bus, name):
        state['bus'] = bus
        bus.register_object(PATH, info, on_call, None, None)

    def on_name(bus, name):
        print('ready', flush=True)

    def on_line(channel, condition):
        line = channel.readline().strip()
        if not line:
            loop.quit()
            return False
        state['scheme'] = SCHEMES[line]
        state['bus'].emit_signal(None, PATH, 'org.freedesktop.portal.Settings', 'SettingChanged',
                                 GLib.Variant('(ssv)', (NAMESPACE, KEY, value())))
        state['bus'].flush_sync(None)
        print(line, flush=True)
        return True

    Gio.bus_own_name(Gio.BusType.SESSION, 'org.freedesktop.portal.Desktop', Gio.BusNameOwnerFlags.NONE,
                     on_bus, on_name, lambda *a: loop.quit())
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, on_line)
    loop.run()


if __name__ == '__main__':
    main()
