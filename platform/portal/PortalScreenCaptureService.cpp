/*
 * Screen capture through the desktop portal: displays are listed from the toolkit's screens,
 * stills come only through the asynchronous PortalScreenshot path, and recordings through a
 * PortalFrameSource given the primary screen's top-left and the restore-token store. Synchronous
 * captures and every window capture report notAvailable. displays() records the primary origin
 * under layoutMutex_ and makeFrameSource() reads it under the same lock, so a frame source uses
 * the origin of the latest listing.
 */
#include "platform/portal/PortalScreenCaptureService.h"

#include <QGuiApplication>
#include <QScreen>

#include "platform/DisplayCoordinates.h"
#include "platform/portal/PortalScreenshot.h"
#include "platform/screencast/PortalFrameSource.h"
#include "platform/screencast/RestoreTokenStore.h"

namespace {

ScreenCaptureError notAvailable(const QString& why) { return {ScreenCaptureError::notAvailable, why}; }

} // namespace

PortalScreenCaptureService::PortalScreenCaptureService(const QDBusConnection& bus) : bus_(bus) {}

PortalScreenCaptureService::~PortalScreenCaptureService() = default;

QString PortalScreenCaptureService::noWindowsReason() {
    return QStringLiteral("Capturing a single window is not available on this desktop: its portal lists no "
                          "windows to other programs. Select the window's area instead.");
}

Expected<std::vector<CaptureDisplay>, ScreenCaptureError> PortalScreenCaptureService::displays() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* primary = QGuiApplication::primaryScreen();
    // Without any screen or a primary one there is no origin to measure from, so the listing fails
    // as a connection failure.
    if (screens.isEmpty() || !primary)
        return makeUnexpected(
            ScreenCaptureError{ScreenCaptureError::connectionFailed, QStringLiteral("The desktop lists no monitor.")});
    // Every display frame is converted relative to the primary screen's top-left.
    const QPointF origin = primary->geometry().topLeft();
    {
        std::lock_guard lock(layoutMutex_);
        primaryTopLeft_ = origin;
    }
    std::vector<CaptureDisplay> displays;
    // The primary display first; the numbers follow the toolkit's order, so they stay the same
    // for as long as the screens do.
    for (qsizetype i = 0; i < screens.size(); ++i) {
        QScreen* screen = screens[i];
        CaptureDisplay display;
        // Numbers are the toolkit index plus one: with screens [A, B] and B primary, the result is
        // [B as 2, A as 1], the primary moved to the front but keeping its number.
        display.displayID = static_cast<uint32_t>(i + 1);
        display.frame = DisplayCoordinates::displayGlobalFromQt(QRectF(screen->geometry()), origin);
        display.pointPixelScale = screen->devicePixelRatio();
        display.name = screen->name();
        if (screen == primary)
            displays.insert(displays.begin(), display);
        else
            displays.push_back(display);
    }
    return displays;
}

Expected<ShareableContent, ScreenCaptureError> PortalScreenCaptureService::shareableContent() {
    auto listed = displays();
    if (!listed) return makeUnexpected(listed.error());
    // No windows are listed, matching captureWindow's refusal.
    return ShareableContent{std::move(listed).value(), {}};
}

Expected<QImage, ScreenCaptureError> PortalScreenCaptureService::captureDisplay(const CaptureDisplay&) {
    return makeUnexpected(
        notAvailable(QStringLiteral("This desktop hands out the screen only on request, after asking the user.")));
}

Expected<WindowImage, ScreenCaptureError> PortalScreenCaptureService::captureWindow(const CaptureWindow&) {
    return makeUnexpected(notAvailable(noWindowsReason()));
}

void PortalScreenCaptureService::requestDisplayImages(const std::vector<CaptureDisplay>& wanted,
                                                      CaptureCallback<std::vector<QImage>> done) {
    // A function that lists the displays afresh is handed over instead of a fixed list, together
    // with the member context_ that owns the asynchronous work.
    PortalScreenshot::takePieces(
        bus_, &context_, wanted, [this] { return displays(); }, std::move(done));
}

void PortalScreenCaptureService::requestWindowImage(const CaptureWindow&, QObject* context,
                                                    CaptureCallback<WindowImage> done) {
    // The refusal is posted to context on a later turn, so done never runs inside this call, as
    // with the other asynchronous requests.
    QMetaObject::invokeMethod(
        context,
        [done = std::move(done)] { done(CaptureResult<WindowImage>::failed(notAvailable(noWindowsReason()))); },
        Qt::QueuedConnection);
}

Expected<std::unique_ptr<FrameSource>, ScreenCaptureError>
PortalScreenCaptureService::makeFrameSource(const RecordingTarget& target) {
    QPointF primaryTopLeft;
    {
        std::lock_guard lock(layoutMutex_);
        primaryTopLeft = primaryTopLeft_;
    }
    // The origin is copied out under the lock, so building the frame source does not hold
    // layoutMutex_.
    return std::unique_ptr<FrameSource>(std::make_unique<PortalFrameSource>(target, primaryTopLeft, tokens_));
}

void PortalScreenCaptureService::useRestoreTokenStore(std::shared_ptr<RestoreTokenStore> store) {
    tokens_ = std::move(store);
}
