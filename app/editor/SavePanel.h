#pragma once

#include <functional>
#include <optional>

#include <QString>

// Asks where to save an image: one choice per format we write (PNG first,
// then JPEG, TIFF, BMP, WebP where this system writes them), starting in a
// folder with a proposed file name; new folders may be made. Goes through a
// swappable sink so that tests answer instead of a person. Main thread only.
struct SavePanelRequest {
    QString folder;
    QString proposedName;
};

namespace SavePanel {

// Runs the dialog modally; the chosen path, or none when cancelled. A name
// typed without an extension gets the chosen type's ("png", "jpg", ...).
std::optional<QString> run(const SavePanelRequest& request);

using Sink = std::function<std::optional<QString>(const SavePanelRequest& request)>;

// Replaces what asks; an empty sink restores the dialog. Returns the previous sink.
Sink setSink(Sink sink);

} // namespace SavePanel
