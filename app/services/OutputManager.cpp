#include "app/services/OutputManager.h"

#include "app/services/PngEncoder.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QSaveFile>
#include <QSet>

namespace OutputManager {

namespace {

constexpr double metersPerInch = 0.0254;

double effectiveScale(double pixelScale) { return std::isfinite(pixelScale) ? std::max(1.0, pixelScale) : 1.0; }

int dotsPerMeterFor(double pixelScale) {
    return static_cast<int>(std::lround(72.0 * effectiveScale(pixelScale) / metersPerInch));
}

QImage withResolution(const QImage& image, double pixelScale) {
    QImage tagged = image; // shares the pixels; only the metadata differs
    tagged.setDotsPerMeterX(dotsPerMeterFor(pixelScale));
    tagged.setDotsPerMeterY(dotsPerMeterFor(pixelScale));
    return tagged;
}

struct Format {
    const char* name;
    int quality;
};

Format formatFor(const QString& path) {
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == u"jpg" || extension == u"jpeg") return {"jpeg", 90};
    if (extension == u"tif" || extension == u"tiff") return {"tiff", -1};
    return {"png", -1};
}

bool encodeTo(QIODevice* device, const QImage& image, double pixelScale, const char* format, int quality) {
    if (image.isNull()) return false;
    QImageWriter writer(device, format);
    writer.setQuality(quality);
    return writer.write(withResolution(image, pixelScale));
}

// One clipboard item offering PNG, then TIFF. The image is made and each
// format encoded when another program first asks for it (and kept), so
// copying after every edit costs nothing until someone pastes. A format that
// fails to encode is left out.
class ImageClipboardItem final : public QMimeData {
public:
    ImageClipboardItem(std::function<QImage()> render, double pixelScale)
        : render_(std::move(render)), pixelScale_(pixelScale) {}

    QStringList formats() const override {
        // TIFF comes from Qt's image format plugins, which a system may lack.
        static const bool tiffWritable = QImageWriter::supportedImageFormats().contains("tiff");
        QStringList offered;
        for (const char* type : {"image/png", "image/tiff"})
            if (!failed_.contains(QLatin1String(type)) && (tiffWritable || qstrcmp(type, "image/tiff") != 0))
                offered << QLatin1String(type);
        return offered;
    }
    bool hasFormat(const QString& mimeType) const override { return formats().contains(mimeType); }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType) const override {
        if (!hasFormat(mimeType)) return {};
        auto cached = encoded_.constFind(mimeType);
        if (cached == encoded_.constEnd()) {
            if (render_) {
                image_ = render_();
                render_ = nullptr;
            }
            const QByteArray data = encode(image_, pixelScale_, mimeType == u"image/png" ? "png" : "tiff", -1);
            if (data.isEmpty()) {
                failed_.insert(mimeType);
                return {};
            }
            cached = encoded_.insert(mimeType, data);
        }
        return *cached;
    }

private:
    mutable std::function<QImage()> render_;
    mutable QImage image_;
    double pixelScale_;
    mutable QHash<QString, QByteArray> encoded_;
    mutable QSet<QString> failed_;
};

// What loadImage() reads: each reader's format name with a file extension that names it.
struct ReadableFormat {
    const char* format;
    const char* extension;
};
constexpr ReadableFormat readableFormats[] = {
    {"png", "png"},   {"jpeg", "jpg"}, {"jpeg", "jpeg"}, {"jpeg", "jpe"},  {"tiff", "tif"},
    {"tiff", "tiff"}, {"gif", "gif"},  {"bmp", "bmp"},   {"webp", "webp"},
};

// A reader names a format by its usual name; "jpg" and "tif" count as well.
bool isReadableFormat(const QByteArray& format) {
    return std::any_of(std::begin(readableFormats), std::end(readableFormats), [&](const ReadableFormat& readable) {
        return format == readable.format || format == readable.extension;
    });
}

} // namespace

std::optional<OutputError> ensureFolder(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir()) return std::nullopt;
    if (info.exists() || info.isSymLink())
        return OutputError::fileSystem(QStringLiteral("“%1” exists and is not a folder.").arg(path));
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(path.toStdString()), error);
    if (error || !QFileInfo(path).isDir())
        return OutputError::fileSystem(
            QStringLiteral("The folder “%1” could not be created: %2")
                .arg(path, QString::fromStdString(error ? error.message() : "not a folder")));
    return std::nullopt;
}

QByteArray encode(const QImage& image, double pixelScale, const char* format, int quality) {
    if (qstrcmp(format, "png") == 0) return PngEncoder::encode(image, dotsPerMeterFor(pixelScale));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!encodeTo(&buffer, image, pixelScale, format, quality)) return {};
    return data;
}

bool writesFormatOf(const QString& path) {
    const QString extension = QFileInfo(path).suffix().toLower();
    return extension == u"png" || qstrcmp(formatFor(path).name, "png") != 0;
}

std::optional<OutputError> write(const QImage& image, double pixelScale, const QString& path) {
    const Format format = formatFor(path);
    // Encode before touching the file system, so a failed encoding changes nothing.
    const QByteArray data = encode(image, pixelScale, format.name, format.quality);
    if (data.isEmpty()) return OutputError::encodingFailed();

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return OutputError::fileSystem(file.errorString());
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        return OutputError::fileSystem(file.errorString());
    }
    if (!file.commit()) return OutputError::fileSystem(file.errorString());
    return std::nullopt;
}

void copyToClipboard(const QImage& image, double pixelScale) {
    copyToClipboard([image] { return image; }, pixelScale);
}

void copyToClipboard(std::function<QImage()> render, double pixelScale) {
    QGuiApplication::clipboard()->setMimeData(new ImageClipboardItem(std::move(render), pixelScale),
                                              QClipboard::Clipboard);
}

QStringList readableFilePatterns() {
    // TIFF and WebP come from Qt's image format plugins, which a system may lack.
    const QList<QByteArray> present = QImageReader::supportedImageFormats();
    QStringList patterns;
    for (const ReadableFormat& readable : readableFormats)
        if (present.contains(readable.format)) patterns << QStringLiteral("*.") + QLatin1String(readable.extension);
    return patterns;
}

std::optional<LoadedImage> loadImage(const QString& path, QString* error) {
    const auto fail = [&](const QString& message) -> std::optional<LoadedImage> {
        if (error) *error = message;
        return std::nullopt;
    };
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("“%1” could not be opened: %2").arg(name, file.errorString()));
    file.close();
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    if (!isReadableFormat(reader.format().toLower()))
        return fail(QStringLiteral("“%1” is not a PNG, JPEG, TIFF, GIF, BMP or WebP image.").arg(name));

    const QSize size = reader.size();
    if (size.isValid() && qint64(size.width()) * size.height() > maxLoadPixels)
        return fail(QStringLiteral("“%1” is too large to open (%2 × %3 pixels; at most 256 megapixels).")
                        .arg(name)
                        .arg(size.width())
                        .arg(size.height()));
    // Qt's own guard is 256 MB of decoded pixels; ours is counted in pixels.
    QImageReader::setAllocationLimit(int(maxLoadPixels * 4 / (1024 * 1024)) + 1);
    QImage image = reader.read();
    if (image.isNull()) return fail(QStringLiteral("“%1” could not be read: %2").arg(name, reader.errorString()));

    // The resolution says how many pixels make a point (72 per inch is 1×).
    // Files store it in whole pixels per meter, so round to hundredths.
    double scale = 1;
    if (image.dotsPerMeterX() > 0) scale = std::round(image.dotsPerMeterX() * metersPerInch / 72.0 * 100.0) / 100.0;
    return LoadedImage{std::move(image), std::max(scale, 1.0)};
}

} // namespace OutputManager
