#!/usr/bin/python3
"""portal_shot.py: one Screenshot call of the desktop portal (non-interactive), as a program
makes it: the Response signal subscribed on the Request's path first, then the call; prints
the milliseconds from the call until the answer, and removes the file the portal wrote."""
import os
import sys
import time
import urllib.parse

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
portal = bus.get_object('org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop')
token = 'bench%d' % os.getpid()
path = '/org/freedesktop/portal/desktop/request/%s/%s' % (bus.get_unique_name()[1:].replace('.', '_'), token)
loop, answer = GLib.MainLoop(), {}


def on_response(code, results):
    answer['code'], answer['uri'] = int(code), str(results.get('uri', ''))
    loop.quit()


bus.add_signal_receiver(on_response, 'Response', 'org.freedesktop.portal.Request', 'org.freedesktop.portal.Desktop',
                        path)
start = time.monotonic()
portal.Screenshot('', dbus.Dictionary({'handle_token': token, 'interactive': False, 'modal': False}, signature='sv'),
                  dbus_interface='org.freedesktop.portal.Screenshot')
GLib.timeout_add_seconds(20, loop.quit)
loop.run()
elapsed = (time.monotonic() - start) * 1000
if answer.get('code') != 0:
    sys.exit('no screenshot: %s' % answer.get('code', 'no answer'))
os.unlink(urllib.parse.unquote(urllib.parse.urlparse(answer['uri']).path))
print(round(elapsed))
