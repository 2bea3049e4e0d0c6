#pragma once

#include <cstdint>
#include <vector>

// What the capture windows need of the X server beyond what the toolkit offers. Every call
// goes through the toolkit's own connection, so it is ordered after the requests the toolkit
// made for our windows (map, unmap, focus). Without an X11 display each call does nothing.
// Main thread only.
namespace CaptureWindowSystem {

// Whether a compositing manager runs on the default screen (then translucent windows blend).
bool compositingManagerRunning();

// Returns once the X server has taken the given windows off the screen (unmapped them), or
// after timeoutMs at the latest; true when none of them is viewable any more. Hiding a window
// in the toolkit only queues the request: a capture taken right after it might still show it.
bool waitUntilGone(const std::vector<std::uint32_t>& windows, int timeoutMs = 200);

// The window that has the keyboard focus now; 0 when none does or the focus is on the root
// window (the pointer decides).
std::uint32_t focusedWindow();

// Puts the keyboard focus on one of our windows now. The toolkit's own request carries the time
// of the last event it saw, which the server ignores when the focus changed since (the key that
// opened the session was taken by the shortcut's filter and never told the toolkit its time).
void focus(std::uint32_t window);

// Gives the focus back to a window remembered before the overlays took it, if it is still
// there and viewable. Errors (a window gone meanwhile) are swallowed.
void restoreFocus(std::uint32_t window);

} // namespace CaptureWindowSystem
