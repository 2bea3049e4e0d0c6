#pragma once

#include <vector>

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "app/capture/ToolbarControls.h"
#include "app/capture/ToolbarModel.h"

// The capture toolbar as drawn from its model: a rounded bar with the controls of the current
// mode (the screenshot row, or the recording row with its targets, start delay and Start
// Recording button), Cancel, and the instruction line under them. It holds no state of its own
// beyond the model's; a transparent margin of 10 surrounds the visible bar.
class CaptureToolbarView : public QWidget {
    Q_OBJECT
public:
    explicit CaptureToolbarView(ToolbarModel& model, QWidget* parent = nullptr);

    ToolbarModel& model() const noexcept { return *model_; }
    // Shows another model from now on (a toolbar kept from one session for the next).
    void setModel(ToolbarModel& model);

    // Whether the bar is drawn translucent (a compositing manager blends it) or opaque.
    void setTranslucent(bool translucent);

    // The controls, for whoever needs to find them (tests, accessibility).
    ToolbarButton* modeButton(CaptureMode mode) const;
    ToolbarButton* recordTargetButton(RecordTarget target) const;
    ToolbarButton* backButton() const noexcept { return back_; }
    ToolbarButton* cancelButton() const noexcept { return cancel_; }
    DelayPicker* delayPicker() const noexcept { return delayPicker_; }
    StartRecordingButton* startButton() const noexcept { return start_; }
    QLabel* instructionLabel() const noexcept { return instruction_; }

    static constexpr int margin = 10;
    static constexpr int cornerRadius = 12;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    QPointer<ToolbarModel> model_;
    bool translucent_ = false;
    std::vector<std::pair<CaptureMode, ToolbarButton*>> modeButtons_;
    std::vector<std::pair<RecordTarget, ToolbarButton*>> targetButtons_;
    std::vector<QWidget*> screenshotRow_;
    std::vector<QWidget*> recordingRow_;
    ToolbarButton* back_ = nullptr;
    ToolbarSeparator* startSeparator_ = nullptr;
    StartRecordingButton* start_ = nullptr;
    DelayPicker* delayPicker_ = nullptr;
    ToolbarButton* cancel_ = nullptr;
    QLabel* instruction_ = nullptr;
};
