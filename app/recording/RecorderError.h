#pragma once

#include <QString>

// Why a recording could not be started or finished.
struct RecorderError {
    enum class Kind {
        writerFailed, ///< the movie could not be written; cause may be empty
        noFrames,     ///< not one frame arrived before the stop; the empty file is gone
        capture,      ///< the desktop refused or lost the picture; cause says why
        fileSystem,   ///< the file system refused (an old file in the way); cause says why
        cancelled,    ///< given up before it started (ScreenRecorder::cancelStart); nothing is left
    };

    Kind kind = Kind::writerFailed;
    QString cause;                 ///< the underlying error's description (the system's reason), or empty
    bool permissionDenied = false; ///< kind capture: the user has not allowed recording the screen

    /// "The video couldn't be written. " + cause (ending in the space when there is none);
    /// "The recording didn't capture any frames."; "The recording was cancelled before it
    /// started."; the cause itself for the others.
    QString description() const;
};
