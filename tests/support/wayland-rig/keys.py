#!/usr/bin/python3
"""keys.py KEY[+KEY...] -- presses a key chord in the headless GNOME session through Mutter's
RemoteDesktop interface, as a keyboard would (the compositor's own shortcuts see it)."""
import sys
import time
import dbus

bus = dbus.SessionBus()
desktop = dbus.Interface(bus.get_object('org.gnome.Mutter.RemoteDesktop', '/org/gnome/Mutter/RemoteDesktop'),
                         'org.gnome.Mutter.RemoteDesktop')
session = dbus.Interface(bus.get_object('org.gnome.Mutter.RemoteDesktop', desktop.CreateSession()),
                         'org.gnome.Mutter.RemoteDesktop.Session')
session.Start()
time.sleep(0.3)
KEYSYMS = {'ctrl': 0xffe3, 'shift': 0xffe1, 'alt': 0xffe9, 'super': 0xffeb, 'print': 0xff61, 'escape': 0xff1b,
           'return': 0xff0d, '4': 0x34, '5': 0x35, 's': 0x73}
keys = [KEYSYMS[k.lower()] for k in sys.argv[1].split('+')]
for key in keys:
    session.NotifyKeyboardKeysym(dbus.UInt32(key), True)
for key in reversed(keys):
    session.NotifyKeyboardKeysym(dbus.UInt32(key), False)
time.sleep(0.3)
session.Stop()
