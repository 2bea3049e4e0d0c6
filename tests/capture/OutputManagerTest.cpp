// Images leaving the program: files by extension with their resolution,
// atomic replacement, the clipboard as another X client sees it, and loading.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <gtest/gtest.h>
#include <system_error>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/mount.h>
#include <zlib.h>

#include "app/services/OutputManager.h"
#include "support/QtTestSupport.h"
#include "support/ReadOnlyFolder.h"

namespace {

// 40 × 20 by default, one colour with a red top-left pixel, so a flipped or shifted image fails
// the equality checks.
QImage sample(int width = 40, int height = 20) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(10, 120, 230));
    image.setPixelColor(0, 0, QColor(255, 0, 0));
    return image;
}

// The reader trusts the bytes, not the extension, so this reports the format actually written.
QByteArray formatOf(const QString& path) {
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.format();
}

// The system's text for an errno value; error descriptions are expected to contain it.
QString systemReason(int error) { return QString::fromStdString(std::generic_category().message(error)); }

// Returns an empty array when the file cannot be opened, so a vanished file compares unequal to
// saved contents.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A valid PNG whose header claims width × height: enough for a reader to
// learn the size without decoding anything.
QByteArray pngClaiming(quint32 width, quint32 height) {
    // Starts from a real 1 × 1 PNG, so everything but the header stays valid.
    QByteArray png = OutputManager::encode(sample(1, 1), 1, "png");
    // Writes the value big-endian, as PNG stores integers.
    const auto put32 = [&](int at, quint32 value) {
        for (int i = 0; i < 4; ++i) png[at + i] = char((value >> (24 - 8 * i)) & 0xff);
    };
    put32(16, width); // IHDR data starts after signature (8), length (4), type (4)
    put32(20, height);
    // The IHDR CRC covers the chunk type and its 13 data bytes: 17 bytes from offset 12, stored
    // right after them at 12 + 17 = 29. Without it a reader would reject the chunk before learning
    // the size.
    put32(29, quint32(crc32(0, reinterpret_cast<const Bytef*>(png.constData() + 12), 17)));
    return png;
}

} // namespace

TEST(OutputManager, WritesTheFormatOfTheExtensionWithItsResolution) {
    QTemporaryDir folder;
    struct Row {
        const char* name;
        const char* format;
        double scale;
        double expectedScale;
    };
    // Each row gives a file name, the format its bytes must have, the scale written and the scale
    // read back. Extensions match in any case; no extension or ".gif" still gives PNG bytes;
    // scales 0.5 and 0 read back as 1; WebP's 0 skips the scale check.
    const Row rows[] = {
        {"shot.png", "png", 2, 2},  {"shot.PNG", "png", 1, 1},   {"shot", "png", 2, 2},
        {"shot.gif", "png", 1, 1},  {"shot.JPeG", "jpeg", 2, 2}, {"shot.jpg", "jpeg", 3, 3},
        {"shot.tif", "tiff", 2, 2}, {"shot.tiff", "tiff", 1, 1}, {"low.png", "png", 0.5, 1},
        {"zero.png", "png", 0, 1},  {"shot.bmp", "bmp", 2, 2},   {"shot.WebP", "webp", 2, 0},
    };
    const QImage image = sample();
    for (const Row& row : rows) {
        const QString path = folder.filePath(row.name);
        // write returns an error only on failure, so ASSERT_FALSE means the write succeeded.
        ASSERT_FALSE(OutputManager::write(image, row.scale, path)) << row.name;
        EXPECT_EQ(formatOf(path), row.format) << row.name;
        QString error;
        const auto loaded = OutputManager::loadImage(path, &error);
        ASSERT_TRUE(loaded) << row.name << ": " << error.toStdString();
        EXPECT_EQ(loaded->image.size(), image.size()) << row.name;
        if (row.expectedScale > 0) { // 0: the format carries no resolution
            EXPECT_DOUBLE_EQ(loaded->pixelScale, row.expectedScale) << row.name;
        }
        // JPEG is lossy, so its pixels are not compared exactly.
        if (QByteArray(row.format) != "jpeg") {
            EXPECT_EQ(loaded->image.convertToFormat(QImage::Format_RGB32), image) << row.name;
        }
    }
}

// A lasso capture is transparent outside its outline: formats without transparency lay it on
// white; the others keep it. A name of a format we do not write gets ".png".
TEST(OutputManager, TransparencyAndNamesOfFormatsWeDoNotWrite) {
    QTemporaryDir folder;
    // Fully transparent except an opaque 20 × 20 square from (10, 10) to (29, 29).
    QImage lasso(40, 40, QImage::Format_ARGB32_Premultiplied);
    lasso.fill(Qt::transparent);
    for (int y = 10; y < 30; ++y)
        for (int x = 10; x < 30; ++x) lasso.setPixelColor(x, y, QColor(200, 30, 30));
    struct Row {
        const char* name;
        bool keepsAlpha;
    };
    for (const Row& row : {Row{"lasso.jpg", false}, Row{"lasso.bmp", false}, Row{"lasso.png", true},
                           Row{"lasso.tiff", true}, Row{"lasso.webp", true}}) {
        const QString path = folder.filePath(row.name);
        ASSERT_FALSE(OutputManager::write(lasso, 1, path)) << row.name;
        const QImage read(path);
        ASSERT_FALSE(read.isNull()) << row.name;
        // (2, 2) is outside the square, and (20, 20) is inside it.
        const QColor corner = read.pixelColor(2, 2);
        const QColor middle = read.pixelColor(20, 20);
        if (row.keepsAlpha) {
            EXPECT_EQ(corner.alpha(), 0) << row.name;
        } else {
            // JPEG and BMP keep no alpha, so the transparent corner must come out near white, each
            // channel at least 250.
            EXPECT_GE(std::min({corner.red(), corner.green(), corner.blue()}), 250) << row.name << " laid on white";
        }
        // A tolerance of 6 covers JPEG's lossy colours; inside the square every format stays fully
        // opaque.
        EXPECT_NEAR(middle.red(), 200, 6) << row.name;
        EXPECT_NEAR(middle.green(), 30, 6) << row.name;
        EXPECT_EQ(middle.alpha(), 255) << row.name;
    }

    const QString gif = folder.filePath("weird.gif");
    EXPECT_FALSE(OutputManager::writesFormatOf(gif)) << "GIF is read, not written";
    EXPECT_EQ(OutputManager::withWritableExtension(gif), gif + ".png");
    // A name with no extension gets ".png" too. The names below already end in written formats, in
    // any case, and come back unchanged.
    EXPECT_EQ(OutputManager::withWritableExtension(folder.filePath("notes")), folder.filePath("notes.png"));
    for (const char* name : {"a.webp", "a.JPEG", "a.tif", "a.bmp", "a.png"})
        EXPECT_EQ(OutputManager::withWritableExtension(name), name);
    QStringList titles;
    for (const auto& format : OutputManager::writableFormats()) titles << format.title;
    // The list of writable formats has a fixed order, with PNG first.
    EXPECT_EQ(titles, (QStringList{"PNG image", "JPEG image", "TIFF image", "BMP image", "WebP image"}));
}

TEST(OutputManager, AFailedWriteLeavesTheOldFileAlone) {
    QTemporaryDir folder;
    const QString path = folder.filePath("kept.png");
    ASSERT_FALSE(OutputManager::write(sample(), 1, path));
    const QByteArray before = readAll(path);

    // An empty image cannot be encoded; the existing file is checked later and must be untouched.
    const auto encoding = OutputManager::write(QImage(), 1, path);
    ASSERT_TRUE(encoding);
    EXPECT_EQ(encoding->kind, OutputError::Kind::encodingFailed);
    EXPECT_EQ(encoding->description, "The image could not be encoded.");

    // A folder we may not write to: replacing the file must fail cleanly.
    {
        // The checks after this block expect the folder to be writable again once readOnly leaves
        // scope.
        ReadOnlyFolder readOnly(folder.path());
        // Where the folder cannot be made read-only there is nothing to test, so the test is
        // skipped.
        if (!readOnly.readOnly()) GTEST_SKIP() << "cannot make a folder read-only here";
        const auto denied = OutputManager::write(sample(80, 80), 1, path);
        ASSERT_TRUE(denied);
        EXPECT_EQ(denied->kind, OutputError::Kind::fileSystem);
        EXPECT_TRUE(denied->description.contains(systemReason(EACCES))) << denied->description.toStdString();
        EXPECT_TRUE(denied->description.contains(folder.path())) << denied->description.toStdString();
        // For a path not yet created, the error names the nearest existing folder and gives the
        // system's reason.
        const auto check = OutputManager::checkFolderWritable(folder.filePath("not/made/yet"));
        ASSERT_TRUE(check) << "the folder above, which exists, is read-only";
        EXPECT_TRUE(check->description.contains(systemReason(EACCES))) << check->description.toStdString();
        EXPECT_TRUE(check->description.contains(folder.path())) << check->description.toStdString();
    }
    EXPECT_EQ(readAll(path), before);
    // With Hidden set, a leftover dot-file from the replacement would show up here.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.png"})
        << "no temporary file is left";
    EXPECT_FALSE(OutputManager::checkFolderWritable(folder.path()));
    // Checking a missing folder under a writable one succeeds and, as the next check shows,
    // creates nothing.
    EXPECT_FALSE(OutputManager::checkFolderWritable(folder.filePath("not/made/yet")));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"kept.png"})
        << "the check leaves nothing behind";
    // A path under a regular file fails, and the message names that file.
    const auto underAFile = OutputManager::checkFolderWritable(folder.filePath("kept.png/below"));
    ASSERT_TRUE(underAFile);
    EXPECT_TRUE(underAFile->description.contains(path)) << underAFile->description.toStdString();
}

// A full disk: a small memory file system, where this process may mount one.
TEST(OutputManager, AFullDiskSaysSoAndNamesTheFolder) {
    QTemporaryDir folder;
    const QByteArray mountPoint = QFile::encodeName(folder.path());
    // Mounting needs privileges the test may not have; without them the test is skipped.
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here: " << systemReason(errno).toStdString();
    // Detaches the mount on every exit from the test, failed ASSERTs included, before the
    // temporary folder is removed.
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{mountPoint};

    const QString path = folder.filePath("kept.png");
    ASSERT_FALSE(OutputManager::write(sample(), 1, path));
    const QByteArray before = readAll(path);
    // Noise does not compress: far more than 64 KiB of PNG.
    QImage noise(300, 300, QImage::Format_RGB32);
    // A fixed linear congruential sequence, so the noise is the same on every run.
    std::uint32_t state = 12345;
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, state = state * 1664525u + 1013904223u);
    const auto full = OutputManager::write(noise, 1, path);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->kind, OutputError::Kind::fileSystem);
    EXPECT_TRUE(full->description.contains(systemReason(ENOSPC))) << full->description.toStdString();
    EXPECT_TRUE(full->description.contains(folder.path())) << full->description.toStdString();
    // The full disk leaves the earlier file intact and no temporary file behind.
    EXPECT_EQ(readAll(path), before);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"kept.png"});
}

TEST(OutputManager, EnsureFolderCreatesChainsAndRefusesFiles) {
    QTemporaryDir root;
    // An existing folder is no error, and a chain of missing ones is created in one call.
    EXPECT_FALSE(OutputManager::ensureFolder(root.path()));
    EXPECT_FALSE(OutputManager::ensureFolder(root.filePath("a/b/c")));
    EXPECT_TRUE(QFileInfo(root.filePath("a/b/c")).isDir());
    QFile file(root.filePath("plain"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A regular file in the folder's place is an error, and so is any path below it, whose message
    // carries the system's ENOTDIR reason.
    EXPECT_TRUE(OutputManager::ensureFolder(root.filePath("plain")));
    const auto below = OutputManager::ensureFolder(root.filePath("plain/below"));
    ASSERT_TRUE(below);
    const QString reason = QString::fromStdString(std::generic_category().message(ENOTDIR));
    EXPECT_TRUE(below->description.contains(reason)) << "the system's reason: " << below->description.toStdString();
}

TEST(OutputManager, LoadsOnlyImagesOfAllowedFormatsAndSizes) {
    QTemporaryDir folder;
    // Writes raw bytes under a chosen name and returns the full path.
    const auto write = [&](const QString& name, const QByteArray& data) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        return file.fileName();
    };
    QString error;
    // Text under a .png name is refused, and the error names the file.
    EXPECT_FALSE(OutputManager::loadImage(write("notes.png", "just some text\n"), &error));
    EXPECT_TRUE(error.contains("notes.png")) << error.toStdString();
    EXPECT_FALSE(OutputManager::loadImage(folder.filePath("missing.png"), &error));
    EXPECT_TRUE(error.contains("could not be opened"))
        << "a missing file is not a wrong format: " << error.toStdString();
    // SVG is refused even though it is an image format.
    EXPECT_FALSE(OutputManager::loadImage(write("vector.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"), &error));

    // The header claims 20000 × 20000 while the pixel data is 1 × 1, so the refusal comes from the
    // claimed size alone.
    EXPECT_FALSE(OutputManager::loadImage(write("huge.png", pngClaiming(20000, 20000)), &error));
    EXPECT_TRUE(error.contains("too large")) << error.toStdString();

    // Content decides, not the name.
    const QString disguised = write("picture.txt", OutputManager::encode(sample(), 1, "bmp"));
    // BMP bytes under a .txt name load by content, and the scale read back is 1.
    const auto loaded = OutputManager::loadImage(disguised, &error);
    ASSERT_TRUE(loaded) << error.toStdString();
    EXPECT_EQ(loaded->image.size(), QSize(40, 20));
    EXPECT_DOUBLE_EQ(loaded->pixelScale, 1);
}

TEST(OutputManager, ClipboardOffersPngThenTiffToOtherClients) {
    // Scale 2 goes with the image; the PNG offered records it as resolution, checked at the end.
    OutputManager::copyToClipboard(sample(), 2);
    // Runs xclip to read one target from the clipboard and returns what it printed.
    const auto xclip = [](const QStringList& arguments) {
        QByteArray output;
        QProcess process;
        process.start("xclip", QStringList{"-selection", "clipboard", "-o"} + arguments);
        // Spin while xclip asks: this process serves the clipboard.
        waitUntil([&] { return process.state() == QProcess::NotRunning; }, 10000);
        return process.readAllStandardOutput();
    };
    const QList<QByteArray> targets = xclip({"-t", "TARGETS"}).split('\n');
    // The order of the TARGETS list is the order of preference, and PNG must come before TIFF.
    const qsizetype png = targets.indexOf("image/png");
    const qsizetype tiff = targets.indexOf("image/tiff");
    ASSERT_GE(png, 0) << xclip({"-t", "TARGETS"}).toStdString();
    ASSERT_GE(tiff, 0);
    EXPECT_LT(png, tiff);

    QImage pasted;
    // The pasted PNG must be pixel-identical to the copied image.
    ASSERT_TRUE(pasted.loadFromData(xclip({"-t", "image/png"}), "PNG"));
    EXPECT_EQ(pasted.convertToFormat(QImage::Format_RGB32), sample());
    // 144 pixels per inch is 144 / 0.0254 ≈ 5669.3 per metre, stored as 5669.
    EXPECT_EQ(pasted.dotsPerMeterX(), 5669) << "144 pixels per inch for a 2x capture";
}
