#include "app/services/OutputManager.h"

#include "app/services/ImageLoader.h"
#include "app/services/PngEncoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QImageWriter>
#include <QMimeData>
#include <QPainter>
#include <QRandomGenerator>
#include <QSet>
#include <QUrl>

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
    QStringList extensions;
    const char* title;
};

// The formats the loader reads that we also write, in the order a save dialog offers them.
// WebP is written lossless: text in a screenshot stays sharp unless JPEG is asked for.
const std::vector<Format>& knownFormats() {
    static const std::vector<Format> formats = {
        {"png", -1, {QStringLiteral("png")}, "PNG image"},
        {"jpeg", 90, {QStringLiteral("jpg"), QStringLiteral("jpeg")}, "JPEG image"},
        {"tiff", -1, {QStringLiteral("tif"), QStringLiteral("tiff")}, "TIFF image"},
        {"bmp", -1, {QStringLiteral("bmp")}, "BMP image"},
        {"webp", 100, {QStringLiteral("webp")}, "WebP image"},
    };
    return formats;
}

// PNG is our own encoder; the rest come from Qt's image plugins, which a system may lack.
bool canWrite(const Format& format) {
    static const QList<QByteArray> writable = QImageWriter::supportedImageFormats();
    return qstrcmp(format.name, "png") == 0 || writable.contains(format.name);
}

const Format* writableFormatOf(const QString& path) {
    const QString extension = QFileInfo(path).suffix().toLower();
    for (const Format& format : knownFormats())
        if (format.extensions.contains(extension)) return canWrite(format) ? &format : nullptr;
    return nullptr;
}

Format formatFor(const QString& path) {
    const Format* format = writableFormatOf(path);
    return format ? *format : knownFormats().front();
}

// JPEG and BMP have no transparency: what is transparent (outside a lasso, say) is laid on
// white, as on paper, rather than left to turn black.
QImage opaqueFor(const char* format, const QImage& image) {
    if (!image.hasAlphaChannel() || (qstrcmp(format, "jpeg") != 0 && qstrcmp(format, "bmp") != 0)) return image;
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.setDotsPerMeterX(image.dotsPerMeterX());
    flat.setDotsPerMeterY(image.dotsPerMeterY());
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    return flat;
}

bool encodeTo(QIODevice* device, const QImage& image, double pixelScale, const char* format, int quality) {
    if (image.isNull()) return false;
    QImageWriter writer(device, format);
    writer.setQuality(quality);
    return writer.write(withResolution(opaqueFor(format, image), pixelScale));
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

QString systemReason(int error) { return QString::fromStdString(std::generic_category().message(error)); }

OutputError folderError(const QString& folder, int error) {
    return OutputError::fileSystem(QStringLiteral("Couldn't write in the folder “%1”: %2.")
                                       .arg(QDir::toNativeSeparators(folder), systemReason(error)));
}

// Opens a new file named prefix + a random tail, with the permissions a new
// file gets here (0666 less the umask). Returns the descriptor, or -1 with errno.
int createUnique(const QString& prefix, QString* created) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = prefix + QString::number(QRandomGenerator::global()->generate64(), 36);
        const int fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            *created = name;
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

bool writeAll(int fd, const QByteArray& data) {
    const char* at = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, at, std::size_t(left));
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return false;
        at += written;
        left -= written;
    }
    return true;
}

// Writes data beside path and renames it over path, so that readers see the
// old file or the new one and a failure leaves the old one as it was. Failures
// name the folder and give the system's reason.
std::optional<OutputError> replaceFile(const QString& path, const QByteArray& data) {
    QFileInfo target(path);
    // Through a link to an existing file, the file it names is replaced, not the link.
    if (target.isSymLink() && target.exists()) target = QFileInfo(target.canonicalFilePath());
    const QString folder = target.absolutePath();
    QString temporary;
    const int fd =
        createUnique(QDir(folder).filePath(QStringLiteral(".") + target.fileName() + QStringLiteral(".")), &temporary);
    if (fd < 0) return folderError(folder, errno);
    const QByteArray temporaryName = QFile::encodeName(temporary);
    int error = writeAll(fd, data) ? 0 : errno;
    struct stat existing {};
    if (!error && ::stat(QFile::encodeName(target.absoluteFilePath()).constData(), &existing) == 0 &&
        ::fchmod(fd, existing.st_mode & 07777) != 0) // a replaced file keeps its permissions
        error = errno;
    if (!error && ::fsync(fd) != 0) error = errno;
    // Some file systems report a full disk only when the file is closed.
    if (::close(fd) != 0 && !error) error = errno;
    if (error) {
        ::unlink(temporaryName.constData());
        return folderError(folder, error);
    }
    if (::rename(temporaryName.constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        const int renameError = errno;
        ::unlink(temporaryName.constData());
        return folderError(folder, renameError);
    }
    return std::nullopt;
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

bool writesFormatOf(const QString& path) { return writableFormatOf(path) != nullptr; }

QString withWritableExtension(const QString& path) {
    return writesFormatOf(path) ? path : path + QStringLiteral(".png");
}

QList<FileFormat> writableFormats() {
    QList<FileFormat> formats;
    for (const Format& format : knownFormats())
        if (canWrite(format)) formats.append({QString::fromLatin1(format.title), format.extensions});
    return formats;
}

std::optional<OutputError> write(const QImage& image, double pixelScale, const QString& path) {
    const Format format = formatFor(path);
    // Encode before touching the file system, so a failed encoding changes nothing.
    const QByteArray data = encode(image, pixelScale, format.name, format.quality);
    if (data.isEmpty()) return OutputError::encodingFailed();
    return replaceFile(path, data);
}

std::optional<OutputError> checkFolderWritable(const QString& folder) {
    // A missing folder is made at the first save: what counts is the nearest one that exists.
    QFileInfo existing(QFileInfo(folder).absoluteFilePath());
    while (!existing.exists() && !existing.isRoot() && !existing.isSymLink())
        existing = QFileInfo(existing.absolutePath());
    if (!existing.isDir())
        return OutputError::fileSystem(
            QStringLiteral("“%1” exists and is not a folder.").arg(QDir::toNativeSeparators(existing.filePath())));
    const QString probe = QDir(existing.filePath()).filePath(QStringLiteral(".glimmerframe-probe-"));
    QString created;
    const int fd = createUnique(probe, &created);
    if (fd < 0) return folderError(existing.filePath(), errno);
    ::close(fd);
    ::unlink(QFile::encodeName(created).constData());
    return std::nullopt;
}

void copyToClipboard(const QImage& image, double pixelScale) {
    copyToClipboard([image] { return image; }, pixelScale);
}

void copyToClipboard(std::function<QImage()> render, double pixelScale) {
    QGuiApplication::clipboard()->setMimeData(new ImageClipboardItem(std::move(render), pixelScale),
                                              QClipboard::Clipboard);
}

void copyFileToClipboard(const QString& path) {
    const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    auto* data = new QMimeData;
    data->setUrls({url});
    data->setData(QStringLiteral("x-special/gnome-copied-files"), "copy\n" + url.toEncoded());
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

bool isReadableFormat(const QByteArray& format) { return ImageLoader::isReadableFormat(format); }

QStringList readableFilePatterns() { return ImageLoader::readableFilePatterns(); }

std::optional<LoadedImage> loadImage(const QString& path, QString* error) {
    ImageLoader::Result result = ImageLoader::load(QFile::encodeName(path));
    if (error) *error = result.error;
    return std::move(result.image);
}

} // namespace OutputManager
