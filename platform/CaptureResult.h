#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "platform/ScreenCaptureError.h"

/// How a capture that may be answered later came out: taken (with the pictures), failed (with
/// the reason) or cancelled (the user dismissed the desktop's question; nothing to report).
enum class CaptureState {
    taken,
    failed,
    cancelled
};

/// E: what a failure carries; the app's layers above pass their own error type.
template <typename T, typename E = ScreenCaptureError>
class CaptureResult {
public:
    static CaptureResult taken(T value) {
        CaptureResult result(CaptureState::taken);
        result.value_ = std::move(value);
        return result;
    }
    static CaptureResult failed(E error) {
        CaptureResult result(CaptureState::failed);
        result.error_ = std::move(error);
        return result;
    }
    static CaptureResult cancelled() { return CaptureResult(CaptureState::cancelled); }

    CaptureState state() const noexcept { return state_; }
    bool isTaken() const noexcept { return state_ == CaptureState::taken; }

    /// The pictures; only when taken.
    T& value() & { return *value_; }
    const T& value() const& { return *value_; }
    T&& value() && { return std::move(*value_); }

    /// Why it failed; only when failed.
    const E& error() const { return *error_; }

private:
    explicit CaptureResult(CaptureState state) : state_(state) {}

    CaptureState state_;
    std::optional<T> value_;
    std::optional<E> error_;
};

/// Where a capture that may be answered later reports: exactly once.
template <typename T, typename E = ScreenCaptureError>
using CaptureCallback = std::function<void(CaptureResult<T, E>)>;
