#pragma once

#include <cstdint>
#include <vector>

#include <QRect>
#include <QString>

#include "platform/Expected.h"
#include "platform/ScreenCaptureService.h"
#include "platform/x11/X11Connection.h"

/// One RandR 1.5 monitor (a logical monitor: one or more outputs, or an area set by the user).
struct X11Monitor {
    /// The monitor's name atom: unique among the monitors of a server, stable while it runs, and
    /// present also for a monitor that has no output of its own.
    uint32_t id = 0;
    QString name;
    QRect rootRect; ///< root pixels
    bool primary = false;
};

/// The active monitors, the primary first (RandR's primary, else the first monitor listed).
/// Without RandR 1.5, or when it lists nothing, the whole root window is one monitor (id = the
/// root window, empty name).
Expected<std::vector<X11Monitor>, ScreenCaptureError> readMonitors(const X11Connection& connection);
