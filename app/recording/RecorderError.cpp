/*
 * Maps each recording error kind to the sentence shown to the user: writer failures get a prefix,
 * while capture and file-system causes pass through unchanged.
 */
#include "app/recording/RecorderError.h"

QString RecorderError::description() const {
    switch (kind) {
    case Kind::writerFailed:
        return QStringLiteral("The video couldn't be written. ") + cause;
    case Kind::noFrames:
        return QStringLiteral("The recording didn't capture any frames.");
    case Kind::cancelled:
        return QStringLiteral("The recording was cancelled before it started.");
    case Kind::capture:
    case Kind::fileSystem:
        return cause;
    }
    return cause;
}
