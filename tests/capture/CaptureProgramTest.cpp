// The program itself, end to end: its global shortcut opens the overlays on both monitors, a
// drag on the second one saves exactly the dragged pixels, Escape closes them without a file.
#include <cstdint>
#include <cstdlib>

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <xcb/xcb.h>

#include "app/services/ScreenCapturer.h"
#include "app/services/SingleInstance.h"
#include "capture/SessionTestSupport.h"
#include "support/ProgramRun.h"
#include "support/X11TestPlatform.h"

using namespace sessiontest;

namespace {

// Runs commands through one xdotool with pauses between them; the program, not this process,
// receives the events, so there is nothing here to wait on.
void xdotoolScript(const QStringList& lines) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("-")});
    ASSERT_TRUE(xdotool.waitForStarted());
    for (const QString& line : lines) xdotool.write(line.toUtf8() + "\nsleep 0.06\n");
    xdotool.closeWriteChannel();
    ASSERT_TRUE(xdotool.waitForFinished(20000));
}

// An invisible window of this process that holds the keyboard focus for a press of the shortcut.
// The press reaches it only while the program has not taken the shortcut yet; once the program
// has, its grab gets the press instead.
class KeyWitness {
public:
    KeyWitness() : c_(xcb_connect(nullptr, nullptr)) {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        window_ = xcb_generate_id(c_);
        const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        xcb_map_window(c_, window_);
    }
    ~KeyWitness() { xcb_disconnect(c_); }
    KeyWitness(const KeyWitness&) = delete;
    KeyWitness& operator=(const KeyWitness&) = delete;

    // Takes the focus (back from the program's windows) and forgets earlier presses.
    void focus() {
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        roundTrip();
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) std::free(event);
    }

    // Whether the character key itself, pressed with both modifiers down, came here since focus().
    // Gives the focus back to the pointer (where the program's overlays take the keys at once) if
    // it is still here.
    bool sawShortcut() {
        roundTrip();
        if (xcb_get_input_focus_reply_t* now = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)) {
            if (now->focus == window_)
                xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
            std::free(now);
        }
        xcb_flush(c_);
        bool seen = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
                const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
                const std::uint16_t both = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4;
                seen = seen || (key->state & both) == both;
            }
            std::free(event);
        }
        return seen;
    }

private:
    // Everything the server did before this, this connection's events included, is in.
    void roundTrip() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    xcb_connection_t* c_;
    xcb_window_t window_ = 0;
};

// Presses the shortcut until the program's overlays are up. The program needs a moment after
// its start before the shortcut is registered; a press it did not get is pressed again, but one
// it got is never repeated: a second press would close a session that is slow to come up.
bool openOverlays() {
    // One for the whole run: the program gives the focus back to it when its overlays go.
    static KeyWitness witness;
    for (int attempt = 0; attempt < 30; ++attempt) {
        witness.focus();
        xdotoolScript({QStringLiteral("key --delay 0 super+shift+4")});
        if (!witness.sawShortcut()) return waitUntil([] { return mappedOverlayCount() == 2; }, 20000);
        spinEventLoop(300);
    }
    return false;
}

TEST(CaptureProgram, TheShortcutADragOnTheSecondMonitorAndEscape) {
    x11Platform(); // keeps window pictures from here on, as the program does
    PictureWindow pattern(QRect(0, 0, 3840, 1080), patternImage(3840, 1080));
    pattern.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pattern));

    QTemporaryDir shots;
    ProgramRun program({{"didCompleteFirstLaunch", true},
                        {"saveFolder", shots.path()},
                        {"openEditorAfterCapture", false},
                        {"showNotifications", false},
                        {"autoCopy", false},
                        {"lastMode", "rectangle"}});
    // Started as the login item starts it: with no tray here, a person's start would put the
    // settings window on the screen.
    program.start({"--at-login"});
    ASSERT_TRUE(program.process.waitForStarted());
    const auto files = [&] { return QDir(shots.path()).entryList(QDir::Files); };

    xdotoolScript({QStringLiteral("mousemove 2600 700")});
    ASSERT_TRUE(openOverlays()) << program.log().toStdString();
    xdotoolScript({QStringLiteral("mousemove 2000 100"), QStringLiteral("mousedown 1"),
                   QStringLiteral("mousemove 2100 150"), QStringLiteral("mousemove 2200 250"),
                   QStringLiteral("mousemove 2300 300"), QStringLiteral("mouseup 1")});
    ASSERT_TRUE(waitUntil([&] { return files().size() == 1; }, 15000)) << program.log().toStdString();
    EXPECT_TRUE(waitUntil([] { return mappedOverlayCount() == 0; }));
    const QImage saved(shots.filePath(files().first()));
    ASSERT_EQ(saved.size(), QSize(300, 200));
    EXPECT_EQ(mismatchesAgainstPattern(saved, {2000, 100}), 0);

    ASSERT_TRUE(openOverlays());
    xdotoolScript({QStringLiteral("key Escape")});
    EXPECT_TRUE(waitUntil([] { return mappedOverlayCount() == 0; }));
    spinEventLoop(300);
    EXPECT_EQ(files().size(), 1);

    program.process.terminate();
    program.process.waitForFinished(5000);
    const QString output = program.log();
    EXPECT_TRUE(output.contains(
        QRegularExpression(R"(Glimmerframe: toolbar shown \d+ ms after activation \(2 display\(s\)\))")))
        << output.toStdString();
}

// A file sent by a later start while the overlays are up waits for the session to end: no
// window comes up under the frozen screen, and Escape still reaches the overlays.
TEST(CaptureProgram, AFileSentDuringASessionOpensAfterIt) {
    QTemporaryDir folder;
    const QString late = folder.filePath("late.png");
    ASSERT_TRUE(patternImage(64, 48).save(late));
    // The program of the test before must be gone, or this one would hand its start to it.
    ASSERT_TRUE(waitUntil(
        [] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(SingleInstance::serviceName); }));
    ProgramRun program({{"didCompleteFirstLaunch", true},
                        {"saveFolder", folder.path()},
                        {"showNotifications", false},
                        {"autoCopy", false},
                        {"lastMode", "rectangle"}});
    program.start();
    ASSERT_TRUE(program.process.waitForStarted());
    ASSERT_TRUE(openOverlays()) << program.log().toStdString();

    ProgramRun sender;
    sender.start({late});
    ASSERT_TRUE(waitUntil([&] { return sender.process.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(sender.process.exitCode(), 0) << sender.log().toStdString();
    spinEventLoop(700);
    EXPECT_FALSE(visibleWindowNamed(QStringLiteral("^late\\.png$"))) << "opened under the overlays";
    EXPECT_EQ(mappedOverlayCount(), 2);

    xdotoolScript({QStringLiteral("key Escape")});
    EXPECT_TRUE(waitUntil([] { return mappedOverlayCount() == 0; })) << "the overlays lost the keyboard";
    EXPECT_TRUE(waitUntil([] { return visibleWindowNamed(QStringLiteral("^late\\.png$")); }, 10000))
        << program.log().toStdString();
}

} // namespace
