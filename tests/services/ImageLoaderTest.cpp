#include <chrono>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "app/services/ImageLoader.h"

namespace {

QByteArray png(const QImage& image) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

void writeBytes(const QByteArray& localPath, const QByteArray& data) {
    const int fd = ::open(localPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << localPath.toStdString();
    ASSERT_EQ(::write(fd, data.constData(), std::size_t(data.size())), data.size());
    ::close(fd);
}

} // namespace

// A pipe with no writer, a device or a folder is refused on the descriptor the
// open returned, at once: nothing waits for a writer that never comes.
TEST(ImageLoader, SpecialFilesAreRefusedWithoutWaiting) {
    QTemporaryDir folder;
    const QByteArray fifo = QFile::encodeName(folder.filePath("waiting.png"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    struct Row {
        QByteArray path;
        const char* kind;
    };
    for (const Row& row :
         {Row{fifo, "a pipe"}, Row{"/dev/zero", "a device"}, Row{QFile::encodeName(folder.path()), "a folder"}}) {
        std::packaged_task<ImageLoader::Result()> task([&row] { return ImageLoader::load(row.path); });
        std::future<ImageLoader::Result> result = task.get_future();
        std::thread worker(std::move(task));
        const bool answered = result.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!answered) {
            // Lets a blocked open of the pipe return, so that the test ends.
            const int writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) ::close(writer);
        }
        worker.join();
        ASSERT_TRUE(answered) << row.path.toStdString() << " stalled the reader";
        const ImageLoader::Result refused = result.get();
        EXPECT_FALSE(refused.image) << row.path.toStdString();
        EXPECT_TRUE(refused.error.contains(row.kind)) << refused.error.toStdString();
    }
}

// Names are bytes: one that is not UTF-8 opens, and shows with a replacement character.
TEST(ImageLoader, NamesThatAreNotUtf8OpenAsTheirBytes) {
    QTemporaryDir folder;
    const QByteArray name = QFile::encodeName(folder.path()) + "/bad\xff\xfeutf.png";
    QImage image(12, 7, QImage::Format_RGB32);
    image.fill(Qt::red);
    writeBytes(name, png(image));
    const ImageLoader::Result loaded = ImageLoader::load(name);
    ASSERT_TRUE(loaded.image) << loaded.error.toStdString();
    EXPECT_EQ(loaded.image->image.size(), QSize(12, 7));
    EXPECT_EQ(ImageLoader::displayName(name), QStringLiteral("bad\uFFFD\uFFFDutf.png"));
}

// A small file can hold an image that needs a gigabyte: when that is more than
// the budget, the loader says so from the header, before decoding.
TEST(ImageLoader, AnImageAboveTheMemoryBudgetIsRefusedBeforeDecoding) {
    QImage bilevel(16000, 16000, QImage::Format_Mono);
    bilevel.fill(0);
    QByteArray data = png(bilevel);
    bilevel = QImage();
    ASSERT_LT(data.size(), 200 * 1024);

    QBuffer file(&data);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const ImageLoader::Result refused = ImageLoader::read(file, QStringLiteral("bomb.png"), 100LL << 20);
    EXPECT_FALSE(refused.image);
    EXPECT_EQ(refused.memoryNeeded, ImageLoader::memoryNeeded({16000, 16000}, 1));
    EXPECT_GT(refused.memoryNeeded, 1000LL << 20) << "the editor's 32-bit copy counts";
    EXPECT_TRUE(refused.error.contains("bomb.png") && refused.error.contains("memory")) << refused.error.toStdString();

    QImage small(30, 20, QImage::Format_ARGB32);
    small.fill(Qt::blue);
    QByteArray smallData = png(small);
    QBuffer smallFile(&smallData);
    ASSERT_TRUE(smallFile.open(QIODevice::ReadOnly));
    const ImageLoader::Result loaded = ImageLoader::read(smallFile, QStringLiteral("small.png"), 100LL << 20);
    ASSERT_TRUE(loaded.image) << loaded.error.toStdString();
    EXPECT_EQ(loaded.image->image.size(), QSize(30, 20));
    EXPECT_GT(ImageLoader::availableMemory(), 0) << "read from /proc/meminfo";
}

// Found by the fuzz target: a GIF of 24 bytes whose one frame lies far outside
// the screen its header gives. The decoder grows the picture to hold the frame
// (4 gigapixels); the frames count before decoding, so it is refused at once.
TEST(ImageLoader, AGifFrameOutsideItsScreenCountsBeforeDecoding) {
    QByteArray data = QByteArray::fromBase64("R0lGODlh/wn//wAAACz//wEBAAEAADsb");
    QBuffer file(&data);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const ImageLoader::Result refused = ImageLoader::read(file, QStringLiteral("frame.gif"), -1);
    EXPECT_FALSE(refused.image);
    EXPECT_TRUE(refused.error.contains("too large")) << refused.error.toStdString();

    // A well-formed GIF (one red pixel) still opens.
    QByteArray gif = QByteArray::fromBase64("R0lGODlhAQABAIAAAP8AAAAAACwAAAAAAQABAAACAkQBADs=");
    QBuffer readable(&gif);
    ASSERT_TRUE(readable.open(QIODevice::ReadOnly));
    const ImageLoader::Result loaded = ImageLoader::read(readable, QStringLiteral("fine.gif"), -1);
    ASSERT_TRUE(loaded.image) << loaded.error.toStdString();
    EXPECT_EQ(loaded.image->image.size(), QSize(1, 1));
}
