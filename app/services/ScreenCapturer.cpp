#include "app/services/ScreenCapturer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include <QPainter>
#include <QTransform>

#include "platform/x11/X11ScreenCaptureService.h"

namespace {

/// Stands in when no display server could be reached: every operation fails with that error.
class UnavailableService final : public ScreenCaptureService {
public:
    explicit UnavailableService(ScreenCaptureError error) : error_(std::move(error)) {}
    Expected<ShareableContent, ScreenCaptureError> shareableContent() override { return makeUnexpected(error_); }
    Expected<std::vector<CaptureDisplay>, ScreenCaptureError> displays() override { return makeUnexpected(error_); }
    Expected<QImage, ScreenCaptureError> captureDisplay(const CaptureDisplay&) override {
        return makeUnexpected(error_);
    }
    Expected<WindowImage, ScreenCaptureError> captureWindow(const CaptureWindow&) override {
        return makeUnexpected(error_);
    }

private:
    ScreenCaptureError error_;
};

std::mutex serviceMutex;
std::shared_ptr<ScreenCaptureService> currentService;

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
    if (size.width <= 0 || size.height <= 0 || image.size() == QSize(size.width, size.height)) return image;
    return image.scaled(size.width, size.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

Expected<QImage, CaptureError> captureDisplayImageWith(ScreenCaptureService& service, const CaptureDisplay& display,
                                                       Size pointSize) {
    auto image = service.captureDisplay(display);
    if (!image) return makeUnexpected(CaptureError(std::move(image).error()));
    QImage result =
        atSize(std::move(image).value(), ScreenCapturer::pixelSize(pointSize, display.pointPixelScale, false));
    if (result.format() != QImage::Format_RGB32) result = result.convertToFormat(QImage::Format_RGB32);
    return result;
}

} // namespace

namespace ScreenCapturer {

std::shared_ptr<ScreenCaptureService> service() {
    std::lock_guard lock(serviceMutex);
    if (!currentService) {
        auto created = X11ScreenCaptureService::create();
        if (created) {
            currentService = std::shared_ptr<ScreenCaptureService>(std::move(created).value());
        } else {
            currentService = std::make_shared<UnavailableService>(std::move(created).error());
        }
    }
    return currentService;
}

void setService(std::shared_ptr<ScreenCaptureService> replacement) {
    std::lock_guard lock(serviceMutex);
    currentService = std::move(replacement);
}

Expected<ShareableContent, CaptureError> shareableContent() {
    auto content = service()->shareableContent();
    if (!content) return makeUnexpected(CaptureError(std::move(content).error()));
    return std::move(content).value();
}

Expected<std::vector<DisplaySnapshot>, CaptureError> snapshotAllDisplays(const ShareableContent& content,
                                                                         const std::vector<Screen>& screens) {
    // Pair screens with displays by display number, in the screens' order.
    std::vector<std::pair<const Screen*, const CaptureDisplay*>> pairs;
    for (const Screen& screen : screens) {
        if (!screen.displayID) continue;
        for (const CaptureDisplay& display : content.displays) {
            if (display.displayID == *screen.displayID) {
                pairs.emplace_back(&screen, &display);
                break;
            }
        }
    }
    if (pairs.empty()) return makeUnexpected(CaptureError::noDisplays());

    // One task per display, all at once. The first failure (in time) wins; the tasks that have
    // not begun yet then do not grab at all.
    const std::shared_ptr<ScreenCaptureService> capturer = service();
    std::mutex failureMutex;
    std::optional<CaptureError> firstFailure;
    std::atomic<bool> cancelled = false;
    std::vector<std::future<std::optional<QImage>>> tasks;
    tasks.reserve(pairs.size());
    for (const auto& [screen, display] : pairs) {
        tasks.push_back(
            std::async(std::launch::async, [&, screen = screen, display = display]() -> std::optional<QImage> {
                if (cancelled) return std::nullopt;
                auto image =
                    captureDisplayImageWith(*capturer, *display, Size{screen->frame.width, screen->frame.height});
                if (image) return std::move(image).value();
                std::lock_guard lock(failureMutex);
                if (!firstFailure) firstFailure = std::move(image).error();
                cancelled = true;
                return std::nullopt;
            }));
    }
    std::vector<std::optional<QImage>> images;
    for (auto& task : tasks) images.push_back(task.get());
    if (firstFailure) return makeUnexpected(std::move(*firstFailure));

    std::vector<DisplaySnapshot> snapshots;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (images[i]) snapshots.push_back({*pairs[i].first, *pairs[i].second, std::move(*images[i])});
    }
    return snapshots;
}

Expected<std::vector<DisplaySnapshot>, CaptureError> snapshotAllDisplays(const ShareableContent& content) {
    return snapshotAllDisplays(content, Screen::screens());
}

std::vector<PickableWindow> pickableWindows(const ShareableContent& content, const std::vector<Screen>& screens) {
    const std::optional<Screen> primary = Screen::primary(screens);
    if (!primary) return {};
    const double primaryHeight = primary->frame.height;

    std::unordered_map<uint32_t, const CaptureWindow*> byID;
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
        if (window.opacity && !(*window.opacity > minimumOpacity)) continue;
        pickable.push_back({window, CaptureGeometry::appKitRect(window.frame, primaryHeight)});
    }
    return pickable;
}

std::vector<PickableWindow> pickableWindows(const ShareableContent& content) {
    return pickableWindows(content, Screen::screens());
}

Expected<QImage, CaptureError> captureDisplayImage(const CaptureDisplay& display, Size pointSize) {
    return captureDisplayImageWith(*service(), display, pointSize);
}

Expected<CapturedWindow, CaptureError> captureWindow(const CaptureWindow& window) {
    auto captured = service()->captureWindow(window);
    if (!captured) return makeUnexpected(CaptureError(std::move(captured).error()));
    const double scale = captured->pointPixelScale;
    const Rect content = captured->contentRect.standardized();
    QImage image = atSize(std::move(captured->image), pixelSize(Size{content.width, content.height}, scale, true));
    return CapturedWindow{std::move(image), scale};
}

std::optional<QImage> freeform(const DisplaySnapshot& snapshot, const QPainterPath& path, Size viewSize) {
    const QImage& image = snapshot.image;
    if (image.isNull() || path.isEmpty() || !(viewSize.width > 0) || !(viewSize.height > 0)) return std::nullopt;
    const double w = image.width();
    const double h = image.height();

    // Overlay view space has y up; image rows run down. Scale, then flip about the image height.
    const QTransform toImage(w / viewSize.width, 0, 0, -h / viewSize.height, 0, h);
    QPainterPath lasso = toImage.map(path);
    lasso.setFillRule(Qt::WindingFill);

    const QRectF bounds = lasso.boundingRect();
    if (!(bounds.width() > 0) || !(bounds.height() > 0)) return std::nullopt;
    const Rect area =
        Rect{bounds.x(), bounds.y(), bounds.width(), bounds.height()}.integral().intersection(Rect{0, 0, w, h});
    if (!(area.width >= 1) || !(area.height >= 1)) return std::nullopt;

    QImage cutOut(static_cast<int>(area.width), static_cast<int>(area.height), QImage::Format_ARGB32_Premultiplied);
    if (cutOut.isNull()) return std::nullopt;
    cutOut.fill(Qt::transparent);
    QPainter painter(&cutOut);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.translate(-area.x, -area.y);
    painter.fillPath(lasso, QBrush(image));
    painter.end();
    return cutOut;
}

PixelSize pixelSize(Size points, double scale, bool atLeastOne) noexcept {
    return {roundedSide(points.width, scale, atLeastOne), roundedSide(points.height, scale, atLeastOne)};
}

} // namespace ScreenCapturer
