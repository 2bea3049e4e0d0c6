#pragma once

#include <functional>
#include <vector>

#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QString>

#include "platform/CaptureResult.h"
#include "platform/ScreenCaptureService.h"

// Frozen pictures of the whole desktop through the portal's Screenshot interface, without the
// portal's own dialog (interactive=false), and the pieces of it that show each display.
//
// The portal writes the picture to a PNG file and hands back its URI; the file is read and
// removed at once, off the main thread. Only a regular file of ours under the user's home
// folder (or runtime folder) is removed: the URI comes from a peer on the bus.
//
// Main thread, except the pure functions (any thread).
namespace PortalScreenshot {

/// What a refusal of the desktop says, with the way to allow it.
QString refusalDescription();

/// Takes the whole desktop. `done` runs once on the thread of `context` on a later turn (not at
/// all once `context` is gone): taken (the picture, Format_RGB32), failed (why; a refusal is
/// permissionDenied) or cancelled.
void take(const QDBusConnection& bus, QObject* context, CaptureCallback<QImage> done);

/// Takes the whole desktop and cuts it into the pieces that show `wanted` (see cut) on the
/// worker thread that decodes it. `displaysNow` runs on the main thread when the portal has
/// answered: every display as it is when the picture was taken. `done` as for take.
void takePieces(const QDBusConnection& bus, QObject* context, std::vector<CaptureDisplay> wanted,
                std::function<Expected<std::vector<CaptureDisplay>, ScreenCaptureError>()> displaysNow,
                CaptureCallback<std::vector<QImage>> done);

/// Whether the file the portal named may be removed: an absolute local path to a regular
/// file (not a link) owned by this user under one of the given folders. Any thread.
bool mayRemove(const QString& path, const QStringList& ownFolders);

/// The folders mayRemove accepts for this user: the home folder, the runtime folder and the
/// temporary folder (xdg-desktop-portal-wlr writes every screenshot to /tmp/out.png).
QStringList ownFolders();

/// The pieces of a picture of the whole desktop that show `wanted`, in its order. The picture
/// spans the bounding box of `all` (every display, display global points) at one scale, the
/// picture's width over the box's; each piece is brought to round(frame x pointPixelScale)
/// pixels where that scale differs. A piece at the picture's own size reads the picture's
/// pixels in place (bytesPerLine() is the picture's). Fails (grabFailed) when a display lies outside the box or
/// the picture is empty. Any thread.
Expected<std::vector<QImage>, ScreenCaptureError> cut(const QImage& whole, const std::vector<CaptureDisplay>& wanted,
                                                      const std::vector<CaptureDisplay>& all);

} // namespace PortalScreenshot
