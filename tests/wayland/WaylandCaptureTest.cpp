// Still captures on a Wayland desktop, end to end in this process: the desktop portal's frozen
// picture of both monitors, the overlays and a drag or a click on them, the saved file and the
// clipboard as another program reads it.
#include <memory>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>

#include "app/capture/CaptureCoordinator.h"
#include "app/capture/OverlayView.h"
#include "app/capture/OverlayWindow.h"
#include "app/services/CaptureDelivery.h"
#include "app/services/FileRouter.h"
#include "app/services/Notifier.h"
#include "app/services/Screen.h"
#include "platform/PlatformLoader.h"
#include "support/AlertRecorder.h"
#include "support/TestSettings.h"
#include "wayland/WaylandSupport.h"

using namespace waylandtest;

namespace {

// The portal backend, and the pattern on both monitors shown by another program, once for the
// whole binary. When the overlays close, the keyboard focus goes back to that program, as it
// goes back to whatever the user was working in.
struct Desktop {
    std::unique_ptr<PlatformBackend> backend = PlatformLoader::create();
    QProcess pattern;
    bool started = false;

    Desktop() {
        Screen::setDisplaySource(&backend->screenCaptureService());
        pattern.start(QStringLiteral(GLIMMERFRAME_TEST_WINDOWS), {QStringLiteral("pattern")});
        started = pattern.waitForReadyRead(15000);
    }

    // Whether the portal's picture has the pattern on both monitors; its windows take full screen
    // again first where the overlays of an earlier test took it from them.
    bool patternShown() {
        if (!started) return false;
        pattern.write("fullscreen\n");
        for (int attempt = 0; attempt < 30; ++attempt) {
            spinEventLoop(200);
            const QImage shot = portalScreenshot();
            if (!shot.isNull() && shot.width() >= 3840 && mismatches(shot.copy(900, 500, 40, 40), {900, 500}) == 0 &&
                mismatches(shot.copy(2900, 500, 40, 40), {2900, 500}) == 0)
                return true;
        }
        return false;
    }
};

Desktop& desktop() {
    static auto* shared = new Desktop;
    return *shared;
}

class WaylandCapture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(desktop().backend->name(), "portal");
        ASSERT_EQ(QGuiApplication::screens().size(), 2);
        ASSERT_TRUE(desktop().patternShown()) << "the portal never showed the pattern windows";
        onlySaveCapturesTo(testSettings(), shots.path());
    }

    QStringList savedFiles() const { return QDir(shots.path()).entryList(QDir::Files, QDir::Name); }

    // Opens the overlays in a mode, as the shortcut does, and waits for them.
    CaptureSession* openSession(CaptureMode mode) {
        bool ready = false;
        const auto connection =
            QObject::connect(&coordinator, &CaptureCoordinator::sessionReady, [&](CaptureMode, int) { ready = true; });
        testSettings().lastMode.set(mode);
        coordinator.start(std::nullopt, /*fromMenu=*/false);
        waitUntil([&] { return ready; }, 20000);
        QObject::disconnect(connection);
        if (!coordinator.session()) return nullptr;
        for (const auto& overlay : coordinator.session()->overlays())
            EXPECT_TRUE(waitUntil([&] { return overlay && overlay->isVisible(); }));
        spinEventLoop(300);
        return coordinator.session();
    }

    // The overlay of a screen.
    static OverlayView* overlayOn(CaptureSession& session, QScreen* screen) {
        for (const auto& overlay : session.overlays())
            if (overlay && overlay->snapshot().screen.qscreen == screen) return overlay->overlayView();
        return nullptr;
    }

    static void send(QWidget* view, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), view->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    }

    QTemporaryDir shots;
    AlertRecorder recorder;
    FileRouter router;
    Notifier notifier{QDBusConnection::sessionBus(), router};
    CaptureDelivery delivery{testSettings(), notifier};
    CaptureCoordinator coordinator{testSettings(), delivery, desktop().backend->screenCaptureService(),
                                   desktop().backend->windowSystem()};
};

} // namespace

// A drag on the first monitor saves exactly the dragged pixels of the screen, and the clipboard
// still serves them to another program after the overlays have closed.
TEST_F(WaylandCapture, ARectangleMatchesTheScreenAndStaysOnTheClipboard) {
    testSettings().autoCopy.set(true);
    CaptureSession* session = openSession(CaptureMode::rectangle);
    ASSERT_TRUE(session) << "no overlays";
    QScreen* first = QGuiApplication::screens().front();
    OverlayView* view = overlayOn(*session, first);
    ASSERT_TRUE(view);
    // A compositor takes the clipboard only from a client that had the user's input (wlroots
    // checks the event's serial); the drag below is sent inside the program, so a key of the
    // session's keyboard stands in for the user's hand.
    ASSERT_TRUE(pressKeys(QStringLiteral("shift")));
    spinEventLoop(300); // the key reaches the program
    send(view, QEvent::MouseButtonPress, {100, 120}, Qt::LeftButton);
    send(view, QEvent::MouseMove, {200, 170}, Qt::LeftButton);
    send(view, QEvent::MouseMove, {400, 320}, Qt::LeftButton);
    send(view, QEvent::MouseButtonRelease, {400, 320}, Qt::NoButton);
    ASSERT_TRUE(waitUntil([&] { return savedFiles().size() == 1; }, 10000));
    EXPECT_TRUE(coordinator.isIdle());
    const QImage saved(shots.filePath(savedFiles().first()));
    ASSERT_EQ(saved.size(), QSize(300, 200));
    EXPECT_EQ(mismatches(saved, first->geometry().topLeft() + QPoint(100, 120)), 0);

    // Read by another program, with the overlays gone and this program no longer focused.
    QTemporaryDir read;
    const QString pasted = read.filePath(QStringLiteral("pasted.png"));
    QProcess reader;
    reader.start(QStringLiteral(GLIMMERFRAME_TEST_WINDOWS), {QStringLiteral("paste"), pasted});
    ASSERT_TRUE(reader.waitForStarted());
    waitUntil([&] { return reader.state() == QProcess::NotRunning; }, 15000);
    ASSERT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
    const QImage clipboard(pasted);
    ASSERT_EQ(clipboard.size(), saved.size());
    EXPECT_EQ(mismatches(clipboard, first->geometry().topLeft() + QPoint(100, 120)), 0);
    EXPECT_TRUE(recorder.requests.empty());
    // The portal's own file of the desktop is gone (GNOME's portal writes it to the Pictures
    // folder, xdg-desktop-portal-wlr to /tmp/out.png).
    EXPECT_EQ(QDir(QDir::home().filePath(QStringLiteral("Pictures"))).entryList(QDir::Files), QStringList());
    EXPECT_FALSE(QFileInfo(QDir::temp().filePath(QStringLiteral("out.png"))).isFile());
}

// In full-screen mode a click on the second monitor saves that monitor, pixel for pixel (on sway
// too: its output layout and scale as Qt reports them).
TEST_F(WaylandCapture, FullScreenOnTheSecondMonitorMatchesIt) {
    testSettings().autoCopy.set(false);
    CaptureSession* session = openSession(CaptureMode::fullscreen);
    ASSERT_TRUE(session) << "no overlays";
    // Neither desktop lets programs see other windows: the window mode says why instead.
    EXPECT_EQ(session->toolbarModel().windowModeUnavailable(), CaptureCoordinator::windowModeUnavailableReason);
    QScreen* second = QGuiApplication::screens().at(1);
    // Both sessions put the second monitor to the right of the first, at scale 1.
    EXPECT_EQ(second->geometry(), QRect(1920, 0, 1920, 1080));
    EXPECT_EQ(second->devicePixelRatio(), 1.0);
    OverlayView* view = overlayOn(*session, second);
    ASSERT_TRUE(view);
    send(view, QEvent::MouseMove, {960, 540}, Qt::NoButton);
    send(view, QEvent::MouseButtonPress, {960, 540}, Qt::LeftButton);
    send(view, QEvent::MouseButtonRelease, {960, 540}, Qt::NoButton);
    ASSERT_TRUE(waitUntil([&] { return savedFiles().size() == 1; }, 10000));
    const QImage saved(shots.filePath(savedFiles().first()));
    ASSERT_EQ(saved.size(), second->geometry().size() * second->devicePixelRatio());
    EXPECT_EQ(mismatches(saved, second->geometry().topLeft()), 0);
    EXPECT_TRUE(recorder.requests.empty());
}

// A "no" the user gave earlier, kept in the desktop's permission store, is a refusal: the
// permission alert, not a failure of the desktop's.
TEST_F(WaylandCapture, AStoredNoIsARefusal) {
    if (waylandtest::desktop() != waylandtest::Desktop::gnome) GTEST_SKIP() << "GNOME's stored answer";
    const auto store = [](const QString& answer) {
        return QProcess::execute(
                   QStringLiteral("gdbus"),
                   {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                    QStringLiteral("org.freedesktop.impl.portal.PermissionStore"), QStringLiteral("--object-path"),
                    QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"), QStringLiteral("--method"),
                    QStringLiteral("org.freedesktop.impl.portal.PermissionStore.SetPermission"),
                    QStringLiteral("screenshot"), QStringLiteral("true"), QStringLiteral("screenshot"),
                    QStringLiteral(""), QStringLiteral("['%1']").arg(answer)}) == 0;
    };
    ASSERT_TRUE(store(QStringLiteral("no")));
    coordinator.start(std::nullopt, /*fromMenu=*/false);
    const bool alerted = waitUntil([&] { return !recorder.requests.empty(); }, 20000);
    ASSERT_TRUE(store(QStringLiteral("yes")));
    ASSERT_TRUE(alerted) << "no alert";
    EXPECT_TRUE(recorder.requests.front().buttons.contains(QStringLiteral("Quit & Reopen Glimmerframe")));
    EXPECT_FALSE(coordinator.session());
}
