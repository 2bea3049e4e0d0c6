// Time from a key press sent with xdotool to the global shortcut's pressed() arriving, beside
// the same press reaching a bare XCB client that grabbed its own key (the X server's and
// xdotool's share, the floor). Presses alternate between the two combinations. Run under
// an X server:
//   tests/support/with-xvfb.sh -- hotkey_bench [PRESSES]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <sys/socket.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include "bench/BenchReport.h"
#include "core/HotkeyPreset.h"
#include "platform/x11/X11GlobalShortcut.h"

namespace {

using bench::Clock;
using bench::milliseconds;
using bench::report;

// A client of its own that grabs Super+Shift+5 on the root window and stamps each press.
class BareGrab {
public:
    bool start() {
        connection_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection_)) return false;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection_);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, XK_5);
        if (!codes) return false;
        const xcb_keycode_t code = codes[0];
        std::free(codes);
        xcb_key_symbols_free(symbols);
        const std::uint16_t modifiers = XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT;
        xcb_generic_error_t* error =
            xcb_request_check(connection_, xcb_grab_key_checked(connection_, 0, root, modifiers, code,
                                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (error) return std::free(error), false;
        thread_ = std::thread([this] {
            while (xcb_generic_event_t* event = xcb_wait_for_event(connection_)) {
                if ((event->response_type & 0x7f) == XCB_KEY_PRESS)
                    lastPress_.store(Clock::now().time_since_epoch().count());
                std::free(event);
            }
        });
        return true;
    }

    ~BareGrab() {
        if (!connection_) return;
        // Wake the reader with an error on its socket, then let go of the connection.
        ::shutdown(xcb_get_file_descriptor(connection_), SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        xcb_disconnect(connection_);
    }

    Clock::rep lastPress() const { return lastPress_.load(); }

private:
    xcb_connection_t* connection_ = nullptr;
    std::thread thread_;
    std::atomic<Clock::rep> lastPress_{0};
};

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const int presses = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 50;

    X11GlobalShortcut x11Shortcut;
    GlobalShortcut& manager = x11Shortcut;
    const HotkeyPreset preset = HotkeyPreset::commandShift4;
    if (!manager.registerHotKey(preset.keyCode(), preset.modifierMask()))
        return std::printf("the shortcut could not be registered (status %u)\n", manager.lastStatus()), 1;
    Clock::time_point pressed{};
    bool ran = false;
    QObject::connect(&manager, &GlobalShortcut::pressed, [&] { ran = true, pressed = Clock::now(); });

    BareGrab bare;
    if (!bare.start()) return std::printf("the bare client could not grab Super+Shift+5\n"), 1;

    QProcess typist;
    typist.start(QStringLiteral("xdotool"), {QStringLiteral("-")});
    if (!typist.waitForStarted()) return std::printf("xdotool did not start\n"), 1;
    const auto type = [&](const char* line) {
        typist.write(line);
        typist.waitForBytesWritten();
    };
    const auto waitUntil = [&](const auto& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 3000) application.processEvents(QEventLoop::AllEvents, 1);
        return done();
    };

    std::vector<double> ours, floor;
    for (int i = 0; i <= presses; ++i) { // the first round warms up xdotool and is not counted
        // A press in the same millisecond as the last release is how X reports a held key
        // repeating; people are slower than that, the bench must be too.
        QThread::msleep(20);
        ran = false;
        Clock::time_point sent = Clock::now();
        type("key --delay 0 super+shift+4\n");
        if (!waitUntil([&] { return ran; })) return std::printf("press %d never reached pressed()\n", i + 1), 1;
        if (i > 0) ours.push_back(milliseconds(pressed - sent));

        const Clock::rep before = bare.lastPress();
        sent = Clock::now();
        type("key --delay 0 super+shift+5\n");
        if (!waitUntil([&] { return bare.lastPress() != before; }))
            return std::printf("press %d never reached the bare client\n", i + 1), 1;
        if (i > 0) floor.push_back(milliseconds(Clock::duration(bare.lastPress()) - sent.time_since_epoch()));
    }
    typist.closeWriteChannel();
    if (!typist.waitForFinished(3000)) typist.kill(), typist.waitForFinished(1000);

    report("key sent to pressed() arriving", ours);
    report("key sent to a bare XCB grab (floor)", floor);
    std::fflush(stdout);
    return 0;
}
