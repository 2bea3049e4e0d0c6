#pragma once

class QWidget;

// Counts the program's own ordinary windows (settings, editors, result windows).
// Elsewhere the count switches between a tray-only and a regular application;
// X11 has no such switch, so the policy change is a hook that does nothing.
// Main thread only.
namespace AppActivation {

int openWindows();

// True while the program counts as a regular application (a window is open).
bool isRegular();

// Counts the window and brings it to the front.
void windowOpened(QWidget* window = nullptr);

// Uncounts a window (never below 0). When none is left, the switch back to
// tray-only happens on a later turn of the event loop, and only if no window
// opened in between.
void windowClosed();

} // namespace AppActivation
