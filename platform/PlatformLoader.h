#pragma once

#include <memory>
#include <string>

#include <QString>

#include "platform/PlatformBackend.h"

// Chooses the desktop backend, in two steps around the creation of the application object.
//
// The choice: the environment variable GLIMMERFRAME_PLATFORM ("x11", "portal" or "null") forces
// one (tests, and a way to run without touching the desktop); otherwise the toolkit's platform
// decides: "xcb" is X11, "wayland" the desktop portal (platform/portal), anything else gets the
// null backend, which says what is not available. In a Wayland session the toolkit is told to
// run on Wayland (chooseToolkitPlatform); should it still run on X11 (XWayland), the X11 backend
// serves and sessionProblem() says what is missing.
//
// Main thread.
namespace PlatformLoader {

// Whether this is a Wayland session: WAYLAND_DISPLAY or XDG_SESSION_TYPE=wayland.
bool waylandSession();

// Before the application object exists: in a Wayland session, and unless the user chose a
// toolkit platform (QT_QPA_PLATFORM) or GLIMMERFRAME_PLATFORM=x11, makes the toolkit run on
// Wayland, falling back to X11 where its Wayland plugin is missing.
void chooseToolkitPlatform();

// After the application object exists: why captures would be incomplete in this session, in
// one sentence (the toolkit on XWayland inside a Wayland session); empty when nothing is.
QString sessionProblem();

// Before the application object exists: what is wrong with the display that the chosen backend
// needs, in one line (the toolkit would abort with several lines of advice); empty when nothing
// is, or when the toolkit is told to run on a platform without a display server.
std::string displayProblem();

// After the application object exists: the backend for this run. Logs the null backend's
// choice and reason.
std::unique_ptr<PlatformBackend> create();

} // namespace PlatformLoader
