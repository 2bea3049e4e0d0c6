// The interactive capture, in process, under a private X server split into two 1920 x 1080
// monitors: the real global shortcut, real drags, clicks and keys from xdotool on the overlays
// and the toolbar, and the files the coordinator saves. The screen shows a pattern in which every
// pixel has its own colour, so a saved image tells exactly which pixels it holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QDBusConnection>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QWindow>

#include "app/capture/CaptureCoordinator.h"
#include "app/capture/CaptureSession.h"
#include "app/capture/CaptureToolbarView.h"
#include "app/capture/OverlayPainter.h"
#include "app/capture/OverlayView.h"
#include "app/capture/OverlayWindow.h"
#include "app/capture/ToolbarControls.h"
#include "app/capture/ToolbarPanel.h"
#include "app/services/Alerts.h"
#include "app/services/AppSettings.h"
#include "app/services/CaptureDelivery.h"
#include "app/services/FileRouter.h"
#include "app/services/Notifier.h"
#include "app/services/ScreenCapturer.h"
#include "app/services/SymbolIcons.h"
#include "capture/SessionTestSupport.h"
#include "support/AlertRecorder.h"
#include "support/GeometryPrinters.h"
#include "support/PrivateConfigHome.h"
#include "support/TestSettings.h"
#include "support/X11TestPlatform.h"

using namespace sessiontest;

namespace {

// A capture service that notes, at the moment a window is captured, whether any of the given
// windows is still on the screen.
class WatchingService final : public ScreenCaptureService {
public:
    // Opened beforehand, so that the look is the very first thing a capture does.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    ~WatchingService() override { xcb_disconnect(connection); }
    ScreenCaptureService* inner = &x11Platform().screenCaptureService();
    std::vector<std::uint32_t> watched;
    std::atomic<int> windowCaptures{0};
    std::atomic<bool> watchedWereMapped{false};

    ScreenCaptureCapabilities capabilities() const override { return inner->capabilities(); }
    Expected<ShareableContent, ScreenCaptureError> shareableContent() override { return inner->shareableContent(); }
    Expected<std::vector<CaptureDisplay>, ScreenCaptureError> displays() override { return inner->displays(); }
    Expected<QImage, ScreenCaptureError> captureDisplay(const CaptureDisplay& display) override {
        return inner->captureDisplay(display);
    }
    Expected<WindowImage, ScreenCaptureError> captureWindow(const CaptureWindow& window) override {
        if (anyViewable(connection, watched)) watchedWereMapped = true;
        ++windowCaptures;
        return inner->captureWindow(window);
    }
};

class CaptureSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The capture service keeps window pictures from its first connection on: before any
        // test window exists.
        x11Platform();
        pattern_ = new PictureWindow(QRect(0, 0, 3840, 1080), patternImage(3840, 1080));
        pattern_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pattern_));
        spinEventLoop(100);
    }
    static void TearDownTestSuite() {
        delete pattern_;
        pattern_ = nullptr;
    }

    void SetUp() override {
        AppSettings& settings = testSettings();
        onlySaveCapturesTo(settings, shots.path());
        settings.lastMode.set(CaptureMode::rectangle);
        settings.lastRecordTarget.set(RecordTarget::area);
        settings.recordingDelay.set(CaptureDelay::none);
        const HotkeyPreset preset = HotkeyPreset::commandShift4;
        ASSERT_TRUE(shortcut().registerHotKey(preset.keyCode(), preset.modifierMask()));
        presses =
            QObject::connect(&shortcut(), &GlobalShortcut::pressed, &coordinator, &CaptureCoordinator::hotkeyPressed);
        recordings = QObject::connect(&coordinator, &CaptureCoordinator::recordingRequested,
                                      [this](const CaptureOutcome& outcome) { recorded.push_back(outcome); });
    }

    void TearDown() override {
        if (coordinator.session()) coordinator.hotkeyPressed();
        waitUntil([&] { return coordinator.isIdle(); });
        QObject::disconnect(recordings);
        QObject::disconnect(presses);
        shortcut().unregisterHotKey();
        coordinator.setPlatform(x11Platform().screenCaptureService(), x11Platform().windowSystem());
        EXPECT_TRUE(alerts.empty()) << alerts.front().message.toStdString();
        EXPECT_TRUE(waitUntil([] { return mappedOverlayCount() == 0; })) << "overlays left on screen";
    }

    // Presses the real shortcut and waits until both overlays and the toolbar are on screen.
    CaptureSession* openWithShortcut() {
        typist.key(QStringLiteral("super+shift+4"));
        return waitForSession();
    }
    CaptureSession* waitForSession() {
        const bool shown = waitUntil([&] {
            CaptureSession* s = coordinator.session();
            if (!s || s->overlays().size() != 2 || !s->toolbar()) return false;
            for (const auto& overlay : s->overlays()) {
                if (!overlay->windowHandle() || !overlay->windowHandle()->isExposed()) return false;
            }
            return s->toolbar()->windowHandle() && s->toolbar()->windowHandle()->isExposed();
        });
        EXPECT_TRUE(shown);
        spinEventLoop(50);
        return shown ? coordinator.session() : nullptr;
    }
    bool waitForSessionEnd() {
        return waitUntil([&] { return coordinator.session() == nullptr; });
    }

    OverlayView* view(int index) const {
        return coordinator.session()->overlays().at(static_cast<std::size_t>(index))->overlayView();
    }
    QWindow* overlayWindow(int index) const {
        return coordinator.session()->overlays().at(static_cast<std::size_t>(index))->windowHandle();
    }
    CaptureToolbarView* toolbarView() const { return coordinator.session()->toolbar()->toolbarView(); }

    // Clicks a toolbar control where it is on the screen.
    void clickControl(QWidget* control) {
        ASSERT_TRUE(control && control->isVisible());
        const QPoint centre = control->mapToGlobal(control->rect().center());
        typist.click(centre.x(), centre.y());
    }

    // The pixels of the overlay's monitor as the screen shows them, against the overlay's scene
    // painted whole over its snapshot: how many differ by more than 2 in a channel (the server's
    // dimming may round differently), the toolbar's area left out.
    int mismatchesOnScreen(int index) {
        OverlayView* overlay = view(index);
        const DisplaySnapshot& snapshot = overlay->snapshot();
        auto shown = x11Platform().screenCaptureService().captureDisplay(snapshot.display);
        if (!shown) return -1;
        QImage expected(snapshot.image.size(), QImage::Format_RGB32);
        QPainter painter(&expected);
        const QRegion everything(0, 0, expected.width(), expected.height());
        OverlayPainter::paint(painter, overlay->scene(), snapshot.image, everything, overlay->viewSize(),
                              OverlayPainter::defaultLook());
        painter.end();
        const QRect bar = coordinator.session()->toolbar()->geometry().translated(-overlay->mapToGlobal(QPoint()));
        int mismatches = 0;
        for (int y = 0; y < expected.height(); ++y) {
            for (int x = 0; x < expected.width(); ++x) {
                const QRgb a = expected.pixel(x, y), b = shown->pixel(x, y);
                const bool near = std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
                                  std::abs(qBlue(a) - qBlue(b)) <= 2;
                if (!near && !bar.contains(x, y)) ++mismatches;
            }
        }
        return mismatches;
    }

    QStringList savedFiles() const { return QDir(shots.path()).entryList(QDir::Files, QDir::Name); }
    QImage waitForImage() {
        EXPECT_TRUE(waitUntil([&] { return savedFiles().size() == 1; }, 10000));
        return savedFiles().isEmpty() ? QImage() : QImage(shots.filePath(savedFiles().first()));
    }

    static inline PictureWindow* pattern_ = nullptr;
    QTemporaryDir shots;
    AlertRecorder recorder;
    std::vector<AlertRequest>& alerts = recorder.requests;
    std::vector<CaptureOutcome> recorded;
    QMetaObject::Connection recordings;
    FileRouter router;
    Notifier notifier{QDBusConnection::sessionBus(), router};
    CaptureDelivery delivery{testSettings(), notifier};
    CaptureCoordinator coordinator{testSettings(), delivery, x11Platform().screenCaptureService(),
                                   x11Platform().windowSystem()};
    QMetaObject::Connection presses;
    static GlobalShortcut& shortcut() { return x11Platform().globalShortcut(); }
    Typist typist;
};

TEST_F(CaptureSessionTest, ARectangleDraggedOnTheSecondMonitorSavesExactlyThosePixels) {
    typist.moveTo(2500, 600);
    CaptureSession* session = openWithShortcut();
    ASSERT_TRUE(session);

    // The toolbar: on the monitor under the pointer, centred, its frame 30 below the top, above
    // the overlays; the keys go to that monitor's overlay.
    const QRect bar = session->toolbar()->geometry();
    EXPECT_EQ(bar.top(), 30);
    EXPECT_NEAR(bar.center().x(), 1920 + 960, 1);
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == overlayWindow(1); }));
    EXPECT_EQ(toolbarView()->instructionLabel()->text().toStdString(),
              "Rectangle: Drag to select an area \u00B7 Esc to cancel");

    typist.drag({{2000, 100}, {2150, 180}, {2300, 300}});
    const QImage saved = waitForImage();
    ASSERT_EQ(saved.size(), QSize(300, 200));
    EXPECT_EQ(mismatchesAgainstPattern(saved, {2000, 100}), 0);
    EXPECT_TRUE(coordinator.isIdle());
}

TEST_F(CaptureSessionTest, AFreeformLassoGivesTheCutOutWithTransparencyOutside) {
    testSettings().lastMode.set(CaptureMode::freeform);
    typist.moveTo(800, 800);
    ASSERT_TRUE(openWithShortcut());
    // A house shape: a square with a roof pointing down (y grows downwards on the screen).
    typist.drag({{300, 300}, {400, 300}, {500, 300}, {500, 400}, {500, 500}, {400, 560}, {300, 500}, {300, 400}});
    const QImage saved = waitForImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(saved.size(), QSize(200, 260));
    // Inside: the screen's own pixels, opaque.
    for (const QPoint p : {QPoint(100, 100), QPoint(10, 10), QPoint(190, 190), QPoint(100, 250)}) {
        EXPECT_EQ(saved.pixel(p), patternColor(300 + p.x(), 300 + p.y()) | 0xff000000u) << p.x() << "," << p.y();
    }
    // Outside, beside the roof: fully transparent.
    for (const QPoint p : {QPoint(2, 257), QPoint(197, 257), QPoint(30, 230)}) {
        EXPECT_EQ(qAlpha(saved.pixel(p)), 0) << p.x() << "," << p.y();
    }
}

TEST_F(CaptureSessionTest, SmallDragsDoNothingAndEscapeRightClickAndTheShortcutCancel) {
    typist.moveTo(2500, 600);
    ASSERT_TRUE(openWithShortcut());
    typist.drag({{2000, 100}, {2003, 110}}); // 3 x 10
    typist.click(2100, 500);
    spinEventLoop(200);
    EXPECT_TRUE(coordinator.session()) << "still open";

    // A drag from one monitor to the other keeps the keyboard where it started; once the
    // button is up, the keyboard follows the pointer.
    typist.moveTo(1800, 500);
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == overlayWindow(0); }));
    typist.moveTo(1850, 500);
    typist.down();
    typist.moveTo(2100, 500);
    spinEventLoop(100);
    EXPECT_EQ(QGuiApplication::focusWindow(), overlayWindow(0));
    EXPECT_EQ(view(0)->interaction().dragCurrent, (Point{1920, 580})) << "clamped to the left monitor's edge";
    typist.up(); // 70 x 0: nothing
    typist.moveTo(2150, 520);
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == overlayWindow(1); }));
    EXPECT_TRUE(coordinator.session());

    typist.key(QStringLiteral("Escape"));
    EXPECT_TRUE(waitForSessionEnd());

    ASSERT_TRUE(openWithShortcut());
    typist.click(2200, 400, 3);
    EXPECT_TRUE(waitForSessionEnd());

    ASSERT_TRUE(openWithShortcut());
    typist.key(QStringLiteral("super+shift+4"));
    EXPECT_TRUE(waitForSessionEnd());
    spinEventLoop(200);
    EXPECT_TRUE(savedFiles().isEmpty());
    EXPECT_TRUE(recorded.empty());
}

TEST_F(CaptureSessionTest, FullScreenReturnTakesTheMonitorUnderThePointer) {
    testSettings().lastMode.set(CaptureMode::fullscreen);
    typist.moveTo(500, 500);
    ASSERT_TRUE(openWithShortcut());
    EXPECT_TRUE(view(0)->isHoveredScreen());
    EXPECT_EQ(view(0)->scene().dimming, OverlayGeometry::Scene::Dimming::none);
    typist.moveTo(3000, 700);
    EXPECT_TRUE(waitUntil([&] { return view(1)->isHoveredScreen() && !view(0)->isHoveredScreen(); }));
    EXPECT_EQ(view(0)->scene().dimming, OverlayGeometry::Scene::Dimming::all);
    typist.key(QStringLiteral("Return"));
    const QImage saved = waitForImage();
    ASSERT_EQ(saved.size(), QSize(1920, 1080));
    EXPECT_EQ(mismatchesAgainstPattern(saved, {1920, 0}), 0);
}

TEST_F(CaptureSessionTest, AWindowPartlyCoveredIsSavedWholeAfterTheOverlaysHaveGone) {
    QImage ownPicture(400, 300, QImage::Format_RGB32);
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 400; ++x) ownPicture.setPixel(x, y, qRgb(255 - (x & 0xff), y & 0xff, 200));
    }
    QImage coverPicture(400, 300, QImage::Format_RGB32);
    coverPicture.fill(qRgb(0, 200, 0));
    PictureWindow covered(QRect(2100, 200, 400, 300), ownPicture);
    PictureWindow cover(QRect(2300, 350, 400, 300), coverPicture);
    covered.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&covered));
    cover.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
    spinEventLoop(100);

    testSettings().lastMode.set(CaptureMode::window);
    typist.moveTo(2150, 250);
    CaptureSession* session = openWithShortcut();
    ASSERT_TRUE(session);

    // Our own ordinary windows are offered; the overlays and the toolbar are not.
    const auto content = ScreenCapturer::shareableContent(x11Platform().screenCaptureService());
    ASSERT_TRUE(content);
    std::vector<std::uint32_t> ours;
    for (const auto& overlay : session->overlays()) ours.push_back(static_cast<std::uint32_t>(overlay->winId()));
    ours.push_back(static_cast<std::uint32_t>(session->toolbar()->winId()));
    std::vector<std::uint32_t> pickable;
    for (const PickableWindow& w : ScreenCapturer::pickableWindows(*content)) pickable.push_back(w.window.windowID);
    for (const std::uint32_t id : ours) EXPECT_EQ(std::count(pickable.begin(), pickable.end(), id), 0) << id;
    EXPECT_EQ(std::count(pickable.begin(), pickable.end(), static_cast<std::uint32_t>(covered.winId())), 1);

    // The front-most window under the pointer is the one highlighted.
    typist.moveTo(2350, 400);
    EXPECT_TRUE(waitUntil([&] {
        return view(1)->hoveredWindowRect() == Rect{380, 430, 400, 300};
    })) << (view(1)->hoveredWindowRect() ? *view(1)->hoveredWindowRect() : Rect{});
    // A click on the covered window's visible part takes the whole window, captured only once
    // our windows have left the screen.
    auto watching = std::make_shared<WatchingService>();
    watching->watched = ours;
    coordinator.setPlatform(*watching, x11Platform().windowSystem());
    typist.click(2150, 250);
    const QImage saved = waitForImage();
    EXPECT_EQ(watching->windowCaptures, 1);
    EXPECT_FALSE(watching->watchedWereMapped) << "the window was captured with our windows still on screen";
    ASSERT_EQ(saved.size(), QSize(400, 300));
    const QImage rgb = saved.convertToFormat(QImage::Format_RGB32);
    int mismatches = 0;
    for (int y = 0; y < 300; ++y) {
        for (int x = 0; x < 400; ++x) mismatches += (rgb.pixel(x, y) & 0xffffff) != (ownPicture.pixel(x, y) & 0xffffff);
    }
    EXPECT_EQ(mismatches, 0) << "the covered part must come out as the window's own";
}

TEST_F(CaptureSessionTest, SwitchingModesOnTheToolbarClearsEverySelectionAndRemembersTheStillMode) {
    testSettings().lastMode.set(CaptureMode::rectangle);
    typist.moveTo(2500, 600);
    ASSERT_TRUE(openWithShortcut());
    const int narrowWidth = coordinator.session()->toolbar()->width();

    // Resting on a control shows its help, although the toolbar is never the active window.
    QWidget* freeformButton = toolbarView()->modeButton(CaptureMode::freeform);
    const QPoint onFreeform = freeformButton->mapToGlobal(freeformButton->rect().center());
    typist.moveTo(onFreeform.x(), onFreeform.y());
    EXPECT_TRUE(waitUntil([] { return QToolTip::isVisible(); }, 4000));
    EXPECT_EQ(QToolTip::text(), freeformButton->toolTip());

    clickControl(freeformButton);
    EXPECT_EQ(coordinator.session()->mode(), CaptureMode::freeform);
    EXPECT_EQ(testSettings().lastMode.value(), CaptureMode::freeform);
    EXPECT_TRUE(toolbarView()->modeButton(CaptureMode::freeform)->isSelected());
    // The toolbar never has the keyboard: it stays with an overlay, in Qt and in the X server.
    EXPECT_TRUE(QGuiApplication::focusWindow() == overlayWindow(1) ||
                QGuiApplication::focusWindow() == overlayWindow(0));
    const WId focused = x11Platform().windowSystem().focusedWindow();
    EXPECT_TRUE(focused == overlayWindow(0)->winId() || focused == overlayWindow(1)->winId()) << focused;

    clickControl(toolbarView()->modeButton(CaptureMode::record));
    EXPECT_EQ(coordinator.session()->mode(), CaptureMode::record);
    EXPECT_EQ(testSettings().lastMode.value(), CaptureMode::freeform) << "record is never remembered";
    // The wider recording row is re-fitted and centred again.
    ToolbarPanel* panel = coordinator.session()->toolbar();
    EXPECT_TRUE(waitUntil([&] { return panel->width() > narrowWidth; }));
    EXPECT_TRUE(waitUntil([&] { return std::abs(panel->geometry().center().x() - (1920 + 960)) <= 1; }));
    EXPECT_EQ(panel->geometry().top(), 30);
    StartRecordingButton* start = toolbarView()->startButton();
    EXPECT_TRUE(start->isVisible());
    EXPECT_FALSE(start->isEnabled()) << "no selection yet";

    // An area selection on each monitor in turn: only one is kept.
    typist.drag({{300, 300}, {450, 400}, {600, 500}});
    EXPECT_EQ(view(0)->selection(), (Rect{300, 580, 300, 200}));
    EXPECT_TRUE(start->isEnabled());
    typist.drag({{2100, 200}, {2400, 400}});
    EXPECT_FALSE(view(0)->selection());
    EXPECT_TRUE(view(1)->selection());

    // Another target clears every selection and is remembered.
    clickControl(toolbarView()->recordTargetButton(RecordTarget::window));
    EXPECT_FALSE(view(0)->selection());
    EXPECT_FALSE(view(1)->selection());
    EXPECT_EQ(testSettings().lastRecordTarget.value(), RecordTarget::window);
    EXPECT_FALSE(start->isVisible());
    EXPECT_EQ(toolbarView()->instructionLabel()->text().toStdString(),
              "Click a window to start recording it \u00B7 Esc to cancel");

    clickControl(toolbarView()->delayPicker()->segment(CaptureDelay::five));
    EXPECT_EQ(testSettings().recordingDelay.value(), CaptureDelay::five);
    EXPECT_EQ(coordinator.session()->toolbarModel().delay(), CaptureDelay::five);

    // Back to the last still mode chosen, which is not the one the session began with.
    clickControl(toolbarView()->backButton());
    EXPECT_EQ(coordinator.session()->mode(), CaptureMode::freeform);
    EXPECT_TRUE(toolbarView()->modeButton(CaptureMode::freeform)->isVisible());

    clickControl(toolbarView()->cancelButton());
    EXPECT_TRUE(waitForSessionEnd());
}

TEST_F(CaptureSessionTest, TheToolbarShowsTheCurrentChoicesFromItsFirstPixels) {
    // The toolbar is kept from one session to the next and goes on the screen before the toolkit
    // has drawn it: what the screen shows first must already be this session's choices, at this
    // session's size, exactly what the toolkit then draws.
    const auto toolbarOnScreen = [&] {
        CaptureSession* session = coordinator.session();
        const QRect bar = session->toolbar()->geometry();
        for (const auto& overlay : session->overlays()) {
            const QRect monitor(overlay->mapToGlobal(QPoint()), overlay->size());
            if (!monitor.contains(bar)) continue;
            auto shown = x11Platform().screenCaptureService().captureDisplay(overlay->snapshot().display);
            return shown ? shown->copy(bar.translated(-monitor.topLeft())) : QImage();
        }
        return QImage();
    };
    QImage first;
    const auto ready =
        QObject::connect(&coordinator, &CaptureCoordinator::sessionReady, [&] { first = toolbarOnScreen(); });
    struct Step {
        const char* name;
        std::optional<CaptureMode> mode; // from the menu; none: the shortcut and the last mode
        CaptureMode lastMode;
        RecordTarget lastTarget;
        CaptureDelay delay;
    };
    const Step steps[] = {
        {"rectangle", std::nullopt, CaptureMode::rectangle, RecordTarget::area, CaptureDelay::none},
        {"freeform", std::nullopt, CaptureMode::freeform, RecordTarget::area, CaptureDelay::none},
        {"recording a window, wider", CaptureMode::record, CaptureMode::freeform, RecordTarget::window,
         CaptureDelay::five},
        {"recording an area", CaptureMode::record, CaptureMode::freeform, RecordTarget::area, CaptureDelay::three},
        {"window, narrower again", std::nullopt, CaptureMode::window, RecordTarget::area, CaptureDelay::none},
    };
    typist.moveTo(2500, 600);
    QImage previous;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        testSettings().lastMode.set(step.lastMode);
        testSettings().lastRecordTarget.set(step.lastTarget);
        testSettings().recordingDelay.set(step.delay);
        first = QImage();
        if (step.mode) {
            coordinator.start(step.mode, /*fromMenu=*/true);
            ASSERT_TRUE(waitForSession());
        } else {
            ASSERT_TRUE(openWithShortcut());
        }
        const QImage drawn = toolbarOnScreen();
        ASSERT_FALSE(first.isNull());
        ASSERT_FALSE(drawn.isNull());
        ASSERT_EQ(first.size(), drawn.size());
        // Inside the toolbar's shape: around it the overlays draw what the pointer is over.
        const QRegion mask = coordinator.session()->toolbar()->mask();
        const QRegion shape = mask.isEmpty() ? QRegion(drawn.rect()) : mask;
        int differing = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x)
                differing += shape.contains(QPoint(x, y)) && ((first.pixel(x, y) ^ drawn.pixel(x, y)) & 0xffffff);
        }
        EXPECT_EQ(differing, 0) << "of " << drawn.width() << " x " << drawn.height();
        EXPECT_NE(drawn, previous) << "each step shows other choices";
        previous = drawn;
        coordinator.hotkeyPressed();
        ASSERT_TRUE(waitForSessionEnd());
    }
    QObject::disconnect(ready);
}

TEST_F(CaptureSessionTest, AreaRecordingSelectionHandlesMovesFlipsAndTheDoubleEscape) {
    typist.moveTo(2500, 600);
    coordinator.start(CaptureMode::record, /*fromMenu=*/true);
    ASSERT_TRUE(waitForSession());
    ToolbarModel& model = coordinator.session()->toolbarModel();

    typist.drag({{2100, 200}, {2110, 210}}); // 10 x 10: dropped on release
    EXPECT_FALSE(view(1)->selection());
    EXPECT_FALSE(model.canStartRecording());

    typist.drag({{2100, 200}, {2250, 300}, {2400, 400}});
    ASSERT_EQ(view(1)->selection(), (Rect{180, 680, 300, 200}));
    EXPECT_TRUE(model.canStartRecording());
    EXPECT_EQ(view(1)->scene().handles.size(), 8u);
    EXPECT_TRUE(view(1)->scene().startButton);

    // Moved up against the top edge: it slides along it, same size.
    typist.drag({{2250, 300}, {2250, 200}, {2250, 50}});
    EXPECT_EQ(view(1)->selection(), (Rect{180, 880, 300, 200}));

    // The right handle dragged across the left edge: the selection flips, and the drag goes on
    // moving the same edge.
    typist.drag({{2400, 100}, {2200, 100}, {2100, 100}, {2000, 100}, {1950, 100}});
    EXPECT_EQ(view(1)->selection(), (Rect{30, 880, 150, 200}));

    // The first Escape drops the selection, the second cancels.
    typist.key(QStringLiteral("Escape"));
    EXPECT_FALSE(view(1)->selection());
    EXPECT_FALSE(model.canStartRecording());
    EXPECT_TRUE(coordinator.session());
    typist.key(QStringLiteral("Escape"));
    EXPECT_TRUE(waitForSessionEnd());
    EXPECT_TRUE(recorded.empty());
}

TEST_F(CaptureSessionTest, EveryMonitorShowsItsSceneOnTheServersFrozenPictureThroughDrags) {
    typist.moveTo(2500, 600);
    coordinator.start(CaptureMode::record, /*fromMenu=*/true);
    ASSERT_TRUE(waitForSession());
    ASSERT_TRUE(view(0)->paintsOnServer());
    ASSERT_TRUE(view(1)->paintsOnServer());
    EXPECT_EQ(mismatchesOnScreen(0), 0);
    EXPECT_EQ(mismatchesOnScreen(1), 0);

    // A selection with its outline, label, handles and button; then moved, partly over ground it
    // had dimmed and lit before.
    typist.drag({{2100, 200}, {2250, 300}, {2400, 400}});
    ASSERT_TRUE(view(1)->selection());
    spinEventLoop(50);
    EXPECT_EQ(mismatchesOnScreen(1), 0);
    typist.drag({{2250, 300}, {2200, 350}, {2150, 420}});
    spinEventLoop(50);
    EXPECT_EQ(mismatchesOnScreen(0), 0);
    EXPECT_EQ(mismatchesOnScreen(1), 0);

    // Picking a screen: the one under the pointer lit with its frame, then dimmed again when the
    // pointer goes to the other.
    coordinator.session()->setRecordTarget(RecordTarget::fullscreen);
    typist.moveTo(2600, 700);
    EXPECT_TRUE(waitUntil([&] { return view(1)->isHoveredScreen(); }));
    spinEventLoop(50);
    EXPECT_EQ(mismatchesOnScreen(1), 0);
    typist.moveTo(600, 700);
    EXPECT_TRUE(waitUntil([&] { return view(0)->isHoveredScreen(); }));
    spinEventLoop(50);
    EXPECT_EQ(mismatchesOnScreen(0), 0);
    EXPECT_EQ(mismatchesOnScreen(1), 0);
    typist.key(QStringLiteral("Escape"));
    EXPECT_TRUE(waitForSessionEnd());
}

TEST_F(CaptureSessionTest, RecordingOutcomesReachTheCoordinator) {
    using RecordDisplay = CaptureOutcome::RecordDisplay;
    const auto recordedArea = [&]() -> std::optional<Rect> {
        if (recorded.empty() || !std::holds_alternative<RecordDisplay>(recorded.back().value)) return std::nullopt;
        return std::get<RecordDisplay>(recorded.back().value).viewRect;
    };
    typist.moveTo(2500, 600);

    // Return, the toolbar's button and the overlay's button each start the area recording.
    coordinator.start(CaptureMode::record, true);
    ASSERT_TRUE(waitForSession());
    typist.drag({{2100, 200}, {2400, 400}});
    typist.key(QStringLiteral("Return"));
    ASSERT_TRUE(waitUntil([&] { return recorded.size() == 1; }));
    EXPECT_EQ(recordedArea(), (Rect{180, 680, 300, 200}));
    EXPECT_EQ(std::get<RecordDisplay>(recorded.back().value).snapshot.screen.frame.x, 1920);

    coordinator.start(CaptureMode::record, true);
    ASSERT_TRUE(waitForSession());
    typist.drag({{2100, 200}, {2400, 400}});
    clickControl(toolbarView()->startButton());
    ASSERT_TRUE(waitUntil([&] { return recorded.size() == 2; }));
    EXPECT_EQ(recordedArea(), (Rect{180, 680, 300, 200}));

    coordinator.start(CaptureMode::record, true);
    ASSERT_TRUE(waitForSession());
    typist.drag({{2100, 200}, {2400, 400}});
    const Rect button = *view(1)->scene().startButton; // view space of the right monitor
    typist.click(1920 + int(button.midX()), 1080 - int(button.midY()));
    ASSERT_TRUE(waitUntil([&] { return recorded.size() == 3; }));

    // Record full screen from the toolbar: the screen under the pointer, no area, remembered.
    coordinator.start(CaptureMode::record, true);
    ASSERT_TRUE(waitForSession());
    clickControl(toolbarView()->recordTargetButton(RecordTarget::fullscreen));
    ASSERT_TRUE(waitUntil([&] { return recorded.size() == 4; }));
    EXPECT_EQ(recordedArea(), std::nullopt);
    EXPECT_EQ(testSettings().lastRecordTarget.value(), RecordTarget::fullscreen);

    // Record a window: a click on it.
    PictureWindow window(QRect(2200, 300, 300, 200), patternImage(300, 200));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    testSettings().lastRecordTarget.set(RecordTarget::window);
    coordinator.start(CaptureMode::record, true);
    ASSERT_TRUE(waitForSession());
    typist.click(2300, 400);
    ASSERT_TRUE(waitUntil([&] { return recorded.size() == 5; }));
    ASSERT_TRUE(std::holds_alternative<CaptureOutcome::RecordWindow>(recorded.back().value));
    EXPECT_EQ(std::get<CaptureOutcome::RecordWindow>(recorded.back().value).window.window.windowID,
              static_cast<std::uint32_t>(window.winId()));
    EXPECT_TRUE(savedFiles().isEmpty());
}

TEST_F(CaptureSessionTest, EveryToolbarControlHasANameAndEverySymbolAnIcon) {
    typist.moveTo(2500, 600);
    ASSERT_TRUE(openWithShortcut());
    for (QAbstractButton* control : toolbarView()->findChildren<QAbstractButton*>()) {
        EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();
        EXPECT_EQ(control->focusPolicy(), Qt::NoFocus) << control->accessibleName().toStdString();
    }
    EXPECT_EQ(toolbarView()->cancelButton()->accessibleName(), "Cancel (Esc)");
    EXPECT_EQ(toolbarView()->startButton()->accessibleName(), "Start recording the selected area (Return)");
    // Every symbol the toolbar shows: its buttons', the recording indicator's and the start button's.
    std::vector<std::string> names{"record.circle", "record.circle.fill"};
    for (ToolbarButton* button : toolbarView()->findChildren<ToolbarButton*>()) names.push_back(button->symbolName());
    for (const std::string& name : names) {
        const QImage icon = SymbolIcons::pixmap(name, 18, Qt::black, 1).toImage();
        ASSERT_FALSE(icon.isNull()) << name;
        int covered = 0;
        for (int y = 0; y < icon.height(); ++y) {
            for (int x = 0; x < icon.width(); ++x) covered += qAlpha(icon.pixel(x, y)) > 128;
        }
        EXPECT_GT(covered, 12) << name;
        EXPECT_LT(covered, 18 * 18 * 9 / 10) << name;
    }
}

} // namespace
