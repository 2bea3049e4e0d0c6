#pragma once

#include <mutex>

#include <QObject>
#include <QString>

#include "platform/screencast/RestoreTokenStore.h"

class AppSettings;

// The screen recording's restore token kept in the settings (screencastRestoreToken), for the
// platform's screen cast, which asks for it and hands back a new one on a worker thread.
//
// Threads: made and destroyed on the main thread, with the settings outliving it. restoreToken
// and setRestoreToken on any thread: the token is read from a copy under a lock; a new one is
// written to the settings on the main thread's next turn.
class SettingsRestoreTokenStore final : public QObject, public RestoreTokenStore {
    Q_OBJECT
public:
    explicit SettingsRestoreTokenStore(AppSettings& settings, QObject* parent = nullptr);

    QString restoreToken() const override;
    void setRestoreToken(const QString& token) override;

private:
    /// Main thread: the settings' own. Writes the latest token.
    Q_INVOKABLE void storeToken();

    AppSettings& settings_;
    mutable std::mutex mutex_;
    QString token_; // guarded by mutex_
};
