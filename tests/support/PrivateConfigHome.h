#pragma once

// Gives the test binary a settings folder of its own: XDG_CONFIG_HOME points
// into a temporary folder before anything (the test settings store included)
// reads it. Include it in one file of a test binary.

#include <QTemporaryDir>
#include <QtGlobal>

inline QTemporaryDir& privateConfigHome() {
    static QTemporaryDir folder;
    return folder;
}

inline const bool privateConfigHomeSet = [] {
    qputenv("XDG_CONFIG_HOME", privateConfigHome().path().toUtf8());
    return true;
}();
