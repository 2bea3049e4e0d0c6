#pragma once

#include <functional>

#include <QObject>
#include <QString>

#include "core/CaptureDelay.h"
#include "core/CaptureMode.h"
#include "core/RecordTarget.h"

// The capture toolbar's observable state and the callbacks through which it reports the user's
// choices. Each property announces every assignment synchronously through its signal. Mode
// and target buttons only report a choice: whoever owns the model writes the new value back.
// The delay picker is the one control that writes into the model itself. Main thread only.
class ToolbarModel : public QObject {
    Q_OBJECT
public:
    ToolbarModel(CaptureMode mode, RecordTarget recordTarget, CaptureDelay delay, QObject* parent = nullptr);

    CaptureMode mode() const noexcept { return mode_; }
    void setMode(CaptureMode mode);

    RecordTarget recordTarget() const noexcept { return recordTarget_; }
    void setRecordTarget(RecordTarget target);

    CaptureDelay delay() const noexcept { return delay_; }
    void setDelay(CaptureDelay delay);

    // True while an area selection exists that can be recorded.
    bool canStartRecording() const noexcept { return canStartRecording_; }
    void setCanStartRecording(bool can);

    // Why the window mode cannot be used on this desktop (it lists no windows); empty when it
    // can. Set before the toolbar is built: its button is then shown disabled, with the reason.
    const QString& windowModeUnavailable() const noexcept { return windowModeUnavailable_; }
    void setWindowModeUnavailable(const QString& reason) { windowModeUnavailable_ = reason; }

    // The one-line instruction for the current mode (without the " · Esc to cancel" ending).
    QString hint() const;
    // The instruction line as shown: the hint and " · Esc to cancel".
    QString instruction() const;

    // Absent callbacks make their controls do nothing.
    std::function<void(CaptureMode)> onSelectMode;
    std::function<void(RecordTarget)> onSelectRecordTarget;
    std::function<void(CaptureDelay)> onSelectDelay;
    std::function<void()> onStartRecording;
    std::function<void()> onCancel;
    // The last screenshot mode the user chose, read when "Back to screenshots" is clicked.
    std::function<CaptureMode()> lastStillMode;

    // What the controls call.
    void selectMode(CaptureMode mode) const;
    void selectRecordTarget(RecordTarget target) const;
    void chooseDelay(CaptureDelay delay); // sets delay first, then reports it
    void startRecording() const;
    void cancel() const;

signals:
    void modeChanged(CaptureMode mode);
    void recordTargetChanged(RecordTarget target);
    void delayChanged(CaptureDelay delay);
    void canStartRecordingChanged(bool can);

private:
    CaptureMode mode_;
    RecordTarget recordTarget_;
    CaptureDelay delay_;
    bool canStartRecording_ = false;
    QString windowModeUnavailable_;
};
