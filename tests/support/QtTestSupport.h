#pragma once

#include <functional>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

// Runs the event loop until condition() holds or timeoutMs passes; returns the
// condition's last answer. Tests wait on events, never on fixed sleeps.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// Runs the event loop for a while (to show that something does NOT happen).
inline void spinEventLoop(int milliseconds) {
    waitUntil([] { return false; }, milliseconds);
}
