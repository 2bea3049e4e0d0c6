#pragma once

#include <QString>

/// A failure of the capture service, with a description for the user.
struct ScreenCaptureError {
    /// The user has not allowed this program to record the screen. X11 never refuses; a
    /// portal backend reports refusals with this code.
    static constexpr int permissionDeniedCode = -3801;

    enum Code : int {
        permissionDenied = permissionDeniedCode,
        connectionFailed = 1, ///< no display server to talk to
        noSuchDisplay = 2,
        noSuchWindow = 3,      ///< gone, or not on screen any more
        grabFailed = 4,        ///< the server refused to hand out the pixels
        unsupportedFormat = 5, ///< a pixel layout this program cannot read
        notAvailable = 6,      ///< this desktop offers no such capture to the program
        cancelled = 7,         ///< given up at the program's own request (the user stopped first)
    };

    int code = grabFailed;
    QString description;

    bool isPermissionDenied() const noexcept { return code == permissionDeniedCode; }
    friend bool operator==(const ScreenCaptureError&, const ScreenCaptureError&) = default;
};
