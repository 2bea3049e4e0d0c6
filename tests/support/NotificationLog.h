#pragma once

#include <vector>

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

// The Notify calls that the tests' notification server (TestNotificationServer) wrote to its log, one
// JSON object a line, in the order they arrived.
inline std::vector<QJsonObject> notifyCallsInLog(const QString& logPath) {
    std::vector<QJsonObject> calls;
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly)) return calls;
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QJsonObject call = QJsonDocument::fromJson(line).object();
        if (call.value("method") == "Notify") calls.push_back(call);
    }
    return calls;
}
