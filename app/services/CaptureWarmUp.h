#pragma once

#include <thread>

#include <QTimer>

class ScreenCaptureService;

// Pays, shortly after start and off the shortcut's path, what the first
// capture would otherwise pay: the buffers shared with the display server
// (made and paged in; about 0.1 s for a 1080p screen) and the PNG encoder's
// first run. The work runs once, on a thread of its own, the given delay
// after start.
//
// Threads: constructed, started and destroyed on the main thread; the
// destructor waits for a warm-up still running.
class CaptureWarmUp {
public:
    explicit CaptureWarmUp(ScreenCaptureService& service);
    ~CaptureWarmUp();
    CaptureWarmUp(const CaptureWarmUp&) = delete;
    CaptureWarmUp& operator=(const CaptureWarmUp&) = delete;

    void start(int delayMs);

    // The work itself, on the calling thread (the worker's; tests call it directly).
    static void run(ScreenCaptureService& service);

private:
    ScreenCaptureService& service_;
    QTimer timer_;
    std::thread worker_;
};
