#pragma once

#include <QString>

#include "app/services/AppSettings.h"

// The test binary's settings store over the user's files (under the
// XDG_CONFIG_HOME the test has set), made on first use and kept for the whole
// run, as the program makes one store at start and hands it down.
inline AppSettings& testSettings() {
    static auto* settings = new AppSettings(AppSettings::userDomainFile(), AppSettings::userFormerDomainFile());
    return *settings;
}

// A capture is saved into folder and nothing else: no copy, no notification, no editor.
inline void onlySaveCapturesTo(AppSettings& settings, const QString& folder) {
    settings.saveFolder.set(folder);
    settings.autoSave.set(true);
    settings.autoCopy.set(false);
    settings.showNotifications.set(false);
    settings.openEditorAfterCapture.set(false);
}
