#pragma once

#include <atomic>

// Gives up a wait from another thread: a thread that waits for the desktop's answer in an event
// loop of its own (a screen cast session being opened while the user is asked what to share)
// watches wakeDescriptor(), and cancel() on any other thread sets the flag and makes that
// descriptor readable, which wakes the loop. Once cancelled it stays so: every later wait on it
// ends at once.
//
// Threads: cancel() and cancelled() on any thread, never blocking; the flag is set before the
// descriptor turns readable, so a thread woken by it sees cancelled().
class WaitCanceller {
public:
    WaitCanceller();
    ~WaitCanceller();
    WaitCanceller(const WaitCanceller&) = delete;
    WaitCanceller& operator=(const WaitCanceller&) = delete;

    void cancel() noexcept;
    bool cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

    /// Readable once cancelled (an eventfd; -1 where none could be made, and then only the flag
    /// tells). Owned here: never read from or closed by the waiting thread.
    int wakeDescriptor() const noexcept { return descriptor_; }

private:
    std::atomic<bool> cancelled_{false};
    int descriptor_ = -1;
};
