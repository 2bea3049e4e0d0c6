#pragma once

#include <functional>

#include <QString>

// Where a file handed to the program opens: movies in the recording result
// window, everything else in the editor. Used for files on the command line,
// files sent by a second start, and clicks on notifications.
namespace FileRouter {

enum class Destination {
    recordingResult,
    editor
};

// "mp4", "mov" and "m4v" in any letter case go to the result window.
Destination destinationFor(const QString& path);

using Handler = std::function<void(const QString& path)>;

// Installed by the program's wiring; until a window exists for a destination
// the file is only logged.
void setHandlers(Handler recordingResult, Handler editor);

// Opens path at its destination. Main thread only.
void open(const QString& path);

} // namespace FileRouter
