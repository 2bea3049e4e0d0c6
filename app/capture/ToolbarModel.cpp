/*
 * Holds the capture toolbar's mode, record target, delay and recording readiness, and emits a
 * signal on each assignment. Control actions become calls to the owner's callbacks. Only
 * chooseDelay writes into the model before it reports.
 */
#include "app/capture/ToolbarModel.h"

namespace {} // namespace

ToolbarModel::ToolbarModel(CaptureMode mode, RecordTarget recordTarget, CaptureDelay delay, QObject* parent)
    : QObject(parent), mode_(mode), recordTarget_(recordTarget), delay_(delay) {}

void ToolbarModel::setMode(CaptureMode mode) {
    // Emits even when the value is unchanged, so listeners see every assignment.
    mode_ = mode;
    emit modeChanged(mode);
}

void ToolbarModel::setRecordTarget(RecordTarget target) {
    recordTarget_ = target;
    emit recordTargetChanged(target);
}

void ToolbarModel::setDelay(CaptureDelay delay) {
    delay_ = delay;
    emit delayChanged(delay);
}

void ToolbarModel::setCanStartRecording(bool can) {
    canStartRecording_ = can;
    emit canStartRecordingChanged(can);
}

QString ToolbarModel::hint() const {
    // In record mode the hint is the target's own; otherwise it is the mode's title, a colon and a
    // space, then the mode's hint.
    if (mode_ == CaptureMode::record) return QString::fromUtf8(recordTarget_.hint());
    return QString::fromUtf8(mode_.title()) + QStringLiteral(": ") + QString::fromUtf8(mode_.hint());
}

QString ToolbarModel::instruction() const { return hint() + QStringLiteral(" \u00B7 Esc to cancel"); }

// Each callback is copied before it runs: it may end the session that owns this model.
void ToolbarModel::selectMode(CaptureMode mode) const {
    if (const auto callback = onSelectMode) callback(mode);
}

void ToolbarModel::selectRecordTarget(RecordTarget target) const {
    if (const auto callback = onSelectRecordTarget) callback(target);
}

void ToolbarModel::chooseDelay(CaptureDelay delay) {
    // The delay is stored and delayChanged emitted before the callback runs, so both the callback
    // and the listeners read the new delay.
    setDelay(delay);
    if (const auto callback = onSelectDelay) callback(delay);
}

void ToolbarModel::startRecording() const {
    if (const auto callback = onStartRecording) callback();
}

void ToolbarModel::cancel() const {
    if (const auto callback = onCancel) callback();
}
