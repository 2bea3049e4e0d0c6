// Redrawing only the part of an overlay that changed must give exactly the picture a full redraw
// gives: real painting of scene sequences (drags, lassos, hover, area selections with their
// handles and button), at 1 and 2 pixels per point; and what a scene leaves plainly dimmed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "app/capture/OverlayGeometry.h"
#include "app/capture/OverlayPainter.h"
#include "capture/SessionTestSupport.h"

using namespace OverlayGeometry;

namespace {

constexpr Size view{900, 600};

QImage paintScene(const Scene& scene, const QImage& snapshot, const QImage* start, const QRegion& region, double ratio,
                  const OverlayPainter::Look& look) {
    QImage target =
        start ? *start
              : QImage(QSize(int(view.width * ratio), int(view.height * ratio)), QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(ratio);
    QPainter painter(&target);
    painter.setClipRegion(region);
    OverlayPainter::paint(painter, scene, snapshot, region, view, look);
    return target;
}

// Builds the state for one step.
using Step = std::function<void(ViewState&, std::vector<Point>& lasso)>;

std::vector<Step> sequence() {
    std::vector<Step> steps;
    const auto mode = [](CaptureMode m, RecordTarget t = RecordTarget::area) {
        return [m, t](ViewState& s, std::vector<Point>&) {
            s = ViewState{};
            s.mode = m;
            s.recordTarget = t;
        };
    };
    // A rectangle drag that grows, crosses its start, reaches the top and the right edge.
    steps.push_back(mode(CaptureMode::rectangle));
    for (const Point p : {Point{140, 130}, Point{141, 131}, Point{300, 250}, Point{60, 40}, Point{10.5, 590},
                          Point{899, 598}, Point{900, 600}}) {
        steps.push_back([p](ViewState& s, std::vector<Point>&) {
            s.dragStart = Point{100, 100};
            s.dragCurrent = p;
        });
    }
    // A lasso drawn point by point, then let go.
    steps.push_back(mode(CaptureMode::freeform));
    for (const Point p : {Point{400, 300}, Point{420, 302}, Point{480, 350}, Point{470, 480}, Point{300, 520},
                          Point{250, 200}, Point{600, 100}, Point{410, 310}}) {
        steps.push_back([p](ViewState&, std::vector<Point>& lasso) { lasso.push_back(p); });
    }
    steps.push_back([](ViewState&, std::vector<Point>& lasso) { lasso.clear(); });
    // Windows under the pointer, one partly off this screen, then none.
    steps.push_back(mode(CaptureMode::window));
    for (const std::optional<Rect> r :
         {std::optional<Rect>(Rect{50, 60, 300, 200}), std::optional<Rect>(Rect{-100, 300, 400, 400}),
          std::optional<Rect>(Rect{52, 60, 300, 202}), std::optional<Rect>()}) {
        steps.push_back([r](ViewState& s, std::vector<Point>&) { s.hoveredWindowRect = r; });
    }
    steps.push_back(mode(CaptureMode::record, RecordTarget::window));
    steps.push_back([](ViewState& s, std::vector<Point>&) { s.hoveredWindowRect = Rect{50, 60, 300, 200}; });
    // The screen lit and dimmed.
    steps.push_back(mode(CaptureMode::fullscreen));
    steps.push_back([](ViewState& s, std::vector<Point>&) { s.isHoveredScreen = true; });
    steps.push_back([](ViewState& s, std::vector<Point>&) { s.isHoveredScreen = false; });
    // An area selection: drawn, let go (handles and button), moved, resized across, near the
    // bottom (button above, then inside), dropped.
    steps.push_back(mode(CaptureMode::record, RecordTarget::area));
    const auto area = [](Rect r, bool dragging) {
        return [r, dragging](ViewState& s, std::vector<Point>&) {
            s.selection = r;
            s.areaDragInProgress = dragging;
        };
    };
    steps.push_back(area({300, 300, 5, 3}, true));
    steps.push_back(area({300, 300, 200, 150}, true));
    steps.push_back(area({300, 300, 200, 150}, false));
    steps.push_back(area({310, 295, 200, 150}, true));
    steps.push_back(area({310, 295, 200, 150}, false));
    steps.push_back(area({250, 295, 60, 150}, false));
    steps.push_back(area({250, 0, 60, 150}, false));
    steps.push_back(area({0, 0, 900, 600}, false));
    steps.push_back(area({100.5, 20.5, 16, 16}, false));
    steps.push_back([](ViewState& s, std::vector<Point>&) { s.selection.reset(); });
    return steps;
}

class OverlayDrawing : public ::testing::TestWithParam<double> {};

TEST_P(OverlayDrawing, RepaintingTheChangedAreaEqualsRepaintingAll) {
    const double ratio = GetParam();
    const QImage snapshot = sessiontest::patternImage(int(view.width * ratio), int(view.height * ratio));
    const OverlayPainter::Look look = OverlayPainter::defaultLook();
    const QRegion everything(0, 0, int(view.width), int(view.height));
    const auto measure = [&](const QString& text) { return OverlayPainter::textSize(look.labelFont, text); };

    ViewState state;
    state.viewSize = view;
    state.pixelScale = ratio;
    std::vector<Point> lasso;
    state.lassoPoints = &lasso;
    Scene before = scene(state, measure);
    QImage shown = paintScene(before, snapshot, nullptr, everything, ratio, look);
    int step = 0;
    for (const Step& change : sequence()) {
        ++step;
        change(state, lasso);
        state.viewSize = view;
        state.pixelScale = ratio;
        state.lassoPoints = &lasso;
        const Scene after = scene(state, measure);
        shown = paintScene(after, snapshot, &shown, changedArea(before, after, view), ratio, look);
        const QImage full = paintScene(after, snapshot, nullptr, everything, ratio, look);
        int differing = 0;
        QPoint first(-1, -1);
        for (int y = 0; y < full.height(); ++y) {
            for (int x = 0; x < full.width(); ++x) {
                if (full.pixel(x, y) != shown.pixel(x, y)) {
                    if (!differing) first = QPoint(x, y);
                    ++differing;
                }
            }
        }
        ASSERT_EQ(differing, 0) << "step " << step << ", first at " << first.x() << "," << first.y() << ": " << std::hex
                                << full.pixel(first) << " drawn whole, " << shown.pixel(first) << " drawn in part";
        before = after;
    }
}

// What a scene leaves plainly dimmed can be filled from a dimmed picture of the snapshot alone:
// there its pixels are exactly those of the screen dimmed all over, at every step.
TEST_P(OverlayDrawing, ThePlainlyDimmedAreaShowsNothingButTheDimmedSnapshot) {
    const double ratio = GetParam();
    const QImage snapshot = sessiontest::patternImage(int(view.width * ratio), int(view.height * ratio));
    const OverlayPainter::Look look = OverlayPainter::defaultLook();
    const QRegion everything(0, 0, int(view.width), int(view.height));
    const auto measure = [&](const QString& text) { return OverlayPainter::textSize(look.labelFont, text); };
    const QImage dimmed = paintScene(Scene{}, snapshot, nullptr, everything, ratio, look);

    ViewState state;
    std::vector<Point> lasso;
    int step = 0;
    for (const Step& change : sequence()) {
        ++step;
        change(state, lasso);
        state.viewSize = view;
        state.pixelScale = ratio;
        state.lassoPoints = &lasso;
        const Scene current = scene(state, measure);
        const QImage full = paintScene(current, snapshot, nullptr, everything, ratio, look);
        for (const QRect& r : plainlyDimmed(current, view)) {
            const QRect pixels(r.topLeft() * ratio, r.size() * ratio);
            for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
                const auto* a = reinterpret_cast<const QRgb*>(full.constScanLine(y)) + pixels.left();
                const auto* b = reinterpret_cast<const QRgb*>(dimmed.constScanLine(y)) + pixels.left();
                const auto differs = std::mismatch(a, a + pixels.width(), b);
                ASSERT_EQ(differs.first, a + pixels.width())
                    << "step " << step << " at " << pixels.left() + (differs.first - a) << "," << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PixelRatios, OverlayDrawing, ::testing::Values(1.0, 2.0));

} // namespace
