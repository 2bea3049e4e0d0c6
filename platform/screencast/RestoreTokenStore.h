#pragma once

#include <QString>

// Where the desktop's permission to record the screen is remembered between runs: the restore
// token the ScreenCast portal hands out, kept by the program (in its settings) so that only the
// first recording asks. A token is a secret: whoever holds it may record the screen without
// asking, so it is never written to the log.
//
// Threads: both calls on any thread (a recording starts on a worker thread).
class RestoreTokenStore {
public:
    virtual ~RestoreTokenStore() = default;
    /// The token kept, empty when there is none.
    virtual QString restoreToken() const = 0;
    /// Keeps a new token (empty: forget it).
    virtual void setRestoreToken(const QString& token) = 0;
};
