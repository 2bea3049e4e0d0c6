/*
 * Gives the tray tests a second X client on the same display, which can grab a key combination on
 * the root window before the program does, plus a way to run xdotool. Its connection and root
 * window are taken at construction, and the destructor disconnects, releasing any grab still held.
 */
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QProcess>
#include <QStringList>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include "platform/SystemLog.h"
#include "support/LogCapture.h"

// Another program on the same display, to hold a key combination first.
struct OtherXClient {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    ~OtherXClient() { xcb_disconnect(connection); }
    OtherXClient() = default;
    OtherXClient(const OtherXClient&) = delete;
    OtherXClient& operator=(const OtherXClient&) = delete;

    xcb_keycode_t keycodeOf(xcb_keysym_t keysym) const {
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
        // A keysym with no keycode gives 0; where several keycodes produce it, the first is taken.
        const xcb_keycode_t code = codes ? codes[0] : 0;
        std::free(codes);
        xcb_key_symbols_free(symbols);
        return code;
    }
    // The checked request blocks until the server answers, so false means the grab was refused, as
    // when another client already holds that combination.
    bool grab(xcb_keycode_t key, std::uint16_t modifiers) {
        xcb_generic_error_t* error =
            xcb_request_check(connection, xcb_grab_key_checked(connection, 1, root, modifiers, key, XCB_GRAB_MODE_ASYNC,
                                                               XCB_GRAB_MODE_ASYNC));
        std::free(error);
        return error == nullptr;
    }
    void ungrab(xcb_keycode_t key, std::uint16_t modifiers) {
        xcb_ungrab_key(connection, key, root, modifiers);
        // A round trip, so the server has done it before we go on.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
};

// Blocks until xdotool exits and returns its exit code.
inline int runXdotool(const QStringList& arguments) { return QProcess::execute(QStringLiteral("xdotool"), arguments); }
