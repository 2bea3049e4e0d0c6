#pragma once

#include <optional>
#include <variant>
#include <vector>

#include <QPainterPath>

#include "core/CaptureMode.h"
#include "core/Geometry.h"
#include "core/RecordTarget.h"
#include "core/SelectionHandle.h"

// The selection state of one overlay and the rules by which mouse and keys change it. Points are
// in overlay view space (y up) and already clamped to the view by the caller. What the rules
// decide that reaches beyond this one view (finish the session, pick a window, clear the other
// screens' selections) is returned as an action for the view to carry out. No display needed.
class OverlayInteraction {
public:
    // What the current mouse drag does to the area selection.
    struct NewArea {
        Point start;
        friend bool operator==(const NewArea&, const NewArea&) = default;
    };
    struct MoveArea {
        Point last; // the previous pointer position
        friend bool operator==(const MoveArea&, const MoveArea&) = default;
    };
    struct ResizeArea {
        SelectionHandle handle;
        friend bool operator==(const ResizeArea&, const ResizeArea&) = default;
    };
    using AreaDrag = std::variant<NewArea, MoveArea, ResizeArea>;

    std::optional<Point> dragStart;
    std::optional<Point> dragCurrent;
    std::vector<Point> lassoPoints;
    std::optional<Rect> selection;
    std::optional<AreaDrag> areaDrag;

    struct Context {
        CaptureMode mode = CaptureMode::rectangle;
        RecordTarget recordTarget = RecordTarget::area;
        Rect bounds; // the view: (0, 0, width, height)
        bool isAreaRecording() const { return mode == CaptureMode::record && recordTarget == RecordTarget::area; }
    };

    enum class DownAction {
        none,
        startRecording, // the press hit the Start Recording button
        areaPressed,    // clear the other views' selections, then report canStartRecording
    };
    DownAction mouseDown(Point p, const Context& context);

    void mouseDragged(Point p, const Context& context);

    struct Region {
        Rect viewRect;
    };
    struct Lasso {
        QPainterPath path;
    };
    struct PickWindow {};
    struct PickScreen {};
    struct AreaReleased {}; // clear the other views' selections, report canStartRecording
    struct NoAction {};
    using UpAction = std::variant<NoAction, Region, Lasso, PickWindow, PickScreen, AreaReleased>;
    // Decides what the release does; the drag state itself is cleared by finishMouseUp().
    UpAction mouseUp(const Context& context);
    void finishMouseUp();

    enum class KeyAction {
        passOn, // not ours
        nothing,
        pickScreen,
        startRecording,
        clearSelections, // this view's and every other's; the session stays open
        cancel,
    };
    enum class Key {
        returnKey,
        enter,
        escape,
        other
    };
    KeyAction key(Key key, const Context& context) const;

    // A mode or target change: every selection state goes.
    void clear();
    void clearSelection();

    // The handle that moves the dragged edge after resizing r by h to p: h itself, or its
    // mirror where the edge crossed the opposite one.
    static SelectionHandle handleAfterResize(SelectionHandle h, const Rect& r, Point p);

    bool isMovingSelection() const { return areaDrag && std::holds_alternative<MoveArea>(*areaDrag); }
    std::optional<Rect> dragRect() const;
};
