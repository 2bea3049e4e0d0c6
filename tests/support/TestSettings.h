#pragma once

#include "app/services/AppSettings.h"

// The test binary's settings store over the user's files (under the
// XDG_CONFIG_HOME the test has set), made on first use and kept for the whole
// run, as the program makes one store at start and hands it down.
inline AppSettings& testSettings() {
    static auto* settings = new AppSettings(AppSettings::userDomainFile(), AppSettings::userFormerDomainFile());
    return *settings;
}
