#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include "support/QtTestSupport.h"

// What another client reads from the clipboard, asked with xclip for one target ("TARGETS"
// lists them). The event loop runs meanwhile: this process may be the one serving the clipboard.
inline QByteArray readClipboardWithXclip(const QString& target) {
    QProcess process;
    process.start("xclip", QStringList{"-selection", "clipboard", "-o", "-t", target});
    waitUntil([&] { return process.state() == QProcess::NotRunning; }, 10000);
    return process.readAllStandardOutput();
}
