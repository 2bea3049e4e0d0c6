#include "app/recording/GIFExporter.h"

#include <cmath>

#include <QSaveFile>

#include "app/recording/GifFrameWriter.h"
#include "app/recording/MovieFrameSampler.h"

namespace {

bool cancelled(const std::atomic<bool>* cancel) { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }

Unexpected<GIFExportError> failure(GIFExportError::Kind kind, QString cause = {}) {
    return makeUnexpected(GIFExportError{kind, std::move(cause)});
}

} // namespace

int GIFExporter::frameCount(double durationSeconds, double framesPerSecond) noexcept {
    const double n = std::floor(durationSeconds * framesPerSecond);
    if (!(n >= 1.0)) return 1;
    return n > 1e9 ? 1000000000 : static_cast<int>(n);
}

Expected<bool, GIFExportError> GIFExporter::exportMovie(const QString& moviePath, const QString& gifPath,
                                                        double framesPerSecond, int maxDimension,
                                                        const Progress& progress, const std::atomic<bool>* cancel) {
    using Kind = GIFExportError::Kind;
    if (!std::isfinite(framesPerSecond) || framesPerSecond <= 0 || framesPerSecond > 100 || maxDimension < 1)
        return failure(Kind::movie, QStringLiteral("The GIF's frame rate or size is out of range."));
    if (cancelled(cancel)) return failure(Kind::cancelled);

    auto sampler = MovieFrameSampler::open(moviePath, maxDimension);
    if (!sampler) return failure(Kind::movie, sampler.error());
    const int n = frameCount(sampler.value()->durationSeconds(), framesPerSecond);

    // Written beside the target and renamed over it only when complete; dropped otherwise.
    QSaveFile file(gifPath);
    if (!file.open(QIODevice::WriteOnly)) return failure(Kind::cannotCreateFile, file.errorString());

    const int delay = static_cast<int>(std::lround(100.0 / framesPerSecond));
    GifFrameWriter writer(file, sampler.value()->width(), sampler.value()->height(), delay);
    if (!writer.begin())
        return failure(Kind::finalizeFailed,
                       file.error() != QFileDevice::NoError ? file.errorString() : writer.error());

    MovieFrameSampler::Picture picture;
    const double tolerance = 0.5 / framesPerSecond;
    for (int i = 0; i < n; ++i) {
        if (cancelled(cancel)) return failure(Kind::cancelled);
        auto sampled = sampler.value()->sample(i / framesPerSecond, tolerance, picture, cancel);
        if (cancelled(cancel)) return failure(Kind::cancelled);
        if (!sampled) return failure(Kind::movie, sampled.error());
        if (!writer.addFrame(picture.rgba.data()))
            return failure(Kind::finalizeFailed,
                           file.error() != QFileDevice::NoError ? file.errorString() : writer.error());
        if (progress) progress(static_cast<double>(i + 1) / n);
    }
    if (!writer.finish())
        return failure(Kind::finalizeFailed,
                       file.error() != QFileDevice::NoError ? file.errorString() : writer.error());
    if (!file.commit()) return failure(Kind::finalizeFailed, file.errorString());
    return true;
}
