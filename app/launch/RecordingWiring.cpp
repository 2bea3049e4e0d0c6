/*
 * Connects the capture coordinator and the tray to the recording flow through Qt signals: handOver
 * sends a session's recording outcomes to the flow, and showLooks has the tray icon follow the
 * flow's phases.
 */
#include "app/launch/RecordingWiring.h"

#include <variant>

#include "app/capture/CaptureCoordinator.h"
#include "app/recording/RecordingFlow.h"
#include "app/tray/StatusItemController.h"

namespace RecordingWiring {

void handOver(CaptureCoordinator& coordinator, RecordingFlow& flow) {
    coordinator.setRecordingControl(&flow);
    QObject::connect(&coordinator, &CaptureCoordinator::recordingRequested, &flow,
                     [&flow](const CaptureOutcome& outcome) {
                         // An outcome holding neither recording alternative is ignored; because
                         // the flow is the connection's context object, the connection ends when
                         // the flow is destroyed.
                         if (const auto* display = std::get_if<CaptureOutcome::RecordDisplay>(&outcome.value))
                             flow.recordDisplay(display->snapshot, display->viewRect);
                         else if (const auto* window = std::get_if<CaptureOutcome::RecordWindow>(&outcome.value))
                             flow.recordWindow(window->window);
                     });
}

void showLooks(RecordingFlow& flow, StatusItemController& tray) {
    QObject::connect(&flow, &RecordingFlow::countdownShown, &tray, &StatusItemController::showCountdown);
    // The countdown's end and the flow's return to idle both put the tray back in its idle look.
    QObject::connect(&flow, &RecordingFlow::countdownEnded, &tray, &StatusItemController::showIdle);
    QObject::connect(&flow, &RecordingFlow::recordingStarted, &tray, &StatusItemController::showRecording);
    QObject::connect(&flow, &RecordingFlow::processingStarted, &tray, &StatusItemController::showProcessing);
    QObject::connect(&flow, &RecordingFlow::becameIdle, &tray, &StatusItemController::showIdle);
}

} // namespace RecordingWiring
