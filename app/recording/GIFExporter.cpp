/*
 * Counts the frames of a GIF for a given duration and rate, and provides the export's entry point.
 */
#include "app/recording/GIFExporter.h"

#include <cmath>

int GIFExporter::frameCount(double durationSeconds, double framesPerSecond) noexcept {
    const double n = std::floor(durationSeconds * framesPerSecond);
    // The negated test also catches NaN. For example, 0.05 s at 10 frames per second gives
    // floor(0.5) = 0, which becomes 1.
    if (!(n >= 1.0)) return 1;
    // Caps the count so that it fits in an int.
    return n > 1e9 ? 1000000000 : static_cast<int>(n);
}

Expected<bool, GIFExportError> GIFExporter::exportMovie(const QString&, const QString&, double, int, const Progress&,
                                                        const std::atomic<bool>*) {
    return makeUnexpected(GIFExportError{GIFExportError::Kind::cannotCreateFile, {}});
}
