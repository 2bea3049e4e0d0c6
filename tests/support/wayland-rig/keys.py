#!/usr/bin/python3
"""Input for the headless GNOME session through Mutter's RemoteDesktop interface, as real
devices give it (the compositor's own shortcuts and its focus rules see it).

  keys.py KEY[+KEY...]   presses a key chord ("ctrl+shift+print", "escape") and lets it go
  keys.py plug           keeps a virtual keyboard and pointer plugged in until standard input
                         closes: a headless session has no input devices, and without a
                         keyboard no client ever has the keyboard focus (nor the clipboard)
"""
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
if sys.argv[1] == 'plug':
    # A key that does nothing makes the keyboard device appear on the seat.
    session.NotifyKeyboardKeysym(dbus.UInt32(0xffe1), True)
    session.NotifyKeyboardKeysym(dbus.UInt32(0xffe1), False)
    print('plugged', flush=True)
    sys.stdin.read()
else:
    KEYSYMS = {'ctrl': 0xffe3, 'shift': 0xffe1, 'alt': 0xffe9, 'super': 0xffeb, 'print': 0xff61,
               'escape': 0xff1b, 'return': 0xff0d, '4': 0x34, '5': 0x35, 's': 0x73}
    keys = [KEYSYMS[k.lower()] for k in sys.argv[1].split('+')]
    for key in keys:
        session.NotifyKeyboardKeysym(dbus.UInt32(key), True)
    for key in reversed(keys):
        session.NotifyKeyboardKeysym(dbus.UInt32(key), False)
    time.sleep(0.3)
session.Stop()
