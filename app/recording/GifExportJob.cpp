/*
 * Wraps GIFExporter::exportMovie, at its default rate and size, in a GifExportJob. The job passes
 * the progress callback and the cancel flag straight through, and turns a failure into the
 * user-facing description.
 */
#include "app/recording/GifExportJob.h"

#include "app/recording/GIFExporter.h"

GifExportJob gifExporterJob() {
    return [](const QString& moviePath, const QString& gifPath, const std::function<void(double)>& progress,
              const std::atomic<bool>& cancel) -> std::optional<QString> {
        const auto written = GIFExporter::exportMovie(moviePath, gifPath, GIFExporter::defaultFramesPerSecond,
                                                      GIFExporter::defaultMaxDimension, progress, &cancel);
        // An empty optional means the GIF was written.
        if (written) return std::nullopt;
        return written.error().description();
    };
}
