// The global shortcut on a KDE desktop, whose portal binds shortcuts (GlobalShortcuts 1, the
// early version that registers what CreateSession names). A key press reaches KWin's
// kglobalaccel, which tells the portal; here kglobalaccel's invokeShortcut stands in for the
// key, as the session has no keyboard.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QWidget>

#include "app/launch/AppDelegate.h"
#include "app/services/FileRouter.h"
#include "app/services/MainMenu.h"
#include "app/services/Notifier.h"
#include "app/tray/SettingsWindowController.h"
#include "app/tray/StatusItemController.h"
#include "core/HotkeyPreset.h"
#include "platform/portal/PortalPlatformBackend.h"
#include "platform/portal/PortalRequest.h"
#include "support/ProgramRun.h"
#include "support/QtTestSupport.h"
#include "support/TestSettings.h"

namespace {

// Fires the shortcut the program registered with this trigger, as a key press would. False
// where kglobalaccel does not know the shortcut (it is not active).
bool fire(const QString& trigger) {
    QDBusMessage invoke = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.kglobalaccel"),
        QStringLiteral("/component/") + PortalGlobalShortcut::sessionToken(trigger),
        QStringLiteral("org.kde.kglobalaccel.Component"), QStringLiteral("invokeShortcut"));
    invoke.setArguments({QStringLiteral("capture")});
    return QDBusConnection::sessionBus().call(invoke, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

// Gives the shortcut registered with this trigger other keys, as the user would in the desktop's
// shortcut settings.
bool rebindAtTheDesktop(const QString& trigger, int qtKeys) {
    const QString component = PortalGlobalShortcut::sessionToken(trigger);
    QDBusMessage set =
        QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/kglobalaccel"),
                                       QStringLiteral("org.kde.KGlobalAccel"), QStringLiteral("setForeignShortcut"));
    set.setArguments({QStringList{component, QStringLiteral("capture"), component, QString()},
                      QVariant::fromValue(QList<int>{qtKeys})});
    return QDBusConnection::sessionBus().call(set, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

QString menuText(const StatusItemController& tray) {
    QStringList items;
    for (const QAction* action : tray.menu()->actions()) items << action->text();
    return items.join(u'\n');
}

} // namespace

// The program registers its shortcut at start, before the portal's probe has answered: the menu
// warns until the desktop bound it, then names the keys the desktop reports, also after the user
// changed them in the desktop's settings. A changed setting binds the new keys and lets the old
// ones go; going back finds the user's keys again.
TEST(KdeShortcut, RegisteredBeforeTheProbeBindsAndFollowsTheSetting) {
    AppSettings& settings = testSettings();
    settings.didCompleteFirstLaunch.set(true);
    settings.hotkey.set(HotkeyPreset::controlShift4);
    PortalPlatformBackend backend(QDBusConnection::sessionBus());
    FileRouter files;
    Notifier notifier(QDBusConnection::sessionBus(), files);
    MainMenu menu;
    SettingsWindowController settingsWindow(settings, menu);
    AppDelegate delegate(settings, menu, notifier, files);
    delegate.setGlobalShortcut(backend.globalShortcut());
    int presses = 0;
    QObject::connect(&backend.globalShortcut(), &GlobalShortcut::pressed, [&] { ++presses; });
    delegate.applicationDidFinishLaunching();
    StatusItemController& tray = *delegate.statusController();
    ASSERT_FALSE(backend.offer()) << "the probe answered before the registration";
    EXPECT_TRUE(menuText(tray).contains(QLatin1String("Shortcut Ctrl+Shift+4 is unavailable")));

    ASSERT_TRUE(waitUntil([&] { return !settings.hotkeyRegistrationFailed.value(); }, 20000))
        << backend.globalShortcut().refusalReason().toStdString();
    EXPECT_EQ(backend.offer()->version(Portal::globalShortcutsInterface), 1u);
    EXPECT_FALSE(menuText(tray).contains(QLatin1String("unavailable"))) << menuText(tray).toStdString();
    EXPECT_EQ(settings.hotkeyBoundKeys.value(), QStringLiteral("Ctrl+Shift+4"));
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Glimmerframe (Ctrl+Shift+4)"));
    ASSERT_TRUE(fire(QStringLiteral("CTRL+SHIFT+4")));
    EXPECT_TRUE(waitUntil([&] { return presses == 1; }, 5000));

    ASSERT_TRUE(rebindAtTheDesktop(QStringLiteral("CTRL+SHIFT+4"), (Qt::CTRL | Qt::ALT | Qt::Key_5).toCombined()));
    EXPECT_TRUE(waitUntil([&] { return tray.toolTip() == QLatin1String("Glimmerframe (Ctrl+Alt+5)"); }, 10000))
        << tray.toolTip().toStdString();
    menu.openSettings();
    ASSERT_TRUE(settingsWindow.window());
    const auto* note = settingsWindow.window()->findChild<QLabel*>(QStringLiteral("boundNote"));
    ASSERT_TRUE(note);
    EXPECT_EQ(
        note->text(),
        QStringLiteral("The desktop bound Ctrl+Alt+5, kept from its own shortcut settings: change the keys there."));

    // Another combination: a group of its own at the desktop, so its keys are the new ones.
    settings.hotkey.set(HotkeyPreset::commandShiftS);
    ASSERT_TRUE(waitUntil(
        [&] {
            const QString keys = settings.hotkeyBoundKeys.value();
            return !keys.isEmpty() && keys != QLatin1String("Ctrl+Alt+5");
        },
        20000))
        << backend.globalShortcut().refusalReason().toStdString();
    EXPECT_FALSE(settings.hotkeyRegistrationFailed.value());
    const QString bound = settings.hotkeyBoundKeys.value();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^(Meta\\+Shift|Shift\\+Meta|Shift\\+Super)\\+S$")).match(bound).hasMatch())
        << bound.toStdString();
    EXPECT_EQ(tray.toolTip(), QStringLiteral("Glimmerframe (%1)").arg(bound));
    EXPECT_TRUE(menuText(tray).startsWith(QStringLiteral("New Glimmer (%1)").arg(bound)));
    EXPECT_EQ(note->text(), QStringLiteral("The desktop bound %1.").arg(bound));
    settingsWindow.window()->close();

    ASSERT_TRUE(fire(QStringLiteral("SHIFT+LOGO+S")));
    EXPECT_TRUE(waitUntil([&] { return presses == 2; }, 5000));
    // The first combination's session is closed: its keys reach nobody.
    fire(QStringLiteral("CTRL+SHIFT+4"));
    spinEventLoop(1000);
    EXPECT_EQ(presses, 2);

    // Back to the first: its group at the desktop is found again, with the user's keys.
    settings.hotkey.set(HotkeyPreset::controlShift4);
    ASSERT_TRUE(waitUntil([&] { return settings.hotkeyBoundKeys.value() == QLatin1String("Ctrl+Alt+5"); }, 20000))
        << backend.globalShortcut().refusalReason().toStdString();
    ASSERT_TRUE(fire(QStringLiteral("CTRL+SHIFT+4")));
    EXPECT_TRUE(waitUntil([&] { return presses == 3; }, 5000));

    // Changed again before the desktop answered: the last choice is bound, though the session
    // of the first was still being made under the same token.
    settings.hotkey.set(HotkeyPreset::commandShiftS);
    settings.hotkey.set(HotkeyPreset::controlShift4);
    settings.hotkey.set(HotkeyPreset::commandShiftS);
    ASSERT_TRUE(waitUntil([&] { return settings.hotkeyBoundKeys.value() == bound; }, 20000))
        << backend.globalShortcut().refusalReason().toStdString();
    EXPECT_FALSE(settings.hotkeyRegistrationFailed.value());
    ASSERT_TRUE(fire(QStringLiteral("SHIFT+LOGO+S")));
    EXPECT_TRUE(waitUntil([&] { return presses == 4; }, 5000));
    backend.globalShortcut().unregisterHotKey();
}

// The program itself: the portal's answer in its log, and a press of the shortcut asking for the
// capture toolbar (a combination of its own: the desktop keeps what the test above set). This desktop takes no screenshots (its portal's dialog needs the Plasma
// workspace): the capture fails with a message, and the program goes on.
TEST(KdeShortcut, ThePressReachesTheRunningProgram) {
    ProgramRun program({{"didCompleteFirstLaunch", true},
                        {"hotkey", "printScreen"},
                        {"showNotifications", false},
                        {"openEditorAfterCapture", false}});
    program.start({"--at-login"});
    ASSERT_TRUE(program.process.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return program.log().contains(QLatin1String("global shortcut bound")); }, 30000))
        << program.log().toStdString();
    EXPECT_TRUE(program.log().contains(QLatin1String("GlobalShortcuts 1"))) << program.log().toStdString();
    EXPECT_TRUE(program.log().contains(
        QLatin1String("global shortcut bound through the desktop portal: Print (asked for Print)")))
        << program.log().toStdString();

    ASSERT_TRUE(fire(QStringLiteral("Print")));
    EXPECT_TRUE(waitUntil([&] { return program.log().contains(QLatin1String("capture failed: ")); },
                          PortalRequest::defaultTimeoutMs + 10000))
        << program.log().toStdString();
    // The portal's backend failed; the user refused nothing.
    EXPECT_FALSE(program.log().contains(QLatin1String("refused the screenshot"))) << program.log().toStdString();
    spinEventLoop(500);
    EXPECT_EQ(program.process.state(), QProcess::Running) << program.log().toStdString();
}
