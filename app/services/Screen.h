#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QPointF>
#include <QPointer>
#include <QScreen>
#include <QString>

#include "core/Geometry.h"

class ScreenCaptureService;

/// A screen of the user interface, in AppKit global space: points, y up from the bottom edge of
/// the primary screen, which therefore has its frame origin at (0, 0).
struct Screen {
    Rect frame;                        ///< AppKit global, points
    double backingScaleFactor = 1;     ///< pixels per point
    std::optional<uint32_t> displayID; ///< the capture display showing it; absent if none matched
    QString name;
    QPointer<QScreen> qscreen; ///< the toolkit's screen (null for screens made up in tests)

    /// The toolkit's screens, in the system's order, paired with the capture service's displays
    /// by name and size. Main thread.
    static std::vector<Screen> screens();

    /// The capture service whose displays the screens are paired with: the platform backend's,
    /// set by the program once at start, before any window (main thread). Without one (or where
    /// it lists no displays) the screens carry no display and follow the toolkit alone. The
    /// service must outlive its use here; nullptr lets go of it.
    static void setDisplaySource(ScreenCaptureService* service);

    /// The first screen whose frame origin is exactly (0, 0); else the first; none without screens.
    static std::optional<Screen> primary(const std::vector<Screen>& screens);
    static std::optional<Screen> primary();

    /// Whether the AppKit-global point lies in the frame, edges counted as the mouse sees them in
    /// an unflipped space: minX <= x < maxX and minY < y <= maxY.
    static bool containsMouse(const Rect& frame, Point point) noexcept;

    /// The first screen whose frame contains the AppKit-global point (containsMouse).
    static std::optional<Screen> containing(Point point, const std::vector<Screen>& screens);
    static std::optional<Screen> containing(Point point);

    /// The screen of the window with the keyboard focus, else the primary.
    static std::optional<Screen> main();

    /// The pointer's position, AppKit global.
    static Point mouseLocation();

    /// A point of the toolkit's global space in AppKit global space, and back.
    static Point appKitPoint(QPointF qtGlobal);
    static QPointF qtPoint(Point appKitGlobal);
};
