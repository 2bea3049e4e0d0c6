#pragma once

#include <atomic>
#include <functional>
#include <optional>

#include <QString>

// Writes the looping GIF of a movie at 10 frames per second, at most 960
// pixels on either side. Called on a worker thread; progress is reported on
// that thread with values in (0, 1]; the export stops early, leaving nothing
// half-written, once cancel is set. Answers nothing on success, else the
// reason as a sentence for the user.
using GifExportJob =
    std::function<std::optional<QString>(const QString& moviePath, const QString& gifPath,
                                         const std::function<void(double)>& progress, const std::atomic<bool>& cancel)>;

// The program's own exporter (GIFExporter) as such a job.
GifExportJob gifExporterJob();
