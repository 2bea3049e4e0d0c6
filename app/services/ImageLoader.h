#pragma once

#include <optional>

#include <QByteArray>
#include <QIODevice>
#include <QSize>
#include <QString>
#include <QStringList>

#include "app/services/OutputManager.h"

// Reads image files for the editor. A file is opened without waiting (a pipe
// or a device never blocks the open) and read only when the opened descriptor
// is a regular file. Safe on any thread: the editor calls it on a worker so
// that no file can stall the UI thread.
namespace ImageLoader {

struct Result {
    std::optional<LoadedImage> image;
    QString error;           // for the user, naming the file; empty on success
    qint64 memoryNeeded = 0; // above zero: refused before decoding for want of memory
};

// Reads PNG, JPEG, TIFF, GIF, BMP or WebP (decided by content, not the name)
// from the file whose name is the bytes localPath (names on Linux are bytes,
// not necessarily UTF-8). Images above OutputManager::maxLoadPixels are
// refused before decoding; so are those that would need more than
// memoryBudget bytes (when it is not negative), with memoryNeeded set.
Result load(const QByteArray& localPath, qint64 memoryBudget = -1);

// The same for an image already open in device; name is how the user knows it.
Result read(QIODevice& device, const QString& name, qint64 memoryBudget = -1);

// What an image of size needs in memory: the decoded pixels at depth bits
// each and the editor's 32-bit copy.
qint64 memoryNeeded(QSize size, int depth);

// The system's MemAvailable in bytes, or -1 when /proc/meminfo does not say.
qint64 availableMemory();

// How much one image may take without asking: half of the available memory
// (-1, no limit, when that is unknown).
qint64 memoryBudget();

// Whether a reader's format name ("png", "jpeg", "jpg", …) is one load() reads.
bool isReadableFormat(const QByteArray& format);

// The name patterns of the files load() reads ("*.png", "*.jpg", …): the
// formats whose reader this system has, for an Open dialog.
QStringList readableFilePatterns();

// A file name for the user: undecodable bytes show as U+FFFD.
QString displayName(const QByteArray& localPath);

} // namespace ImageLoader
