// The desktop portal's screenshot as the program uses it: one picture of the whole desktop cut
// into one per display, and which of the files a portal names may be removed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QTemporaryDir>

#include "platform/portal/PortalScreenshot.h"

namespace {

CaptureDisplay display(uint32_t id, Rect frame, double scale) {
    return {id, frame, scale, QStringLiteral("D%1").arg(id)};
}

// A desktop picture whose every display is filled with its own colour.
QImage desktopPicture(QSize size, const std::vector<std::pair<QRect, QColor>>& areas) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    for (const auto& [area, colour] : areas) painter.fillRect(area, colour);
    return image;
}

} // namespace

TEST(PortalScreenshot, TheDesktopPictureIsCutPerDisplayAtItsScale) {
    const CaptureDisplay left = display(1, {0, 0, 1920, 1080}, 1);
    const CaptureDisplay right = display(2, {1920, 0, 1280, 1024}, 1);
    // The right display below the top edge, the box taller than either: side by side at scale 1.
    const QImage whole =
        desktopPicture({3200, 1080}, {{QRect(0, 0, 1920, 1080), Qt::red}, {QRect(1920, 0, 1280, 1024), Qt::green}});
    auto pieces = PortalScreenshot::cut(whole, {right, left}, {left, right});
    ASSERT_TRUE(pieces);
    ASSERT_EQ(pieces->size(), 2u);
    EXPECT_EQ(pieces->at(0).size(), QSize(1280, 1024));
    EXPECT_EQ(pieces->at(0).pixelColor(0, 0), QColor(Qt::green));
    EXPECT_EQ(pieces->at(0).pixelColor(1279, 1023), QColor(Qt::green));
    EXPECT_EQ(pieces->at(1).size(), QSize(1920, 1080));
    EXPECT_EQ(pieces->at(1).pixelColor(1919, 1079), QColor(Qt::red));
    EXPECT_EQ(pieces->at(1).format(), QImage::Format_RGB32);

    // A piece reads the picture where it is: it outlives the picture, and whoever paints on it
    // paints on a copy of their own.
    QImage piece;
    {
        const QImage own = whole.copy();
        piece = PortalScreenshot::cut(own, {right}, {left, right})->at(0);
    }
    EXPECT_EQ(piece.pixelColor(1279, 1023), QColor(Qt::green));
    QImage kept = piece;
    piece.fill(Qt::blue);
    EXPECT_EQ(kept.pixelColor(0, 0), QColor(Qt::green));
    EXPECT_EQ(pieces->at(0).pixelColor(0, 0), QColor(Qt::green));
    pieces->at(0).setPixelColor(0, 0, Qt::blue);
    EXPECT_EQ(whole.pixelColor(1920, 0), QColor(Qt::green));

    // A desktop at scale 2: the picture has twice the points in pixels, each piece too.
    const CaptureDisplay top = display(1, {0, 0, 800, 600}, 2);
    const CaptureDisplay bottom = display(2, {0, 600, 800, 600}, 2);
    const QImage doubled =
        desktopPicture({1600, 2400}, {{QRect(0, 0, 1600, 1200), Qt::blue}, {QRect(0, 1200, 1600, 1200), Qt::yellow}});
    pieces = PortalScreenshot::cut(doubled, {bottom}, {top, bottom});
    ASSERT_TRUE(pieces);
    EXPECT_EQ(pieces->at(0).size(), QSize(1600, 1200));
    EXPECT_EQ(pieces->at(0).pixelColor(0, 0), QColor(Qt::yellow));

    // A picture that shows less than the displays span is refused, not cut short.
    const auto tooSmall = PortalScreenshot::cut(whole.copy(0, 0, 3200, 500), {left}, {left, right});
    ASSERT_FALSE(tooSmall);
    EXPECT_EQ(tooSmall.error().code, ScreenCaptureError::grabFailed);
    EXPECT_FALSE(PortalScreenshot::cut(QImage(), {left}, {left}));
}

// The portal hands back a path, and a peer on the bus could name any: only a regular file of
// ours inside our own folders is removed.
TEST(PortalScreenshot, OnlyOurOwnRegularFilesInOurFoldersAreRemovable) {
    QTemporaryDir own, elsewhere;
    const QString folder = own.path();
    const auto file = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("png") == 3;
    };
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("Pictures")));
    ASSERT_TRUE(file(folder + QStringLiteral("/Pictures/Screenshot.png")));
    ASSERT_TRUE(file(elsewhere.path() + QStringLiteral("/precious.txt")));
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path() + QStringLiteral("/precious.txt")).constData(),
                        QFile::encodeName(folder + QStringLiteral("/Pictures/link.png")).constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(),
                        QFile::encodeName(folder + QStringLiteral("/linked")).constData()),
              0);
    const struct {
        QString path;
        bool removable;
    } cases[] = {
        {folder + QStringLiteral("/Pictures/Screenshot.png"), true},
        {folder + QStringLiteral("/Pictures/link.png"), false},   // a link, wherever it leads
        {folder + QStringLiteral("/linked/precious.txt"), false}, // through a linked folder
        {folder + QStringLiteral("/Pictures/../../") + QFileInfo(elsewhere.path()).fileName() +
             QStringLiteral("/precious.txt"),
         false},                                                     // out of the folder by ".."
        {elsewhere.path() + QStringLiteral("/precious.txt"), false}, // outside our folders
        {folder + QStringLiteral("/Pictures"), false},               // a folder
        {folder + QStringLiteral("/Pictures/missing.png"), false},
        {QStringLiteral("Pictures/Screenshot.png"), false}, // relative
    };
    for (const auto& c : cases)
        EXPECT_EQ(PortalScreenshot::mayRemove(c.path, {folder}), c.removable) << c.path.toStdString();
    EXPECT_FALSE(
        PortalScreenshot::mayRemove(folder + QStringLiteral("/Pictures/Screenshot.png"), {QStringLiteral("/")}))
        << "the root folder is nobody's own folder";
}
