#pragma once

#include <deque>
#include <functional>

#include <QObject>

// Requests from a later start of the program (files to open, a capture, the
// toolbar, a re-open) wait here while a capture is in progress, so that no
// window opens under the frozen overlays and the overlays keep the keyboard.
// One instance, made by the composition root; main thread only.
class HeldRequests : public QObject {
    Q_OBJECT
public:
    // busy says whether a capture is in progress now.
    explicit HeldRequests(std::function<bool()> busy, QObject* parent = nullptr);

    // Runs request now when nothing is in progress and nothing waits, or else
    // later, after those that arrived before it.
    void run(std::function<void()> request);

    // A capture is over: runs what waits, in order of arrival, until one of
    // them starts another capture (the rest then wait for that one).
    void release();

private:
    std::function<bool()> busy_;
    std::deque<std::function<void()>> waiting_;
};
