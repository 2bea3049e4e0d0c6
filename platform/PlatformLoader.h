#pragma once

#include <memory>
#include <string>

#include "platform/PlatformBackend.h"

// Chooses the desktop backend, in two steps around the creation of the application object.
//
// The choice: the environment variable GLIMMERFRAME_PLATFORM ("x11" or "null") forces one (tests,
// and a way to run without touching the desktop); otherwise the toolkit's platform decides:
// "xcb" is X11, anything else gets the null backend, which says what is not available. A
// portal (Wayland) backend would be chosen here for "wayland".
//
// Main thread.
namespace PlatformLoader {

// Before the application object exists: what is wrong with the display that the chosen backend
// needs, in one line (the toolkit would abort with several lines of advice); empty when nothing
// is, or when the toolkit is told to run on a platform without a display server.
std::string displayProblem();

// After the application object exists: the backend for this run. Logs the null backend's
// choice and reason.
std::unique_ptr<PlatformBackend> create();

} // namespace PlatformLoader
