#include "platform/x11/X11FrameSource.h"

#include <algorithm>
#include <chrono>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/x11/X11FrameCapture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto frameInterval = std::chrono::nanoseconds(1'000'000'000 / FrameSource::maxFramesPerSecond);
constexpr auto pointerInterval = frameInterval;
// RandR tells of most monitor changes; a look now and then catches the ones it does not.
constexpr auto monitorInterval = std::chrono::seconds(1);

} // namespace

X11FrameSource::X11FrameSource(RecordingTarget target, Options options, std::string displayName)
    : target_(std::move(target)), options_(options), displayName_(std::move(displayName)) {}

X11FrameSource::~X11FrameSource() { stop(); }

Expected<bool, ScreenCaptureError> X11FrameSource::start(FrameHandler onFrame, EndHandler onEnded) {
    if (thread_.joinable() || capture_) {
        return makeUnexpected(
            ScreenCaptureError{ScreenCaptureError::grabFailed, QStringLiteral("The recording has already started.")});
    }
    auto capture = X11FrameCapture::open(target_, {options_.useSharedMemory, options_.useComposite},
                                         displayName_.empty() ? nullptr : displayName_.c_str());
    if (!capture) return makeUnexpected(std::move(capture).error());
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        return makeUnexpected(ScreenCaptureError{ScreenCaptureError::grabFailed,
                                                 QStringLiteral("The recording thread can't be set up.")});
    }
    capture_ = std::move(capture).value();
    sharedMemory_ = capture_->usesSharedMemory();
    stopping_ = false;
    thread_ = std::thread(&X11FrameSource::run, this, std::move(onFrame), std::move(onEnded));
    return true;
}

void X11FrameSource::stop() {
    stopping_ = true;
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) return; // from a handler: the loop ends after it
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof one);
    thread_.join();
    capture_.reset(); // closes the connection: its pixmaps, damage and segments go with it
    close(wakeFd_);
    wakeFd_ = -1;
}

FrameSourceStats X11FrameSource::stats() const { return {delivered_.load(), dropped_.load()}; }

// Capture thread.
void X11FrameSource::run(FrameHandler onFrame, EndHandler onEnded) {
    X11FrameCapture& capture = *capture_;
    const bool watchPointer = target_.showsCursor;
    auto nextGrab = Clock::now();
    auto nextPointer = nextGrab + pointerInterval;
    auto nextMonitor = nextGrab + monitorInterval;

    while (!stopping_) {
        capture.handleEvents(true);
        const auto now = Clock::now();
        if (watchPointer && now >= nextPointer) {
            capture.checkPointer();
            nextPointer = now + pointerInterval;
        }
        if (target_.kind == RecordingTarget::Kind::display && now >= nextMonitor) {
            capture.checkMonitor();
            nextMonitor = now + monitorInterval;
        }
        capture.checkUnmapped();
        if (capture.ended()) {
            if (!stopping_ && onEnded) onEnded(*capture.ended());
            return;
        }
        if (capture.changed() && now >= nextGrab) {
            bool dropped = false;
            std::shared_ptr<const VideoFrame> frame = capture.grab(&dropped);
            // Every grab, made or not, waits its turn: at most one in each 1/30 s slot (slots
            // counted from the start, so a screen that changes faster still gives 30 a second,
            // not one in every other change), and never two within half a slot.
            nextGrab =
                std::max(nextGrab + frameInterval * ((now - nextGrab) / frameInterval + 1), now + frameInterval / 2);
            if (dropped) ++dropped_;
            if (frame && !stopping_ && onFrame) {
                ++delivered_;
                onFrame(std::move(frame));
            }
            continue; // the grab's replies may have brought events along
        }
        // Events already read from the socket do not wake poll().
        if (capture.handleEvents(false)) continue;

        auto wake = watchPointer ? nextPointer : now + monitorInterval;
        if (target_.kind == RecordingTarget::Kind::display) wake = std::min(wake, nextMonitor);
        if (capture.changed()) wake = std::min(wake, nextGrab);
        if (const auto decide = capture.unmappedCheckAt()) wake = std::min(wake, *decide);
        const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
        pollfd fds[2] = {{capture.fileDescriptor(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        poll(fds, 2, static_cast<int>(std::clamp<long long>(waitMs, 0, 1000)));
    }
}
