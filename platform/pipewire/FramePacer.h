#pragma once

#include <cstdint>

// When a recording may take its next frame: at most one in each slot of `interval` (slots counted
// from the first frame, so a picture that changes faster still gives one frame a slot, not one in
// every other change), and never two within half a slot. The same rule as the X11 source's grabs.
// Times are nanoseconds on one clock. One thread.
class FramePacer {
public:
    explicit FramePacer(int64_t intervalNs) : interval_(intervalNs) {}

    /// Whether a frame may be taken at `now`; when it may, the slot is used up.
    bool admit(int64_t now);
    /// The earliest time the next frame may be taken (any time before the first).
    int64_t nextAt() const noexcept { return next_; }

private:
    int64_t interval_;
    bool started_ = false;
    int64_t next_ = 0;
};
