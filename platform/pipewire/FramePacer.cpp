/*
 * Admits at most one frame per interval slot, with slots counted from the first frame.
 */
#include "platform/pipewire/FramePacer.h"

#include <algorithm>

bool FramePacer::admit(int64_t now) {
    if (!started_) {
        started_ = true;
        next_ = now;
    }
    if (now < next_) return false;
    // Now 29, next 0, interval 10: the slot end is 30 but the half-slot floor gives 34.
    next_ = std::max(next_ + interval_ * ((now - next_) / interval_ + 1), now + interval_ / 2);
    return true;
}
