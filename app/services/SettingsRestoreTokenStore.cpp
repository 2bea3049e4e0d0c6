#include "app/services/SettingsRestoreTokenStore.h"

#include <QMetaObject>

#include "app/services/AppSettings.h"

SettingsRestoreTokenStore::SettingsRestoreTokenStore(AppSettings& settings, QObject* parent)
    : QObject(parent), settings_(settings), token_(settings.screencastRestoreToken.value()) {}

QString SettingsRestoreTokenStore::restoreToken() const {
    std::lock_guard lock(mutex_);
    return token_;
}

void SettingsRestoreTokenStore::setRestoreToken(const QString& token) {
    {
        std::lock_guard lock(mutex_);
        token_ = token;
    }
    // Main thread: the settings' own.
    QMetaObject::invokeMethod(
        this, [this, token] { settings_.screencastRestoreToken.set(token); }, Qt::QueuedConnection);
}
