#!/usr/bin/python3
"""Brings a fresh headless GNOME session to where a user is after answering its first question:
screenshots allowed for unsandboxed programs (app id "") in the permission store, and the
Activities overview that GNOME shows at start closed."""
import time
import dbus

bus = dbus.SessionBus()
store = dbus.Interface(bus.get_object('org.freedesktop.impl.portal.PermissionStore',
                                      '/org/freedesktop/impl/portal/PermissionStore'),
                       'org.freedesktop.impl.portal.PermissionStore')
store.SetPermission('screenshot', True, 'screenshot', '', dbus.Array(['yes'], signature='s'))

shell = bus.get_object('org.gnome.Shell', '/org/gnome/Shell')
for _ in range(50):
    shell.Set('org.gnome.Shell', 'OverviewActive', False, dbus_interface='org.freedesktop.DBus.Properties')
    time.sleep(0.1)
    if not shell.Get('org.gnome.Shell', 'OverviewActive', dbus_interface='org.freedesktop.DBus.Properties'):
        break
