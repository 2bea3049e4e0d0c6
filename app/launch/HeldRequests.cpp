/*
 * Queues requests and runs them in arrival order whenever busy_ reports no capture in progress.
 */
#include "app/launch/HeldRequests.h"

#include <utility>

HeldRequests::HeldRequests(std::function<bool()> busy, QObject* parent) : QObject(parent), busy_(std::move(busy)) {}

void HeldRequests::run(std::function<void()> request) {
    waiting_.push_back(std::move(request));
    release();
}

void HeldRequests::release() {
    while (!waiting_.empty() && !busy_()) {
        // Popped before it runs, so a nested release cannot run it again.
        const std::function<void()> next = std::move(waiting_.front());
        waiting_.pop_front();
        next();
    }
}
