/*
 * Turns presses, drags, releases and keys on one overlay into changes of its selection state and
 * into actions for the view to carry out. Rectangle mode tracks dragStart and dragCurrent,
 * freeform mode collects lassoPoints, and window and fullscreen modes act only on release. Area
 * recording keeps a selection that a press starts, moves or resizes, as areaDrag records.
 * mouseDown fixes what a drag will do, mouseDragged applies it step by step, and mouseUp judges
 * the result; finishMouseUp must follow mouseUp to drop the rectangle and lasso drag state.
 */
#include "app/capture/OverlayInteraction.h"

#include <cmath>

#include "app/capture/OverlayGeometry.h"
#include "core/CaptureGeometry.h"
#include "core/SelectionGeometry.h"

using namespace OverlayGeometry;

namespace {

// These four predicates say which edges a handle drags: a corner handle moves two edges, a side
// handle one. With y up, the top edge is maxY and the bottom edge is minY.
bool movesLeft(SelectionHandle h) {
    return h == SelectionHandle::bottomLeft || h == SelectionHandle::left || h == SelectionHandle::topLeft;
}
bool movesRight(SelectionHandle h) {
    return h == SelectionHandle::bottomRight || h == SelectionHandle::right || h == SelectionHandle::topRight;
}
bool movesBottom(SelectionHandle h) {
    return h == SelectionHandle::bottomLeft || h == SelectionHandle::bottom || h == SelectionHandle::bottomRight;
}
bool movesTop(SelectionHandle h) {
    return h == SelectionHandle::topLeft || h == SelectionHandle::top || h == SelectionHandle::topRight;
}

// Top and bottom have no left-right mirror and come back unchanged.
SelectionHandle mirroredLeftRight(SelectionHandle h) {
    switch (h) {
    case SelectionHandle::bottomLeft:
        return SelectionHandle::bottomRight;
    case SelectionHandle::bottomRight:
        return SelectionHandle::bottomLeft;
    case SelectionHandle::topLeft:
        return SelectionHandle::topRight;
    case SelectionHandle::topRight:
        return SelectionHandle::topLeft;
    case SelectionHandle::left:
        return SelectionHandle::right;
    case SelectionHandle::right:
        return SelectionHandle::left;
    case SelectionHandle::bottom:
    case SelectionHandle::top:
        break;
    }
    return h;
}

SelectionHandle mirroredBottomTop(SelectionHandle h) {
    switch (h) {
    case SelectionHandle::bottomLeft:
        return SelectionHandle::topLeft;
    case SelectionHandle::topLeft:
        return SelectionHandle::bottomLeft;
    case SelectionHandle::bottomRight:
        return SelectionHandle::topRight;
    case SelectionHandle::topRight:
        return SelectionHandle::bottomRight;
    case SelectionHandle::bottom:
        return SelectionHandle::top;
    case SelectionHandle::top:
        return SelectionHandle::bottom;
    case SelectionHandle::left:
    case SelectionHandle::right:
        break;
    }
    return h;
}

} // namespace

SelectionHandle OverlayInteraction::handleAfterResize(SelectionHandle h, const Rect& r, Point p) {
    // r is the selection before this step. Example: r spans x 10 to 110, the handle is right and
    // the pointer is at x 5; since 5 < 10 the right edge has crossed the left one, so the handle
    // becomes left. The y test runs separately, so a corner can flip on both axes at once.
    if ((movesRight(h) && p.x < r.minX()) || (movesLeft(h) && p.x > r.maxX())) h = mirroredLeftRight(h);
    if ((movesTop(h) && p.y < r.minY()) || (movesBottom(h) && p.y > r.maxY())) h = mirroredBottomTop(h);
    return h;
}

OverlayInteraction::DownAction OverlayInteraction::mouseDown(Point p, const Context& context) {
    switch (context.mode) {
    case CaptureMode::rectangle:
        // Start and current begin equal, so dragRect is zero-sized until the first drag.
        dragStart = p;
        dragCurrent = p;
        return DownAction::none;
    case CaptureMode::freeform:
        lassoPoints = {p};
        return DownAction::none;
    case CaptureMode::window:
    case CaptureMode::fullscreen:
        return DownAction::none; // they act on release
    case CaptureMode::record:
        break;
    }
    // Recording a window or the full screen acts on release instead.
    if (!context.isAreaRecording()) return DownAction::none;

    if (!selection) {
        areaDrag = NewArea{p};
        return DownAction::areaPressed;
    }
    // The button is tested first, so a press on it never starts a resize or a move, even where it
    // overlaps a handle or the selection.
    if (startButtonRect(*selection, context.bounds).contains(p)) return DownAction::startRecording;
    // A handle within handleHitRadius wins over the inside, so a press near a corner resizes
    // rather than moves.
    if (const auto handle = SelectionGeometry::handle(p, *selection, handleHitRadius)) {
        areaDrag = ResizeArea{*handle};
    } else if (selection->contains(p)) {
        areaDrag = MoveArea{p};
    } else {
        // A press outside starts a new selection from here.
        areaDrag = NewArea{p};
        selection.reset();
    }
    return DownAction::areaPressed;
}

void OverlayInteraction::mouseDragged(Point p, const Context& context) {
    switch (context.mode) {
    case CaptureMode::rectangle:
        dragCurrent = p;
        return;
    case CaptureMode::freeform:
        if (!lassoPoints.empty()) {
            const Point last = lassoPoints.back();
            // Points closer than lassoPointSpacing to the last kept point are dropped. A step from
            // (0, 0) to (0.6, 0.6) is about 0.85 long and is skipped, and the next point is
            // measured from (0, 0) again.
            if (std::hypot(p.x - last.x, p.y - last.y) >= lassoPointSpacing) lassoPoints.push_back(p);
        }
        return;
    case CaptureMode::window:
    case CaptureMode::fullscreen:
        return;
    case CaptureMode::record:
        break;
    }
    // mouseUp and clearing reset areaDrag, so a drag without a press changes nothing.
    if (!context.isAreaRecording() || !areaDrag) return;

    if (const auto* fresh = std::get_if<NewArea>(&*areaDrag)) {
        // The rectangle always spans from the fixed press point to the pointer, so it is rebuilt
        // on each step rather than accumulated.
        selection = CaptureGeometry::rect(fresh->start, p);
    } else if (const auto* move = std::get_if<MoveArea>(&*areaDrag)) {
        if (selection) {
            selection = SelectionGeometry::move(*selection, {p.x - move->last.x, p.y - move->last.y}, context.bounds);
        }
        // This is recorded even without a selection, so each step's offset is the pointer's latest
        // motion and not its motion since the press.
        areaDrag = MoveArea{p};
    } else if (const auto* resize = std::get_if<ResizeArea>(&*areaDrag)) {
        if (selection) {
            const SelectionHandle handle = resize->handle;
            // Past the opposite edge the rectangle flips and the dragged edge becomes the other
            // one: follow it with the mirrored handle, so that the next step of the drag moves
            // the same edge again rather than the one that was meant to stay.
            areaDrag = ResizeArea{handleAfterResize(handle, *selection, p)};
            // The mirrored handle was computed against the selection before this step; the resize
            // itself still uses the handle that the step began with.
            const Rect resized = SelectionGeometry::resize(*selection, handle, p);
            const Rect inside = resized.intersection(context.bounds);
            // An edge dragged exactly onto the opposite one leaves a zero-wide selection, which
            // the intersection would turn into the null rectangle (an infinite origin) and the
            // next step of the drag could not resize; keep it where it is instead.
            selection = inside.isNull() ? resized.standardized() : inside;
        }
    }
}

OverlayInteraction::UpAction OverlayInteraction::mouseUp(const Context& context) {
    switch (context.mode) {
    case CaptureMode::rectangle:
        // A rectangle smaller than smallestCapture on either side counts as a click: a 3 × 10 drag
        // gives NoAction.
        if (const auto r = dragRect(); r && r->width >= smallestCapture && r->height >= smallestCapture) {
            return Region{*r};
        }
        return NoAction{};
    case CaptureMode::freeform: {
        // Fewer than smallestLasso points, or bounds under smallestCapture on either side, enclose
        // too little to capture.
        if (lassoPoints.size() < smallestLasso) return NoAction{};
        QPainterPath path = lassoPath(lassoPoints);
        const QRectF box = path.boundingRect();
        if (box.width() >= smallestCapture && box.height() >= smallestCapture) return Lasso{std::move(path)};
        return NoAction{};
    }
    case CaptureMode::window:
        return PickWindow{};
    case CaptureMode::fullscreen:
        return PickScreen{};
    case CaptureMode::record:
        break;
    }
    switch (context.recordTarget) {
    case RecordTarget::window:
        return PickWindow{};
    case RecordTarget::fullscreen:
        return PickScreen{};
    case RecordTarget::area:
        break;
    }
    // A selection under smallestAreaSelection on either side is dropped, so a click or a slight
    // drag leaves none; a 20 × 10 selection goes for its height.
    if (selection && (selection->width < smallestAreaSelection || selection->height < smallestAreaSelection)) {
        selection.reset();
    }
    // The drag is over, so isMovingSelection is false from here on.
    areaDrag.reset();
    return AreaReleased{};
}

void OverlayInteraction::finishMouseUp() {
    dragStart.reset();
    dragCurrent.reset();
    lassoPoints.clear();
}

OverlayInteraction::KeyAction OverlayInteraction::key(Key pressed, const Context& context) const {
    switch (pressed) {
    case Key::returnKey:
    case Key::enter:
        // Return and keypad Enter act alike; the rectangle, freeform and window modes ignore them.
        switch (context.mode) {
        case CaptureMode::rectangle:
        case CaptureMode::freeform:
        case CaptureMode::window:
            return KeyAction::nothing;
        case CaptureMode::fullscreen:
            return KeyAction::pickScreen;
        case CaptureMode::record:
            break;
        }
        switch (context.recordTarget) {
        case RecordTarget::area:
            return KeyAction::startRecording;
        case RecordTarget::window:
            return KeyAction::nothing;
        case RecordTarget::fullscreen:
            return KeyAction::pickScreen;
        }
        // This is reached only for a recordTarget outside the enumerators.
        return KeyAction::nothing;
    case Key::escape:
        // In an area recording the first Escape drops the selection, the second cancels.
        if (context.isAreaRecording() && selection) return KeyAction::clearSelections;
        return KeyAction::cancel;
    case Key::other:
        break;
    }
    return KeyAction::passOn;
}

void OverlayInteraction::clear() {
    dragStart.reset();
    dragCurrent.reset();
    lassoPoints.clear();
    areaDrag.reset();
    selection.reset();
}

// Unlike clear, this keeps the rectangle and lasso drag state.
void OverlayInteraction::clearSelection() {
    selection.reset();
    areaDrag.reset();
}

std::optional<Rect> OverlayInteraction::dragRect() const {
    // dragRect is empty until a rectangle-mode press has set both points.
    if (!dragStart || !dragCurrent) return std::nullopt;
    return CaptureGeometry::rect(*dragStart, *dragCurrent);
}
