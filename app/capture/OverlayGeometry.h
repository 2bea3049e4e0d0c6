#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QPainterPath>
#include <QRegion>
#include <QString>

#include "core/CaptureMode.h"
#include "core/Geometry.h"
#include "core/RecordTarget.h"

// The drawing rules of a capture overlay as plain values: what one overlay shows for a given
// state (the scene), where its size label and Start Recording button go, which cursor the
// pointer shows, and which part of the view changes from one scene to the next.
//
// Everything here is in overlay view space (points, origin at the bottom-left corner of the
// screen, y up) except the changed area, which is a QRegion in widget coordinates (y down),
// ready to hand to QWidget::update. No display is needed.
namespace OverlayGeometry {

inline constexpr double handleHitRadius = 8;
inline constexpr double handleSide = 8;
inline constexpr Size startButtonSize{150, 30};
inline constexpr double startButtonSpacing = 10;
inline constexpr double smallestCapture = 4;        // rectangle or lasso bounds, each side
inline constexpr std::size_t smallestLasso = 3;     // points
inline constexpr double smallestAreaSelection = 16; // each side
inline constexpr double lassoPointSpacing = 1;
inline constexpr double dimmingAlpha = 0.4;
inline constexpr double labelBackgroundAlpha = 0.7;
inline constexpr double labelCornerRadius = 4;
inline constexpr double startButtonCornerRadius = 8;

// The text on the Start Recording button: a black circle, two spaces, the words.
QString startButtonTitle();

// The Start Recording button for a selection: right-aligned below it, else above, else inside.
Rect startButtonRect(const Rect& selection, const Rect& bounds);

// The size label: the rectangle's size in snapshot pixels, "W × H".
QString sizeLabelText(const Rect& r, double pixelScale);

// Where the label goes for a rectangle r, given the size of its text.
struct LabelPlacement {
    Rect background;  // the rounded rectangle behind the text
    Point textOrigin; // bottom-left corner of the text
};
LabelPlacement sizeLabelPlacement(const Rect& r, Size textSize, Size viewSize);

// The colours a scene names; the painter maps them to real colours.
enum class Ink {
    white,
    accent,
    red
};

// A rectangle outline, centred on `rect`'s edge.
struct Frame {
    Rect rect;
    double lineWidth = 1;
    Ink ink = Ink::white;
    friend bool operator==(const Frame&, const Frame&) = default;
};

struct SizeLabel {
    QString text;
    LabelPlacement placement;
    friend bool operator==(const SizeLabel& a, const SizeLabel& b) {
        return a.text == b.text && a.placement.background == b.placement.background &&
               a.placement.textOrigin == b.placement.textOrigin;
    }
};

// What one overlay draws over its snapshot.
struct Scene {
    enum class Dimming {
        none,
        all,
        rectHole,
        lassoHole
    };
    Dimming dimming = Dimming::all;
    Rect hole;                // rectHole: the undimmed rectangle
    std::vector<Point> lasso; // lassoHole: the lasso, closed back to its first point
    bool strokeLasso = false; // the lasso outline, white, 1.5 wide
    std::optional<Frame> frame;
    std::optional<SizeLabel> label;
    std::vector<Rect> handles; // 8 x 8 squares, white with a red outline
    std::optional<Rect> startButton;

    friend bool operator==(const Scene&, const Scene&) = default;
};

inline constexpr double lassoLineWidth = 1.5;
inline constexpr double handleLineWidth = 1;

// The closed lasso path: first point, a line to each following one, back to the first.
QPainterPath lassoPath(const std::vector<Point>& points);

// What the view knows when it draws.
struct ViewState {
    CaptureMode mode = CaptureMode::rectangle;
    RecordTarget recordTarget = RecordTarget::area;
    Size viewSize;
    double pixelScale = 1;
    std::optional<Rect> hoveredWindowRect;
    bool isHoveredScreen = false;
    std::optional<Point> dragStart, dragCurrent;
    const std::vector<Point>* lassoPoints = nullptr;
    std::optional<Rect> selection;
    bool areaDragInProgress = false;
};

// Measures a text of the size label (the view uses its font; tests a fixed width per letter).
using TextMeasure = std::function<Size(const QString& text)>;

Scene scene(const ViewState& state, const TextMeasure& measureLabel);

// The part of the view (widget coordinates, y down, whole pixels) whose pixels differ between
// two scenes of a view of viewSize. Small for the usual steps of a drag: the strip the
// rectangle grew or shrank by, its old and new outline and label, the triangle a new lasso
// point adds.
QRegion changedArea(const Scene& before, const Scene& after, Size viewSize);

// The part of the view (widget coordinates, y down, whole pixels) where a scene shows the dimmed
// snapshot and nothing else: no hole or outline cuts through it and nothing is drawn over it,
// not even the anti-aliased fringe of a stroke. A frozen, dimmed picture of the screen can fill
// it without any painting.
QRegion plainlyDimmed(const Scene& scene, Size viewSize);

// The area of the view (widget coordinates) that a view-space rectangle covers, rounded outwards.
QRect widgetRect(const Rect& r, double viewHeight);

// The cursor over an overlay.
enum class Cursor {
    crosshair,
    pointingHand,
    resizeUpDown,
    resizeLeftRight,
    openHand,
    closedHand
};

// The cursor for the pointer at p (view space). movingSelection: an area selection is being
// moved. The Start Recording button wins over the handles, the handles over the inside.
Cursor cursor(CaptureMode mode, RecordTarget target, const std::optional<Rect>& selection, Point p,
              bool movingSelection, const Rect& bounds);

// The cursor registered for the whole view, before any pointer position is known.
Cursor baseCursor(CaptureMode mode, RecordTarget target);

// p moved into [0, width] x [0, height].
Point clamped(Point p, Size viewSize);

} // namespace OverlayGeometry
