#pragma once

#include <functional>
#include <optional>

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

// The one place where a captured or edited bitmap leaves the process: the save
// folder, image files, the clipboard, and reading an image file back.
// Stateless; main thread.
//
// Pixel scale is pixels per point of the screen the bitmap came from; below 1
// counts as 1. Files and clipboard data carry it as a resolution of
// 72 × scale pixels per inch, so other programs show a 2× capture at its
// point size.

struct OutputError {
    enum class Kind {
        encodingFailed,
        fileSystem
    };
    Kind kind = Kind::encodingFailed;
    QString description;

    static OutputError encodingFailed() {
        return {Kind::encodingFailed, QStringLiteral("The image could not be encoded.")};
    }
    static OutputError fileSystem(const QString& description) { return {Kind::fileSystem, description}; }
};

struct LoadedImage {
    QImage image;
    double pixelScale = 1;
};

namespace OutputManager {

// Creates the folder and any missing parents; an existing folder is success.
std::optional<OutputError> ensureFolder(const QString& path);

// Encodes by the extension of path (png; jpg/jpeg → JPEG at 0.9; tif/tiff; bmp;
// webp, lossless; any other name, or a format this system cannot write, PNG) and
// replaces path atomically: on any failure an existing file there is left as it
// was. JPEG and BMP have no transparency: transparent parts are laid on white.
// A failed write names the folder and gives the system's reason ("No space left
// on device"). Safe on any thread.
std::optional<OutputError> write(const QImage& image, double pixelScale, const QString& path);

// Whether files can be made in folder, or in the nearest folder above it that
// exists when it is still to be made; if not, why, naming the folder. Tries
// with a file that is removed at once.
std::optional<OutputError> checkFolderWritable(const QString& folder);

// Whether write() stores a file of the format its extension names; for any other extension
// it would write PNG bytes under that name.
bool writesFormatOf(const QString& path);

// path when write() stores the format its extension names, else path with ".png" added
// ("weird.gif" → "weird.gif.png"), so a file never holds another format than its name says.
QString withWritableExtension(const QString& path);

// The formats write() stores here, PNG first: a title ("JPEG image") and the extensions
// without dots, the usual one first.
struct FileFormat {
    QString title;
    QStringList extensions;
};
QList<FileFormat> writableFormats();

// The same bytes write() would produce for the format, or empty on failure.
QByteArray encode(const QImage& image, double pixelScale, const char* format, int quality = -1);

// Replaces the clipboard with one item: PNG first, then TIFF. A format that
// fails to encode is left out.
void copyToClipboard(const QImage& image, double pixelScale);

// The same, with the image made by render() only when another program first
// asks for it (render must capture what it needs by value).
void copyToClipboard(std::function<QImage()> render, double pixelScale);

// Replaces the clipboard with one file (a movie): its location as "text/uri-list" and as
// "x-special/gnome-copied-files", so that file managers and chat programs paste the file itself.
void copyFileToClipboard(const QString& path);

// The name patterns of the files loadImage() reads ("*.png", "*.jpg", …): the
// formats below whose reader this system has, for an Open dialog.
QStringList readableFilePatterns();

// Whether loadImage() reads the format a reader names ("png", "jpeg", "jpg", …).
bool isReadableFormat(const QByteArray& format);

// Reads PNG, JPEG, TIFF, GIF, BMP or WebP (decided by content, not the name)
// from a regular file (ImageLoader::load). Images above maxLoadPixels are
// refused before decoding. On failure error (when given) says why in a
// sentence for the user. Safe on any thread.
std::optional<LoadedImage> loadImage(const QString& path, QString* error = nullptr);

inline constexpr qint64 maxLoadPixels = 256LL * 1000 * 1000;

} // namespace OutputManager
