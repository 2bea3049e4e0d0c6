/*
 * Builds the X11 platform backend around a screen capture service, and reports what keeps the
 * display or capture from working. If the capture service cannot connect, a
 * NullScreenCaptureService carrying the same error takes its place. The error's description is
 * kept so that unavailable() can report it.
 */
#include "platform/x11/X11PlatformBackend.h"

#include <cstdlib>

#include <xcb/xcb.h>

#include "platform/null/NullScreenCaptureService.h"
#include "platform/x11/X11ScreenCaptureService.h"

X11PlatformBackend::X11PlatformBackend(const char* displayName) {
    auto created = X11ScreenCaptureService::create(X11ScreenCaptureService::Options{}, displayName);
    if (created) {
        capture_ = std::move(created).value();
    } else {
        ScreenCaptureError error = std::move(created).error();
        // Read before the error is moved into the null service on the next line.
        captureProblem_ = error.description;
        capture_ = std::make_unique<NullScreenCaptureService>(std::move(error));
    }
}

X11PlatformBackend::~X11PlatformBackend() = default;

std::string X11PlatformBackend::probeDisplay() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return "no display to run on (DISPLAY is not set)";
    // xcb_connect returns a connection object even on failure, so the error is checked on it and
    // it is disconnected in both cases. A nullptr name uses $DISPLAY, which was checked above.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed) return std::string("cannot open display ") + display;
    return {};
}

// Probes again on every call instead of reusing the connection state.
std::string X11PlatformBackend::displayProblem() const { return probeDisplay(); }

QStringList X11PlatformBackend::unavailable() const {
    // An empty captureProblem_ means the real capture service was created.
    if (captureProblem_.isEmpty()) return {};
    return {QStringLiteral("Screen capture is not available: %1").arg(captureProblem_)};
}
