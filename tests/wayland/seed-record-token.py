#!/usr/bin/python3
"""Brings a fresh headless GNOME session to where a user is after allowing the first recording
of the first monitor and ticking "remember": a screen-cast permission in the permission store, in
the form GNOME's portal keeps it, under a new restore token, which is printed."""
import time
import uuid

import dbus

bus = dbus.SessionBus()
store = dbus.Interface(bus.get_object('org.freedesktop.impl.portal.PermissionStore',
                                      '/org/freedesktop/impl/portal/PermissionStore'),
                       'org.freedesktop.impl.portal.PermissionStore')
config = dbus.Interface(bus.get_object('org.gnome.Mutter.DisplayConfig', '/org/gnome/Mutter/DisplayConfig'),
                        'org.gnome.Mutter.DisplayConfig')
_serial, monitors, _logical, _properties = config.GetCurrentState()
_connector, vendor, product, serial = monitors[0][0]

token = str(uuid.uuid4())
now = int(time.time() * 1e6)
# (created, last used, [(stream id, source type MONITOR, <vendor:product:serial>)])
streams = dbus.Array([dbus.Struct((dbus.UInt32(0), dbus.UInt32(1),
                                   dbus.String('%s:%s:%s' % (vendor, product, serial), variant_level=1)))],
                     signature='(uuv)')
data = dbus.Struct((dbus.Int64(now), dbus.Int64(now), streams), signature='xxa(uuv)')
restore = dbus.Struct(('GNOME', dbus.UInt32(1), dbus.Struct(data, variant_level=1, signature='xxa(uuv)')),
                      signature='suv')
store.SetValue('screencast', True, token, dbus.Struct(restore, signature='suv', variant_level=1))
store.SetPermission('screencast', True, token, '', dbus.Array(['yes'], signature='s'))
print(token)
