/*
 * Turns the capture service's raw answers into the images the capture flow keeps. Display pictures
 * are resized to the screen's point size times the display's pixel scale and converted to RGB32,
 * and window pictures are sized to their content rect. It also lists the windows the user can pick
 * and cuts lasso shapes out of snapshots. requestSnapshots pairs screens with displays, asks the
 * service for all those images in one request, and matches the answers back by position.
 * snapshotAllDisplays wraps it for services that answer before returning, and the synchronous and
 * callback forms share the same private helpers, so sizes come out the same either way.
 */
#include "app/services/ScreenCapturer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include <QPainter>
#include <QTransform>

namespace {

int roundedSide(double points, double scale, bool atLeastOne) {
    const double pixels = std::round(points * scale); // halves away from zero
    int side = 0;
    if (std::isfinite(pixels)) {
        side = static_cast<int>(std::clamp(pixels, 0.0, double(std::numeric_limits<int>::max())));
    }
    return atLeastOne ? std::max(side, 1) : side;
}

/// The image at exactly the wanted size: the native picture unless the two differ (a display
/// whose points do not map to whole pixels).
QImage atSize(QImage image, PixelSize size) {
    // A zero or negative side means no target size could be worked out, so the native picture is
    // kept rather than scaled to nothing; an equal size skips the smooth scale.
    if (size.width <= 0 || size.height <= 0 || image.size() == QSize(size.width, size.height)) return image;
    return image.scaled(size.width, size.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

/// A display's picture as the flow keeps it: RGB32 at round(pointSize x its pixel scale) pixels.
QImage displayImageAt(QImage image, const CaptureDisplay& display, Size pointSize) {
    // atLeastOne is false here, so a degenerate frame yields a zero side and atSize leaves the
    // native image untouched. Example: a 1512 x 982 point screen at scale 2 asks for 3024 x 1964
    // pixels.
    QImage result = atSize(std::move(image), ScreenCapturer::pixelSize(pointSize, display.pointPixelScale, false));
    if (result.format() != QImage::Format_RGB32) result = result.convertToFormat(QImage::Format_RGB32);
    return result;
}

// Window images take their target size from the content rect, not the frame, with at least one
// pixel per side, so a zero-sized rect still gets a target of at least 1 x 1.
CapturedWindow capturedWindow(WindowImage captured) {
    const double scale = captured.pointPixelScale;
    const Rect content = captured.contentRect.standardized();
    QImage image =
        atSize(std::move(captured.image), ScreenCapturer::pixelSize(Size{content.width, content.height}, scale, true));
    return CapturedWindow{std::move(image), scale};
}

} // namespace

namespace ScreenCapturer {

Expected<ShareableContent, CaptureError> shareableContent(ScreenCaptureService& service) {
    auto content = service.shareableContent();
    if (!content) return makeUnexpected(CaptureError(std::move(content).error()));
    return std::move(content).value();
}

void requestSnapshots(ScreenCaptureService& service, const ShareableContent& content,
                      const std::vector<Screen>& screens,
                      CaptureCallback<std::vector<DisplaySnapshot>, CaptureError> done) {
    using Result = CaptureResult<std::vector<DisplaySnapshot>, CaptureError>;
    // Pair screens with displays by display number, in the screens' order.
    std::vector<std::pair<Screen, CaptureDisplay>> pairs;
    // A screen without a display ID, or whose ID no listed display carries, gets no snapshot; only
    // the first display with a matching ID is used.
    for (const Screen& screen : screens) {
        if (!screen.displayID) continue;
        for (const CaptureDisplay& display : content.displays) {
            if (display.displayID == *screen.displayID) {
                pairs.emplace_back(screen, display);
                break;
            }
        }
    }
    // Here done runs synchronously, before any request reaches the service.
    if (pairs.empty()) return done(Result::failed(CaptureError::noDisplays()));

    std::vector<CaptureDisplay> displays;
    displays.reserve(pairs.size());
    for (const auto& pair : pairs) displays.push_back(pair.second);
    // The pairs move into the callback because the answer may arrive after this returns; the
    // display list sent follows the pairs' order, which is how images are matched back to screens.
    service.requestDisplayImages(displays, [pairs = std::move(pairs),
                                            done = std::move(done)](CaptureResult<std::vector<QImage>> images) {
        // Cancelled is checked before isTaken, so a declined request reports cancelled rather than
        // a failure.
        if (images.state() == CaptureState::cancelled) return done(Result::cancelled());
        if (!images.isTaken()) return done(Result::failed(images.error()));
        std::vector<QImage>& taken = images.value();
        // Images are matched by index, so any count other than one per requested display fails the
        // whole snapshot instead of giving a partial list.
        if (taken.size() != pairs.size()) {
            return done(Result::failed(ScreenCaptureError{
                ScreenCaptureError::grabFailed, QStringLiteral("The desktop returned pictures of other displays.")}));
        }
        std::vector<DisplaySnapshot> snapshots;
        snapshots.reserve(pairs.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const auto& [screen, display] = pairs[i];
            // Each image is sized from its screen's frame in points and its display's pixel scale.
            snapshots.push_back(
                {screen, display,
                 displayImageAt(std::move(taken[i]), display, Size{screen.frame.width, screen.frame.height})});
        }
        done(Result::taken(std::move(snapshots)));
    });
}

Expected<std::vector<DisplaySnapshot>, CaptureError> snapshotAllDisplays(ScreenCaptureService& service,
                                                                         const ShareableContent& content,
                                                                         const std::vector<Screen>& screens) {
    // Kept alive by the callback too: a service that asks the user answers after this returns.
    using Result = CaptureResult<std::vector<DisplaySnapshot>, CaptureError>;
    auto answer = std::make_shared<std::optional<Result>>();
    requestSnapshots(service, content, screens, [answer](Result result) { *answer = std::move(result); });
    // Still empty after requestSnapshots returns means the service will answer later; a later
    // answer and a user's cancel both report notAvailable, since neither yields pictures now.
    if (!*answer || (*answer)->state() == CaptureState::cancelled) {
        return makeUnexpected(CaptureError(ScreenCaptureError{
            ScreenCaptureError::notAvailable, QStringLiteral("This desktop does not capture the screen silently.")}));
    }
    if (!(*answer)->isTaken()) return makeUnexpected((*answer)->error());
    return std::move(**answer).value();
}

Expected<std::vector<DisplaySnapshot>, CaptureError> snapshotAllDisplays(ScreenCaptureService& service,
                                                                         const ShareableContent& content) {
    return snapshotAllDisplays(service, content, Screen::screens());
}

// Window frames are flipped into AppKit space using the primary screen's height, so without a
// primary screen no window is pickable.
std::vector<PickableWindow> pickableWindows(const ShareableContent& content, const std::vector<Screen>& screens) {
    const std::optional<Screen> primary = Screen::primary(screens);
    if (!primary) return {};
    const double primaryHeight = primary->frame.height;

    std::unordered_map<uint32_t, const CaptureWindow*> byID;
    // For a repeated window ID the map keeps the last listed entry, while the loop below places it
    // at its first position; each ID yields at most one pickable window.
    for (const CaptureWindow& window : content.windows) byID[window.windowID] = &window;

    constexpr double minimumSide = 20;
    constexpr double minimumOpacity = 0.01;
    std::vector<PickableWindow> pickable;
    std::unordered_set<uint32_t> seen;
    for (const CaptureWindow& listed : content.windows) {
        if (!seen.insert(listed.windowID).second) continue;
        const CaptureWindow& window = *byID[listed.windowID];
        if (window.layer != WindowLayer::normal) continue;
        if (window.frame.width < minimumSide || window.frame.height < minimumSide) continue;
        // A window with no reported opacity passes; a reported one must exceed 0.01, and a NaN
        // opacity fails the comparison and drops the window.
        if (window.opacity && !(*window.opacity > minimumOpacity)) continue;
        pickable.push_back({window, CaptureGeometry::appKitRect(window.frame, primaryHeight)});
    }
    return pickable;
}

std::vector<PickableWindow> pickableWindows(const ShareableContent& content) {
    return pickableWindows(content, Screen::screens());
}

Expected<QImage, CaptureError> captureDisplayImage(ScreenCaptureService& service, const CaptureDisplay& display,
                                                   Size pointSize) {
    auto image = service.captureDisplay(display);
    if (!image) return makeUnexpected(CaptureError(std::move(image).error()));
    return displayImageAt(std::move(image).value(), display, pointSize);
}

Expected<CapturedWindow, CaptureError> captureWindow(ScreenCaptureService& service, const CaptureWindow& window) {
    auto captured = service.captureWindow(window);
    if (!captured) return makeUnexpected(CaptureError(std::move(captured).error()));
    return capturedWindow(std::move(captured).value());
}

void requestWindow(ScreenCaptureService& service, const CaptureWindow& window, QObject* context,
                   CaptureCallback<CapturedWindow, CaptureError> done) {
    using Result = CaptureResult<CapturedWindow, CaptureError>;
    // Taken is tested first, then cancelled; anything else is passed on as a failure with the
    // service's error.
    service.requestWindowImage(window, context, [done = std::move(done)](CaptureResult<WindowImage> result) {
        if (result.isTaken()) return done(Result::taken(capturedWindow(std::move(result).value())));
        if (result.state() == CaptureState::cancelled) return done(Result::cancelled());
        done(Result::failed(result.error()));
    });
}

std::optional<QImage> freeform(const DisplaySnapshot& snapshot, const QPainterPath& path, Size viewSize) {
    const QImage& image = snapshot.image;
    // A null snapshot image, an empty path, or a zero, negative or NaN view side gives nothing.
    if (image.isNull() || path.isEmpty() || !(viewSize.width > 0) || !(viewSize.height > 0)) return std::nullopt;
    const double w = image.width();
    const double h = image.height();

    // Overlay view space has y up; image rows run down. Scale, then flip about the image height.
    const QTransform toImage(w / viewSize.width, 0, 0, -h / viewSize.height, 0, h);
    QPainterPath lasso = toImage.map(path);
    // With non-zero winding, regions the lasso circles twice stay filled instead of becoming holes
    // as they would under the odd-even rule.
    lasso.setFillRule(Qt::WindingFill);

    const QRectF bounds = lasso.boundingRect();
    if (!(bounds.width() > 0) || !(bounds.height() > 0)) return std::nullopt;
    // The bounds are made integral and clipped to the image, so a lasso partly outside the image
    // only cuts out the part that lies on it.
    const Rect area =
        Rect{bounds.x(), bounds.y(), bounds.width(), bounds.height()}.integral().intersection(Rect{0, 0, w, h});
    if (!(area.width >= 1) || !(area.height >= 1)) return std::nullopt;

    QImage cutOut(static_cast<int>(area.width), static_cast<int>(area.height), QImage::Format_ARGB32_Premultiplied);
    if (cutOut.isNull()) return std::nullopt;
    cutOut.fill(Qt::transparent);
    QPainter painter(&cutOut);
    painter.setRenderHint(QPainter::Antialiasing);
    // The brush is drawn at 1:1, so smooth sampling is off and only the path's edges are
    // antialiased.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The translation moves both the path and the image brush, so image pixel (area.x, area.y)
    // lands at the cut-out's origin; pixels outside the path stay transparent.
    painter.translate(-area.x, -area.y);
    painter.fillPath(lasso, QBrush(image));
    painter.end();
    return cutOut;
}

PixelSize pixelSize(Size points, double scale, bool atLeastOne) noexcept {
    return {roundedSide(points.width, scale, atLeastOne), roundedSide(points.height, scale, atLeastOne)};
}

} // namespace ScreenCapturer
