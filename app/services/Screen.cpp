/*
 * Lists the screens in AppKit global points, built from the toolkit's screens and paired where
 * possible with the displays a capture service lists, and converts points between the toolkit's
 * global space and AppKit's. readSpace does the pairing and finds two things: where the display
 * space's origin lies and how tall the primary display is. currentSpace keeps that result for one
 * turn of the main thread's event loop, and every query here reads through it. A screen carries a
 * displayID only once setDisplaySource has given a service that lists displays.
 */
#include "app/services/Screen.h"

#include <cmath>
#include <optional>
#include <utility>

#include <QCursor>
#include <QGuiApplication>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include "core/CaptureGeometry.h"
#include "platform/DisplayCoordinates.h"
#include "platform/ScreenCaptureService.h"

namespace {

// Null until setDisplaySource is called; while it is null, or when listing fails, no screen is
// paired and frames come from the toolkit's geometry alone.
ScreenCaptureService* displaySource = nullptr; // main thread

/// The screens with what it takes to convert between the toolkit's space and theirs.
struct ScreenSpace {
    std::vector<Screen> screens;
    QPointF qtOrigin;         ///< the primary display's top-left corner, toolkit global
    double primaryHeight = 0; ///< points
};

// Allows one pixel of difference in each dimension, so geometry of 1920×1080 matches a frame of
// 1919×1081.
bool sameSize(const QRect& geometry, const Rect& frame) {
    return std::abs(geometry.width() - frame.width) <= 1 && std::abs(geometry.height() - frame.height) <= 1;
}

ScreenSpace readSpace() {
    ScreenSpace space;
    // Without a GUI application, or with no screens or no primary screen, the space is empty: no
    // screens, origin (0, 0), primary height 0.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return space;
    const QList<QScreen*> qtScreens = QGuiApplication::screens();
    const QScreen* qtPrimary = QGuiApplication::primaryScreen();
    if (qtScreens.isEmpty() || !qtPrimary) return space;

    std::vector<CaptureDisplay> displays;
    if (displaySource) {
        // A failed listing leaves displays empty, just as if there were no source.
        if (auto listed = displaySource->displays()) displays = std::move(listed).value();
    }

    // Pair each screen with a display: by name and size first, which also tells where the
    // display space's origin lies in the toolkit's; then by place and size.
    const auto count = static_cast<std::size_t>(qtScreens.size());
    std::vector<std::optional<std::size_t>> displayOf(count);
    std::vector<bool> taken(displays.size(), false);
    std::optional<QPointF> origin;
    for (std::size_t i = 0; i < count; ++i) {
        const QRect geometry = qtScreens[static_cast<qsizetype>(i)]->geometry();
        for (std::size_t d = 0; d < displays.size(); ++d) {
            if (taken[d] || displays[d].name != qtScreens[static_cast<qsizetype>(i)]->name() ||
                !sameSize(geometry, displays[d].frame)) {
                continue;
            }
            displayOf[i] = d;
            taken[d] = true;
            // Only the first pair sets the origin: a screen at toolkit (1920, 0) whose display
            // frame starts at (0, 0) gives an origin of (1920, 0).
            if (!origin) origin = QPointF(geometry.x() - displays[d].frame.x, geometry.y() - displays[d].frame.y);
            break;
        }
    }
    // With no pair by name, the corner of the toolkit's primary screen is taken as the origin.
    space.qtOrigin = origin.value_or(QPointF(qtPrimary->geometry().topLeft()));
    for (std::size_t i = 0; i < count; ++i) {
        if (displayOf[i]) continue;
        const QRect geometry = qtScreens[static_cast<qsizetype>(i)]->geometry();
        // Screens still unpaired are matched by size and by their corner, moved into display space
        // through that origin and compared within a pixel; each display pairs with at most one
        // screen.
        const Point place = DisplayCoordinates::displayGlobalFromQt(QPointF(geometry.topLeft()), space.qtOrigin);
        for (std::size_t d = 0; d < displays.size(); ++d) {
            if (!taken[d] && std::abs(displays[d].frame.x - place.x) <= 1 &&
                std::abs(displays[d].frame.y - place.y) <= 1 && sameSize(geometry, displays[d].frame)) {
                displayOf[i] = d;
                taken[d] = true;
                break;
            }
        }
    }
    // The capture service lists the primary display first; its frame starts at the origin.
    space.primaryHeight = displays.empty() ? qtPrimary->geometry().height() : displays.front().frame.height;

    for (std::size_t i = 0; i < count; ++i) {
        QScreen* qscreen = qtScreens[static_cast<qsizetype>(i)];
        Screen screen;
        // An unpaired screen keeps its toolkit geometry, converted into display space, and gets no
        // displayID.
        Rect displayFrame = DisplayCoordinates::displayGlobalFromQt(QRectF(qscreen->geometry()), space.qtOrigin);
        if (displayOf[i]) {
            const CaptureDisplay& display = displays[*displayOf[i]];
            displayFrame = display.frame;
            screen.displayID = display.displayID;
        }
        screen.frame = CaptureGeometry::appKitRect(displayFrame, space.primaryHeight);
        screen.backingScaleFactor = qscreen->devicePixelRatio();
        screen.name = qscreen->name();
        screen.qscreen = qscreen;
        space.screens.push_back(std::move(screen));
    }
    return space;
}

// The screens as they are now. Asking the display server takes round trips, and one step of the
// program (opening a capture session, placing a window) asks many times: the answer is kept for
// the rest of the current turn of the event loop, and asked anew on the next.
const ScreenSpace& currentSpace() {
    static std::optional<ScreenSpace> kept;
    static bool clearScheduled = false;
    QCoreApplication* application = QCoreApplication::instance();
    // Off the main thread, or before an application exists, nothing is kept: each call reads the
    // screens again into a per-thread value, which the next call on that thread overwrites.
    if (!application || QThread::currentThread() != application->thread()) {
        static thread_local ScreenSpace fresh;
        fresh = readSpace();
        return fresh;
    }
    if (!kept) kept = readSpace();
    // A single zero-delay timer per turn clears the kept answer, so the next turn reads the
    // screens again; until then every call returns the same ScreenSpace.
    if (!clearScheduled) {
        clearScheduled = true;
        QTimer::singleShot(0, application, [] {
            kept.reset();
            clearScheduled = false;
        });
    }
    return *kept;
}

} // namespace

std::vector<Screen> Screen::screens() { return currentSpace().screens; }

void Screen::setDisplaySource(ScreenCaptureService* service) { displaySource = service; }

std::optional<Screen> Screen::primary(const std::vector<Screen>& screens) {
    for (const Screen& screen : screens) {
        // The primary screen's frame starts at (0, 0) in AppKit points; if no frame does, the
        // first listed screen is taken, and an empty list gives none.
        if (screen.frame.x == 0 && screen.frame.y == 0) return screen;
    }
    if (screens.empty()) return std::nullopt;
    return screens.front();
}

std::optional<Screen> Screen::primary() { return primary(screens()); }

bool Screen::containsMouse(const Rect& f, Point point) noexcept {
    // For screens side by side at x 0–1920 and 1920–3840, x = 1920 belongs to the right one; for
    // screens stacked at y 0–1080 and 1080–2160, y = 1080 belongs to the lower one, so a point on
    // a shared edge lies in only one screen.
    return f.minX() <= point.x && point.x < f.maxX() && f.minY() < point.y && point.y <= f.maxY();
}

std::optional<Screen> Screen::containing(Point point, const std::vector<Screen>& screens) {
    for (const Screen& screen : screens) {
        if (containsMouse(screen.frame, point)) return screen;
    }
    return std::nullopt;
}

std::optional<Screen> Screen::containing(Point point) { return containing(point, screens()); }

std::optional<Screen> Screen::main() {
    const std::vector<Screen> all = screens();
    // Takes the screen of the focused window, compared by QScreen; with no focused window, or when
    // its screen is not listed, the primary screen is used.
    if (const QWindow* focus = QGuiApplication::focusWindow()) {
        for (const Screen& screen : all) {
            if (screen.qscreen && screen.qscreen == focus->screen()) return screen;
        }
    }
    return primary(all);
}

Point Screen::mouseLocation() { return appKitPoint(QPointF(QCursor::pos())); }

// Converts toolkit global to display global through the kept origin, then to AppKit through the
// primary height; qtPoint runs the same steps in reverse.
Point Screen::appKitPoint(QPointF qtGlobal) {
    const ScreenSpace& space = currentSpace();
    return DisplayCoordinates::appKitPoint(DisplayCoordinates::displayGlobalFromQt(qtGlobal, space.qtOrigin),
                                           space.primaryHeight);
}

// Reads the same kept origin and primary height as appKitPoint, so the two conversions agree
// within one turn of the event loop.
QPointF Screen::qtPoint(Point appKitGlobal) {
    const ScreenSpace& space = currentSpace();
    return DisplayCoordinates::qtFromDisplayGlobal(DisplayCoordinates::appKitPoint(appKitGlobal, space.primaryHeight),
                                                   space.qtOrigin);
}
