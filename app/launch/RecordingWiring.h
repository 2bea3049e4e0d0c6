#pragma once

class CaptureCoordinator;
class RecordingFlow;
class StatusItemController;

// How the recording flow is joined to the rest of the program. Main thread.
namespace RecordingWiring {

// The coordinator hands every recording outcome of a capture session to the flow, and while the
// flow is busy the coordinator's requests (the shortcut, the tray's commands, a later start of
// the program) go to the flow instead of opening a capture. Both outlive the connection.
void handOver(CaptureCoordinator& coordinator, RecordingFlow& flow);

// The tray follows the flow: the countdown's numbers, the running time, the saving look and idle.
void showLooks(RecordingFlow& flow, StatusItemController& tray);

} // namespace RecordingWiring
