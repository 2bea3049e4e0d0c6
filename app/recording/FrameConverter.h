#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

struct VideoFrame;

/// The three planes of a YUV 4:2:0 picture, as the encoder wants it.
struct YuvPlanes {
    uint8_t* data[3] = {};
    int stride[3] = {};
    int width = 0;
    int height = 0;
};

// Turns grabbed BGRX frames into YUV 4:2:0 (BT.601 matrix, limited range) with the SIMD code of
// libyuv. A large picture is converted in two bands at once: the upper one on the calling thread,
// the lower one on a helper thread of the converter's own. A frame of another size than the
// picture (a window that was resized) is scaled to fit it first.
//
// Threads: convert() is called from one thread at a time (the recorder's encoding thread). The
// helper thread only runs the band it was handed, under mutex_, and waits otherwise.
class FrameConverter {
public:
    FrameConverter();
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    void convert(const VideoFrame& frame, const YuvPlanes& picture);

private:
    void helperLoop();
    // Runs band on the helper thread while the caller runs its own part, and waits for both.
    void runBesides(const std::function<void()>& band, const std::function<void()>& own);

    std::vector<uint8_t> scaled_; // the frame scaled to the picture's size (calling thread only)

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> job_; // guarded by mutex_; empty when the helper has nothing to do
    bool jobDone_ = false;      // guarded by mutex_
    // Written under mutex_, read under it too; atomic so that a stop coming from a thread whose
    // unlocks ThreadSanitizer misses (one that started a child process through QProcess: see
    // tests/support/TsanProcessStart.cpp) is still seen in order.
    std::atomic<bool> quitting_{false};
    std::thread helper_;
};
