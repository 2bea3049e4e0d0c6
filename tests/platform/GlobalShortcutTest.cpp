// The X11 global shortcut under a private X server, through the GlobalShortcut
// interface: real key grabs, real key presses from xdotool, a second X client
// that holds a combination first.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <QGuiApplication>
#include <QProcess>
#include <QThread>

#include "core/HotkeyPreset.h"
#include "platform/SystemLog.h"
#include "platform/x11/X11GlobalShortcut.h"
#include "support/QtTestSupport.h"
#include "tray/TrayTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// What xdotool types for each preset.
const char* xdotoolCombination(HotkeyPreset preset) {
    switch (preset) {
    case HotkeyPreset::commandShift4:
        return "super+shift+4";
    case HotkeyPreset::commandShift5:
        return "super+shift+5";
    case HotkeyPreset::commandShiftS:
        return "super+shift+s";
    case HotkeyPreset::controlShift4:
        return "ctrl+shift+4";
    case HotkeyPreset::commandOptionShift4:
        return "super+alt+shift+4";
    case HotkeyPreset::printScreen:
        return "Print";
    }
    return "";
}

void xdotool(const QStringList& arguments) {
    ASSERT_EQ(QProcess::execute("xdotool", arguments), 0) << arguments.join(' ').toStdString();
}

// The shortcut under test, one for the whole binary as the program has one:
// the X11 one, used through the interface wherever that is enough.
X11GlobalShortcut& x11Shortcut() {
    static X11GlobalShortcut* const shortcut = new X11GlobalShortcut;
    return *shortcut;
}
GlobalShortcut& shortcut() { return x11Shortcut(); }

// Counts presses and checks where each one arrives.
struct PressCounter {
    int presses = 0;
    bool offMainThread = false;
    Clock::time_point last;
    QMetaObject::Connection connection;

    PressCounter() {
        connection = QObject::connect(&shortcut(), &GlobalShortcut::pressed, [this] {
            ++presses;
            last = Clock::now();
            offMainThread = offMainThread || QThread::currentThread() != qApp->thread();
        });
    }
    ~PressCounter() { QObject::disconnect(connection); }

    // Waits for the expected count, then a little longer to see that no
    // further press arrives.
    bool settlesAt(int expected) {
        waitUntil([&] { return presses >= expected; }, 3000);
        spinEventLoop(150);
        return presses == expected;
    }
};

bool registerPreset(HotkeyPreset preset) { return shortcut().registerHotKey(preset.keyCode(), preset.modifierMask()); }

} // namespace

TEST(X11GlobalShortcut, EveryPresetsKeyIsTheKeyThatTypesItsCharacter) {
    for (HotkeyPreset preset : HotkeyPreset::allCases()) {
        // X keysyms of printable ASCII are the characters; Print is XK_Print.
        const std::uint32_t keysym =
            preset.keyCharacter() ? static_cast<std::uint32_t>(preset.keyCharacter()) : 0xff61u;
        EXPECT_EQ(X11GlobalShortcut::keysymForKeyCode(preset.keyCode()), keysym) << preset.rawValue();
    }
    EXPECT_EQ(HotkeyPreset(HotkeyPreset::printScreen).keyCharacter(), '\0');
    EXPECT_FALSE(X11GlobalShortcut::keysymForKeyCode(36).has_value()) << "Return types no character";
}

TEST(X11GlobalShortcut, EachPresetIsPressedOncePerPressWithEitherLockOn) {
    PressCounter counter;
    for (HotkeyPreset preset : HotkeyPreset::allCases()) {
        SCOPED_TRACE(std::string(preset.rawValue()));
        ASSERT_TRUE(registerPreset(preset));
        counter.presses = 0;
        xdotool({"key", xdotoolCombination(preset)});
        EXPECT_TRUE(counter.settlesAt(1));

        for (const char* lock : {"Num_Lock", "Caps_Lock"}) {
            SCOPED_TRACE(lock);
            xdotool({"key", lock});
            counter.presses = 0;
            xdotool({"key", xdotoolCombination(preset)});
            EXPECT_TRUE(counter.settlesAt(1));
            xdotool({"key", lock});
        }
    }
    EXPECT_FALSE(counter.offMainThread);

    // Other combinations of the same key are not ours.
    ASSERT_TRUE(registerPreset(HotkeyPreset::commandShift4));
    counter.presses = 0;
    xdotool({"key", "super+4"});
    xdotool({"key", "ctrl+shift+4"});
    EXPECT_TRUE(counter.settlesAt(0));
    shortcut().unregisterHotKey();
}

TEST(X11GlobalShortcut, RegisteringAgainKeepsOneGrabAndOnePressedPerPress) {
    PressCounter counter;
    ASSERT_TRUE(registerPreset(HotkeyPreset::commandShift5));
    ASSERT_TRUE(registerPreset(HotkeyPreset::commandShift5));
    xdotool({"key", "super+shift+5"});
    EXPECT_TRUE(counter.settlesAt(1));

    // The new combination replaces the old one.
    ASSERT_TRUE(registerPreset(HotkeyPreset::commandShiftS));
    counter.presses = 0;
    xdotool({"key", "super+shift+5"});
    EXPECT_TRUE(counter.settlesAt(0));
    xdotool({"key", "super+shift+s"});
    EXPECT_TRUE(counter.settlesAt(1));
    shortcut().unregisterHotKey();
}

TEST(X11GlobalShortcut, ACombinationHeldByAnotherProgramIsRefusedAndNothingStaysActive) {
    PressCounter counter;
    OtherXClient other;
    const xcb_keycode_t four = other.keycodeOf('4');
    ASSERT_NE(four, 0);
    const auto controlShift = static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT);
    ASSERT_TRUE(other.grab(four, controlShift));

    ASSERT_TRUE(registerPreset(HotkeyPreset::commandShift4));
    {
        LogCapture log;
        EXPECT_FALSE(registerPreset(HotkeyPreset::controlShift4));
        EXPECT_EQ(shortcut().lastStatus(), 10u) << "BadAccess";
        EXPECT_EQ(shortcut().refusalReason(), "Another program already uses this shortcut.");
        EXPECT_FALSE(shortcut().isRegistered());
        EXPECT_EQ(log.lines, std::vector<std::string>{"Glimmerframe: XGrabKey failed with status 10"});
    }
    // Neither the refused combination nor the previous one works now.
    xdotool({"key", "ctrl+shift+4"});
    xdotool({"key", "super+shift+4"});
    EXPECT_TRUE(counter.settlesAt(0));

    other.ungrab(four, controlShift);
    ASSERT_TRUE(registerPreset(HotkeyPreset::controlShift4));
    EXPECT_EQ(shortcut().lastStatus(), 0u);
    EXPECT_TRUE(shortcut().refusalReason().isEmpty());
    xdotool({"key", "ctrl+shift+4"});
    EXPECT_TRUE(counter.settlesAt(1));
    shortcut().unregisterHotKey();
}

TEST(X11GlobalShortcut, PressedIsEmittedAfterTheEventHandlingHasReturned) {
    PressCounter counter;
    ASSERT_TRUE(registerPreset(HotkeyPreset::commandShiftS));
    OtherXClient other;
    xcb_key_press_event_t press{};
    press.response_type = XCB_KEY_PRESS;
    press.detail = other.keycodeOf('s');
    press.state = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4 | XCB_MOD_MASK_2; // NumLock on
    press.time = 1000;
    const auto* event = reinterpret_cast<const xcb_generic_event_t*>(&press);
    EXPECT_TRUE(x11Shortcut().handleEvent(event)) << "the press is consumed";
    EXPECT_EQ(counter.presses, 0) << "not inside the event handling";
    EXPECT_TRUE(counter.settlesAt(1));

    // A held key repeats as further presses: no new capture for those.
    press.time = 1030;
    EXPECT_TRUE(x11Shortcut().handleEvent(event));
    xcb_key_release_event_t release = press;
    release.response_type = XCB_KEY_RELEASE;
    release.time = 1060;
    EXPECT_TRUE(x11Shortcut().handleEvent(reinterpret_cast<const xcb_generic_event_t*>(&release)));
    press.time = 1060; // the release-and-press pair of a plain auto-repeat
    EXPECT_TRUE(x11Shortcut().handleEvent(event));
    EXPECT_TRUE(counter.settlesAt(1));

    // With no receiver the press is still consumed.
    QObject::disconnect(counter.connection);
    press.time = 5000;
    EXPECT_TRUE(x11Shortcut().handleEvent(event));
    spinEventLoop(50);
    shortcut().unregisterHotKey();
}

TEST(X11GlobalShortcut, TheShortcutMovesWithItsCharacterWhenTheKeyboardIsMappedAnew) {
    // Which key types "4" now, and a key that types nothing to move it to.
    QProcess query;
    query.start("xmodmap", {"-pke"});
    ASSERT_TRUE(query.waitForFinished(5000));
    int fourKey = 0, spareKey = 0;
    for (const QByteArray& line : query.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 3 || words[0] != "keycode") continue;
        if (words.size() >= 4 && words[3] == "4" && !fourKey) fourKey = words[1].toInt();
        if (words.size() == 3 && words[1].toInt() > 200) spareKey = words[1].toInt();
    }
    ASSERT_TRUE(fourKey && spareKey) << fourKey << " " << spareKey;
    const auto remap = [](int from, int to) {
        ASSERT_EQ(QProcess::execute("xmodmap", {"-e", QStringLiteral("keycode %1 =").arg(from), "-e",
                                                QStringLiteral("keycode %1 = 4 dollar").arg(to)}),
                  0);
    };

    PressCounter counter;
    ASSERT_TRUE(registerPreset(HotkeyPreset::commandShift4));
    remap(fourKey, spareKey);
    spinEventLoop(300);
    xdotool({"key", "super+shift+4"}); // xdotool finds "4" on the spare key now
    EXPECT_TRUE(counter.settlesAt(1));

    remap(spareKey, fourKey);
    spinEventLoop(300);
    xdotool({"key", "super+shift+4"});
    EXPECT_TRUE(counter.settlesAt(2));
    shortcut().unregisterHotKey();
}
