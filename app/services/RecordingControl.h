#pragma once

// What the capture side asks of a recording: whether one is under way (counting down to its
// start, starting, running or being finished) and what the shortcut does to it. The capture
// coordinator holds one and opens no capture while it is busy; every request that would open a
// capture (the shortcut, the tray's commands, a later start of the program) goes to it instead.
// Main thread only.
class RecordingControl {
public:
    virtual ~RecordingControl() = default;

    virtual bool busy() const = 0;

    // The shortcut (or a request standing for it) while busy: a countdown is cancelled, a
    // starting or running recording stopped; while it is being finished, nothing happens.
    virtual void hotkeyPressed() = 0;
};
