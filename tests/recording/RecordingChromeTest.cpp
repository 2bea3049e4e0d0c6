// The windows shown around a recording (countdown, border, stop pill), in process under a private
// X server with two 1920 x 1080 monitors side by side, once without a compositing manager and once
// with xcompmgr (GLIMMERFRAME_COMPOSITED=1): the windows must look right either way. Below them
// lies a window of the test showing a pattern in which every pixel has its own colour, so a look at
// the screen tells exactly which pixels the chrome leaves visible; real clicks come from xdotool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <QAbstractButton>
#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QTest>
#include <QToolTip>
#include <QWindow>
#include <xcb/xcb.h>

#include "app/recording/CountdownPanel.h"
#include "app/recording/RecordingBorderWindow.h"
#include "app/recording/RecordingControlPanel.h"
#include "app/services/ScreenCapturer.h"
#include "capture/SessionTestSupport.h"
#include "core/HotkeyPreset.h"
#include "support/GeometryPrinters.h"
#include "support/X11TestPlatform.h"

using namespace sessiontest;

namespace {

constexpr QRgb red = qRgb(255, 59, 48);
const std::function<void()> noStop = [] {};

// The pattern, noting where it was pressed.
class PatternWindow : public PictureWindow {
public:
    PatternWindow() : PictureWindow(QRect(0, 0, 3840, 1080), patternImage(3840, 1080)) {}
    std::vector<QPoint> presses;

protected:
    void mousePressEvent(QMouseEvent* event) override { presses.push_back(event->globalPosition().toPoint()); }
};

// What the X server shows in a rectangle of the root window, read from outside the toolkit.
QImage screenPixels(const QRect& rect) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    QImage image;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* reply = xcb_get_image_reply(c,
                                      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<int16_t>(rect.x()),
                                                    static_cast<int16_t>(rect.y()), static_cast<uint16_t>(rect.width()),
                                                    static_cast<uint16_t>(rect.height()), ~0u),
                                      nullptr);
    if (reply && reply->depth == 24) {
        image = QImage(xcb_get_image_data(reply), rect.width(), rect.height(), QImage::Format_RGB32).copy();
    }
    std::free(reply);
    xcb_disconnect(c);
    return image;
}

QRgb screenPixel(QPoint point) { return screenPixels(QRect(point, QSize(1, 1))).pixel(0, 0) & 0xffffff; }
QRgb patternAt(QPoint point) { return patternColor(point.x(), point.y()) & 0xffffff; }

void showAndWait(QWidget& window) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    spinEventLoop(100);
}

class RecordingChromeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        x11Platform();
        if (composited()) {
            compositor_ = new QProcess;
            compositor_->start(QStringLiteral("xcompmgr"), QStringList{});
            ASSERT_TRUE(compositor_->waitForStarted());
            ASSERT_TRUE(waitUntil([] { return windows().compositingManagerRunning(); }));
        }
        pattern_ = new PatternWindow;
        pattern_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(pattern_));
        spinEventLoop(100);
    }
    static void TearDownTestSuite() {
        delete pattern_;
        pattern_ = nullptr;
        if (compositor_) {
            compositor_->terminate();
            compositor_->waitForFinished(3000);
            delete compositor_;
            compositor_ = nullptr;
        }
    }
    void SetUp() override { pattern_->presses.clear(); }

    static WindowSystem& windows() { return x11Platform().windowSystem(); }
    static Screen screen(int index) { return Screen::screens().at(static_cast<std::size_t>(index)); }

    static bool composited() { return qEnvironmentVariableIntValue("GLIMMERFRAME_COMPOSITED") == 1; }

    static inline PatternWindow* pattern_ = nullptr;
    static inline QProcess* compositor_ = nullptr;
    Typist typist;
};

TEST_F(RecordingChromeTest, WindowsGoWhereTheirRectanglesSay) {
    ASSERT_EQ(Screen::screens().size(), 2u);
    struct Case {
        Rect area; // AppKit global
        QRect countdown;
        QRect border;
    };
    const Case cases[] = {
        {{300, 300, 400, 200}, {440, 620, 120, 120}, {296, 576, 408, 208}},
        {{2100, 879, 301, 201}, {2191, 41, 120, 120}, {2096, -4, 309, 209}}, // on the right, at the top
        {{0, 0, 1920, 1080}, {900, 480, 120, 120}, {-4, -4, 1928, 1088}},    // a whole monitor: partly off screen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.area));
        CountdownPanel countdown(c.area, windows());
        EXPECT_EQ(countdown.geometry(), c.countdown);
        RecordingBorderWindow border(c.area, windows());
        EXPECT_EQ(border.geometry(), c.border);
    }
    // The pill: centred on the monitor, its bottom 24 above the usable area's bottom.
    for (int index : {0, 1}) {
        RecordingControlPanel pill(QDateTime::currentDateTimeUtc(), screen(index), QStringLiteral("Ctrl+Shift+4"),
                                   noStop, windows());
        const QRect usable = screen(index).qscreen->availableGeometry();
        EXPECT_LE(std::abs(pill.geometry().center().x() - usable.center().x()), 1) << index;
        EXPECT_EQ(pill.geometry().bottom() + 1, usable.bottom() + 1 - 24) << index;
    }
}

TEST_F(RecordingChromeTest, BorderLiesOutsideTheAreaWithoutBlackAndClicksPassThrough) {
    const QRect area(300, 580, 400, 200); // the toolkit's space
    RecordingBorderWindow border({300, 300, 400, 200}, windows());
    showAndWait(border);
    EXPECT_EQ(border.mask().isEmpty(), composited());

    const QRect around = area.adjusted(-6, -6, 6, 6);
    const QImage shown = screenPixels(around);
    ASSERT_FALSE(shown.isNull());
    const QPoint origin = around.topLeft();
    EXPECT_EQ(mismatchesAgainstPattern(shown.copy(area.translated(-origin)), area.topLeft()), 0)
        << "the border covers recorded pixels";
    // Around the area every pixel is the pattern or the red of a dash: the dashes run from 4 to 1
    // beyond the edge, the gaps between them and the innermost row show what lies below.
    int dashPixels = 0;
    QPoint onDash;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            const QPoint at = origin + QPoint(x, y);
            if (area.contains(at)) continue;
            const QRgb pixel = shown.pixel(x, y) & 0xffffff;
            const bool inLine = !area.adjusted(-1, -1, 1, 1).contains(at) && area.adjusted(-4, -4, 4, 4).contains(at);
            if (pixel == (red & 0xffffff) && inLine) {
                ++dashPixels;
                if (at.x() == area.left() - 3) onDash = at;
                continue;
            }
            ASSERT_EQ(pixel, patternAt(at)) << at.x() << "," << at.y();
        }
    }
    EXPECT_GT(dashPixels, 0) << "no dash drawn";
    ASSERT_FALSE(onDash.isNull());

    // A click right on a dash reaches the window below.
    typist.click(onDash.x(), onDash.y());
    EXPECT_TRUE(waitUntil([&] { return !pattern_->presses.empty(); }, 3000));
    EXPECT_EQ(pattern_->presses, std::vector<QPoint>{onDash});
}

TEST_F(RecordingChromeTest, CountdownAndPillShowWhatLiesBelowOutsideTheirShapes) {
    ASSERT_EQ(windows().compositingManagerRunning(), composited());
    CountdownPanel countdown({300, 300, 400, 200}, windows());
    countdown.showCount(3);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&countdown));
    spinEventLoop(100);
    EXPECT_EQ(countdown.label()->text(), QStringLiteral("3"));
    // Without a compositor the shape is cut; with one the corners are blended clear.
    EXPECT_EQ(countdown.mask().isEmpty(), composited());
    const QRect square = countdown.geometry();
    // The rounded corners show the pattern, the square itself is dark with a white number in it.
    for (const QPoint corner : {square.topLeft(), square.topRight(), square.bottomLeft(), square.bottomRight()})
        EXPECT_EQ(screenPixel(corner), patternAt(corner)) << corner.x() << "," << corner.y();
    const QImage inside = screenPixels(square);
    EXPECT_LT(qGray(inside.pixel(12, 60)), 80);
    bool white = false;
    for (int y = 0; y < inside.height() && !white; ++y)
        for (int x = 0; x < inside.width() && !white; ++x) white = qGray(inside.pixel(x, y)) > 240;
    EXPECT_TRUE(white) << "no number drawn";

    RecordingControlPanel pill(QDateTime::currentDateTimeUtc(), screen(0), QStringLiteral("Ctrl+Shift+4"), noStop,
                               windows());
    showAndWait(pill);
    EXPECT_EQ(pill.mask().isEmpty(), composited());
    const QRect frame = pill.geometry();
    // The transparent margin and the capsule's round ends show the pattern; its middle does not.
    for (const QPoint outside : {frame.topLeft(), frame.topLeft() + QPoint(6, 6), frame.bottomRight() - QPoint(6, 6),
                                 QPoint(frame.center().x(), frame.top() + 1)})
        EXPECT_EQ(screenPixel(outside), patternAt(outside)) << outside.x() << "," << outside.y();
    const QPoint middle(frame.center().x(), frame.center().y());
    EXPECT_NE(screenPixel(middle), patternAt(middle));
}

TEST_F(RecordingChromeTest, PillShowsTheTimeSinceItsStartAndNamesTheShortcut) {
    const QDateTime start = QDateTime::currentDateTimeUtc();
    const QString shortcut = QString::fromUtf8(HotkeyPreset(HotkeyPreset::controlShift4).displayName().data());
    RecordingControlPanel pill(start, screen(1), shortcut, noStop, windows());
    EXPECT_EQ(pill.stopButton()->toolTip(), QStringLiteral("Stop recording (") + shortcut + QStringLiteral(")"));
    EXPECT_EQ(pill.stopButton()->text(), QStringLiteral("Stop"));
    // No shortcut (none set, or the desktop refused it): no empty brackets.
    RecordingControlPanel withoutShortcut(start, screen(1), QString(), noStop, windows());
    EXPECT_EQ(withoutShortcut.stopButton()->toolTip(), QStringLiteral("Stop recording"));
    for (const QWidget* widget : {static_cast<QWidget*>(&pill), static_cast<QWidget*>(pill.stopButton()),
                                  static_cast<QWidget*>(pill.elapsedLabel())})
        EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->metaObject()->className();

    struct Case {
        qint64 ms;
        const char* text;
    };
    for (const Case& c : {Case{0, "0:00"}, Case{59'900, "0:59"}, Case{61'000, "1:01"},
                          Case{(75 * 60 + 3) * 1000, "75:03"}, Case{-5'000, "0:00"}}) {
        pill.setClock([&] { return start.addMSecs(c.ms); });
        EXPECT_EQ(pill.elapsedLabel()->text().toStdString(), c.text) << c.ms;
    }

    // A digit more keeps the pill centred where it was, its bottom edge in place.
    pill.setClock([&] { return start.addSecs(599); });
    showAndWait(pill);
    const QRect narrow = pill.geometry();
    pill.setClock([&] { return start.addSecs(600); });
    EXPECT_TRUE(waitUntil([&] { return pill.geometry().width() > narrow.width(); }));
    EXPECT_LE(std::abs(pill.geometry().center().x() - narrow.center().x()), 1);
    EXPECT_EQ(pill.geometry().bottom(), narrow.bottom());

    // The real clock: the next second shows when it begins (0.4 s on), not a whole second after
    // the pill appeared.
    const QDateTime earlier = QDateTime::currentDateTimeUtc().addMSecs(-2'600);
    RecordingControlPanel running(earlier, screen(0), shortcut, noStop, windows());
    EXPECT_EQ(running.elapsedLabel()->text(), QStringLiteral("0:02"));
    EXPECT_TRUE(waitUntil([&] { return running.elapsedLabel()->text() == QStringLiteral("0:03"); }, 800));
}

TEST_F(RecordingChromeTest, NoneTakesTheFocusOrIsPickableAndStopActsOnTheFirstClick) {
    // A window of ours has the keyboard, as another program's would.
    QWidget typing;
    typing.setGeometry(2600, 100, 300, 200);
    showAndWait(typing);
    windows().focus(typing.winId());
    ASSERT_TRUE(waitUntil([&] { return windows().focusedWindow() == typing.winId(); }));

    int stops = 0;
    CountdownPanel countdown({300, 300, 400, 200}, windows());
    countdown.showCount(1);
    RecordingBorderWindow border({300, 300, 400, 200}, windows());
    showAndWait(border);
    RecordingControlPanel pill(
        QDateTime::currentDateTimeUtc(), screen(0), QStringLiteral("Ctrl+Shift+4"), [&] { ++stops; }, windows());
    showAndWait(pill);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&countdown));
    EXPECT_EQ(windows().focusedWindow(), typing.winId());

    // None is offered as a window to pick.
    const auto content = ScreenCapturer::shareableContent(x11Platform().screenCaptureService());
    ASSERT_TRUE(content);
    for (const PickableWindow& window : ScreenCapturer::pickableWindows(*content)) {
        for (const QWidget* chrome :
             {static_cast<QWidget*>(&countdown), static_cast<QWidget*>(&border), static_cast<QWidget*>(&pill)})
            EXPECT_NE(WId(window.window.windowID), chrome->winId()) << chrome->windowTitle().toStdString();
    }

    // Resting on Stop shows its help although the pill is never the active window.
    QAbstractButton* stop = pill.stopButton();
    const QPoint onStop = stop->mapToGlobal(stop->rect().center());
    typist.moveTo(onStop.x(), onStop.y());
    EXPECT_TRUE(waitUntil([] { return QToolTip::isVisible(); }, 4000));
    EXPECT_EQ(QToolTip::text().toStdString(), stop->toolTip().toStdString());

    const auto clickStop = [&] {
        const QPoint centre = stop->mapToGlobal(stop->rect().center());
        typist.click(centre.x(), centre.y());
    };
    clickStop();
    EXPECT_TRUE(waitUntil([&] { return stops == 1; }, 3000));
    EXPECT_EQ(windows().focusedWindow(), typing.winId());

    // Dragged by its background (beside the red dot), then Stop still works.
    const QPoint grip = pill.geometry().topLeft() + QPoint(10, pill.height() / 2);
    const QPoint before = pill.pos();
    typist.drag({grip, grip + QPoint(-100, -50), grip + QPoint(-200, -100)});
    EXPECT_TRUE(waitUntil([&] { return pill.pos() == before + QPoint(-200, -100); }, 3000)) << pill.pos().x();
    clickStop();
    EXPECT_TRUE(waitUntil([&] { return stops == 2; }, 3000));
    EXPECT_EQ(windows().focusedWindow(), typing.winId());
}

} // namespace
