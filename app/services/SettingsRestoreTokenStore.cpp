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
    // By name: what travels through Qt's event queue is then made inside Qt, which orders it for
    // the main thread; the token itself goes over through mutex_.
    QMetaObject::invokeMethod(this, "storeToken", Qt::QueuedConnection);
}

void SettingsRestoreTokenStore::storeToken() {
    QString token;
    {
        std::lock_guard lock(mutex_);
        token = token_;
    }
    settings_.screencastRestoreToken.set(token);
}
