// The GIF exporter on small movies made with the ffmpeg command: what the written GIF holds (read back
// with giflib), which movie frames it samples, that an old GIF survives every failure and that bad
// movies fail with a clear message.
#include <atomic>
#include <cstdlib>
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gif_lib.h>
#include <gtest/gtest.h>

#include "app/recording/GIFExporter.h"
#include "app/recording/MovieFrameSampler.h"
#include "support/ReadOnlyFolder.h"

namespace {

using Kind = GIFExportError::Kind;

// One image as giflib reports it: its rectangle on the logical screen and, from its graphics
// control block, the delay in hundredths of a second and the transparent colour index. delay stays
// -1 without such a block.
struct GifFrame {
    int left = 0, top = 0, width = 0, height = 0;
    int delay = -1;
    int transparent = NO_TRANSPARENT_COLOR;
};

// read is false when the file couldn't be opened or fully read; the other fields then keep their
// defaults.
struct GifContents {
    bool read = false;
    int width = 0, height = 0;
    int loopCount = -1; // from NETSCAPE2.0; -1 without it
    std::vector<GifFrame> frames;
    std::vector<uint8_t> firstRgb; // frame 0 as RGB, width x height
};

// Loads the whole file with DGifSlurp, then copies the screen size, each frame's rectangle and
// control block, and the looping count. Only frame 0 is drawn into firstRgb.
GifContents readGif(const QString& path) {
    GifContents gif;
    int error = 0;
    // The path goes through the file system's encoding so that names outside ASCII still open.
    GifFileType* file = DGifOpenFileName(QFile::encodeName(path).constData(), &error);
    if (file == nullptr) return gif;
    if (DGifSlurp(file) == GIF_OK) {
        gif.read = true;

        gif.width = file->SWidth;
        gif.height = file->SHeight;
        for (int i = 0; i < file->ImageCount; ++i) {
            const SavedImage& image = file->SavedImages[i];
            GifFrame frame{image.ImageDesc.Left, image.ImageDesc.Top, image.ImageDesc.Width, image.ImageDesc.Height};
            GraphicsControlBlock control{};
            // This fails when frame i has no graphics control block, and the frame then keeps
            // delay -1 and no transparent colour.
            if (DGifSavedExtensionToGCB(file, i, &control) == GIF_OK) {
                frame.delay = control.DelayTime;
                frame.transparent = control.TransparentColor;
            }
            // The application extension is stored as two blocks: the 11-byte name, then its data.
            // The looping data is 3 bytes, sub-block id 1 followed by a little-endian count, so
            // bytes 1, 0, 0 give 0, which GIF readers take as looping forever. e + 1 keeps the
            // pair inside the array.
            for (int e = 0; e + 1 < image.ExtensionBlockCount; ++e) {
                const ExtensionBlock& block = image.ExtensionBlocks[e];
                const ExtensionBlock& data = image.ExtensionBlocks[e + 1];
                if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
                    std::string(reinterpret_cast<char*>(block.Bytes), 11) == "NETSCAPE2.0" && data.ByteCount == 3 &&
                    data.Bytes[0] == 1)
                    gif.loopCount = data.Bytes[1] | (data.Bytes[2] << 8);
            }
            gif.frames.push_back(frame);
        }
        if (file->ImageCount > 0) {
            const SavedImage& image = file->SavedImages[0];
            // The frame's own colour map wins; otherwise the screen's global one is used.
            const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : file->SColorMap;
            // The buffer covers the whole screen, and any part outside the first frame's rectangle
            // stays black (zero).
            gif.firstRgb.assign(static_cast<size_t>(gif.width * gif.height * 3), 0);
            for (int y = 0; y < image.ImageDesc.Height; ++y)
                for (int x = 0; x < image.ImageDesc.Width; ++x) {
                    // RasterBits holds one colour index per pixel, row by row, at the frame's
                    // width rather than the screen's.
                    const GifColorType c = map->Colors[image.RasterBits[y * image.ImageDesc.Width + x]];
                    const size_t at =
                        static_cast<size_t>(((y + image.ImageDesc.Top) * gif.width + x + image.ImageDesc.Left) * 3);
                    gif.firstRgb[at] = c.Red;
                    gif.firstRgb[at + 1] = c.Green;
                    gif.firstRgb[at + 2] = c.Blue;
                }
        }
    }
    // The handle is closed after a failed slurp as well as after a good one.
    DGifCloseFile(file, &error);
    return gif;
}

// Each test gets a fresh temporary folder, and every movie and GIF it makes lives there.
class GifExporterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }

    QString path(const QString& name) const { return folder_.filePath(name); }

    // Runs ffmpeg with the given input and output arguments; the movie lands at name.
    QString makeMovie(const QString& name, const QString& arguments) const {
        const QString movie = path(name);
        // -nostdin keeps ffmpeg off the test's input, and -y lets a loop reuse the same file name.
        // The output path is single-quoted for the shell, so arguments must be shell-ready and the
        // path must hold no single quote.
        const QString command = QStringLiteral("ffmpeg -loglevel error -nostdin -y %1 '%2'").arg(arguments, movie);
        // A nonzero exit status is recorded as a failure, but the path is still returned.
        EXPECT_EQ(std::system(command.toLocal8Bit().constData()), 0) << command.toStdString();
        return movie;
    }

    // A plain H.264 movie of a moving test pattern.
    QString testMovie(const QString& name, const QString& size, double seconds, int rate) const {
        // The lavfi source testsrc2 takes size, frame rate and duration; 4:2:0 pixels give an
        // ordinary H.264 stream.
        return makeMovie(name, QStringLiteral("-f lavfi -i testsrc2=s=%1:r=%2:d=%3 -c:v libx264 -preset ultrafast "
                                              "-pix_fmt yuv420p")
                                   .arg(size)
                                   .arg(rate)
                                   .arg(seconds));
    }

    // Hidden and system files are listed too, so anything left beside the GIF shows up; folders
    // are not listed.
    QStringList entries() const { return QDir(folder_.path()).entryList(QDir::Files | QDir::Hidden | QDir::System); }

    // An ASSERT failure here returns only from this helper, not from the calling test.
    static void writeFile(const QString& file, const QByteArray& bytes) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    // A file that can't be opened reads as empty bytes.
    static QByteArray readFile(const QString& file) {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    QTemporaryDir folder_;
};

TEST_F(GifExporterTest, FramesDelaysAndLoopFollowTheMovieLength) {
    struct Case {
        double seconds;
        int frames;
    };
    // Shorter than one interval still gives one frame; 2.35 s at 10 fps gives floor(23.5).
    for (const Case& c : {Case{0.05, 1}, Case{2.35, 23}}) {
        SCOPED_TRACE(c.seconds);
        const QString movie = testMovie(QStringLiteral("clip.mp4"), QStringLiteral("320x240"), c.seconds, 20);
        const QString gifPath = path(QStringLiteral("clip.gif"));
        // 10 frames per second and a largest side of 960, so a 320 x 240 movie keeps its size.
        auto result = GIFExporter::exportMovie(movie, gifPath, 10.0, 960);
        ASSERT_TRUE(result) << result.error().description().toStdString();
        const GifContents gif = readGif(gifPath);
        ASSERT_TRUE(gif.read);
        EXPECT_TRUE(readFile(gifPath).startsWith("GIF89a"));
        // The NETSCAPE looping block is present with count 0.
        EXPECT_EQ(gif.loopCount, 0);
        EXPECT_EQ(gif.width, 320);
        EXPECT_EQ(gif.height, 240);
        ASSERT_EQ(static_cast<int>(gif.frames.size()), c.frames);
        // 10 hundredths of a second per frame matches 10 frames per second.
        for (const GifFrame& frame : gif.frames) EXPECT_EQ(frame.delay, 10);
    }
}

// The 0.05 passed to sample is half an interval at 10 frames per second.
TEST_F(GifExporterTest, SamplesTheFrameNearestEachTimeWithinHalfAnInterval) {
    struct Case {
        int movieRate;
        double at;
        double expected; // presentation time of the frame handed out
    };
    // At 4 fps the frames show at 0, 0.25, 0.5 and 0.75. At 0.2 the next frame, 0.25, is exactly
    // 0.05 away and is taken; at 0.45 the frame at 0.5 is 0.05 away and wins over 0.25.
    const Case cases[] = {
        {24, 0.0, 0.0}, {24, 0.1, 2.0 / 24}, {24, 0.2, 5.0 / 24}, {24, 0.3, 7.0 / 24}, {24, 0.5, 12.0 / 24},
        {4, 0.1, 0.0},  {4, 0.2, 0.25},      {4, 0.3, 0.25},      {4, 0.4, 0.25}, // the next frame (0.5) is more than half an interval away: the one shown at 0.4
        {4, 0.45, 0.5}, {4, 5.0, 0.75},                                           // after the end: the last frame
    };
    for (int rate : {24, 4}) {
        const QString movie = testMovie(QStringLiteral("rate%1.mp4").arg(rate), QStringLiteral("160x120"), 1.0, rate);
        // 160 x 120 is under the 960 limit, so pictures keep the movie's size: 160 * 120 * 4 RGBA
        // bytes.
        auto sampler = MovieFrameSampler::open(movie, 960);
        ASSERT_TRUE(sampler) << sampler.error().toStdString();
        // One picture is reused for every sample.
        MovieFrameSampler::Picture picture;
        for (const Case& c : cases) {
            if (c.movieRate != rate) continue;
            SCOPED_TRACE(testing::Message() << rate << " fps at " << c.at);
            auto sampled = sampler.value()->sample(c.at, 0.05, picture, nullptr);
            ASSERT_TRUE(sampled) << sampled.error().toStdString();
            EXPECT_NEAR(sampler.value()->lastSampleTime(), c.expected, 1e-3);
            EXPECT_EQ(picture.rgba.size(), size_t(160 * 120 * 4));
        }
    }
}

TEST_F(GifExporterTest, FramesFitTheLargestSideAndStandUpright) {
    // 1920 x 1080 halves; smaller movies are not enlarged.
    struct Case {
        QString size;
        int maxSide, width, height;
    };
    // The longer side is fitted and the aspect kept: 300 x 400 with a limit of 200 gives 150 x
    // 200.
    for (const Case& c :
         {Case{"1920x1080", 960, 960, 540}, Case{"400x300", 960, 400, 300}, Case{"300x400", 200, 150, 200}}) {
        SCOPED_TRACE(c.size.toStdString());
        const QString movie = testMovie(QStringLiteral("big.mp4"), c.size, 0.2, 10);
        auto result = GIFExporter::exportMovie(movie, path(QStringLiteral("big.gif")), 10.0, c.maxSide);
        ASSERT_TRUE(result) << result.error().description().toStdString();
        const GifContents gif = readGif(path(QStringLiteral("big.gif")));
        EXPECT_EQ(gif.width, c.width);
        EXPECT_EQ(gif.height, c.height);
    }

    // Red left half, blue right half, stored with a quarter turn: shown upright it is 180 x 320,
    // blue on top.
    makeMovie(QStringLiteral("flat.mp4"), QStringLiteral("-f lavfi -i color=red:s=320x180:r=10:d=0.3,drawbox=x=160:y=0:"
                                                         "w=160:h=180:c=blue:t=fill -c:v libx264 -pix_fmt yuv420p"));
    // -c copy rewrites only the container, adding a rotate tag, so the stored pixels stay 320 x
    // 180.
    const QString rotated =
        makeMovie(QStringLiteral("rotated.mp4"),
                  QStringLiteral("-i '%1' -c copy -metadata:s:v:0 rotate=90").arg(path(QStringLiteral("flat.mp4"))));
    auto result = GIFExporter::exportMovie(rotated, path(QStringLiteral("rotated.gif")), 10.0, 960);
    ASSERT_TRUE(result) << result.error().description().toStdString();
    const GifContents gif = readGif(path(QStringLiteral("rotated.gif")));
    // The quarter turn swaps width and height.
    ASSERT_EQ(gif.width, 180);
    ASSERT_EQ(gif.height, 320);
    // Returns R, G, B of firstRgb at x, y.
    const auto pixel = [&](int x, int y) {
        const size_t at = static_cast<size_t>((y * gif.width + x) * 3);
        return std::vector<int>{gif.firstRgb[at], gif.firstRgb[at + 1], gif.firstRgb[at + 2]};
    };
    // Near the top it is blue and near the bottom red; the loose bounds allow for colour loss in
    // H.264.
    EXPECT_GT(pixel(90, 40)[2], 200);
    EXPECT_LT(pixel(90, 40)[0], 60);
    EXPECT_GT(pixel(90, 280)[0], 200);
    EXPECT_LT(pixel(90, 280)[2], 60);
}

// -qp 0 with 4:4:4 pixels encodes without loss, so the grey stays identical from frame to frame.
TEST_F(GifExporterTest, OnlyTheChangedRectangleIsWrittenAfterTheFirstFrame) {
    // A still grey screen with a small box moving across it.
    const QString movie =
        makeMovie(QStringLiteral("screen.mp4"),
                  QStringLiteral("-f lavfi -i color=gray:s=640x360:r=10:d=1 -f lavfi -i color=red:s=40x40:r=10:d=1 "
                                 "-filter_complex overlay=x='20+t*100':y=100 "
                                 "-c:v libx264 -qp 0 -pix_fmt yuv444p"));
    auto result = GIFExporter::exportMovie(movie, path(QStringLiteral("screen.gif")), 10.0, 960);
    ASSERT_TRUE(result) << result.error().description().toStdString();
    const GifContents gif = readGif(path(QStringLiteral("screen.gif")));
    // One second at 10 frames per second gives 10 frames.
    ASSERT_EQ(gif.frames.size(), 10u);
    EXPECT_EQ(gif.frames[0].width, 640);
    EXPECT_EQ(gif.frames[0].height, 360);
    // The box moves 100 pixels a second, 10 per frame, on rows 100 to 139. Old and new positions
    // together span about 50 x 40, so the bounds of 80, 60 and a top of at least 80 leave room to
    // spare.
    for (size_t i = 1; i < gif.frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(gif.frames[i].width, 80);
        EXPECT_LE(gif.frames[i].height, 60);
        EXPECT_GE(gif.frames[i].top, 80);
    }
}

TEST_F(GifExporterTest, ProgressRisesToExactlyOneAndNeverReportsZero) {
    // 0.75 s at 10 fps gives floor(7.5) = 7 frames, so one report per frame: 1/7 up to 7/7.
    const QString movie = testMovie(QStringLiteral("p.mp4"), QStringLiteral("160x120"), 0.75, 20);
    std::vector<double> values;
    auto result = GIFExporter::exportMovie(movie, path(QStringLiteral("p.gif")), 10.0, 960,
                                           [&](double value) { values.push_back(value); });
    ASSERT_TRUE(result);
    ASSERT_EQ(values.size(), 7u);
    for (size_t i = 0; i < values.size(); ++i) EXPECT_DOUBLE_EQ(values[i], double(i + 1) / 7.0);
    // Exact equality, stricter than EXPECT_DOUBLE_EQ, so the last report is 1.0 itself.
    EXPECT_EQ(values.back(), 1.0);
}

TEST_F(GifExporterTest, ReplacesAnOldGifOnlyWhenTheNewOneIsComplete) {
    const QString movie = testMovie(QStringLiteral("m.mp4"), QStringLiteral("160x120"), 0.5, 10);
    const QString gifPath = path(QStringLiteral("m.gif"));
    const QByteArray old("GIF89a old animation");

    // The old bytes begin "GIF89a" but hold no real GIF.
    writeFile(gifPath, old);
    auto replaced = GIFExporter::exportMovie(movie, gifPath);
    ASSERT_TRUE(replaced) << replaced.error().description().toStdString();
    // 0.5 s at 10 fps gives 5 frames, so the new GIF took the old one's place.
    EXPECT_EQ(readGif(gifPath).frames.size(), 5u);
    // Only the GIF and the movie remain: no temporary file is left behind.
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("m.gif"), QStringLiteral("m.mp4")}));

    // A failing movie, a cancelled export and a folder that became read-only leave the old GIF
    // as it was and nothing beside it.
    writeFile(gifPath, old);
    writeFile(path(QStringLiteral("text.mp4")), "just some words, not a movie\n");
    auto bad = GIFExporter::exportMovie(path(QStringLiteral("text.mp4")), gifPath);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, Kind::movie);

    std::atomic<bool> cancel{false};
    std::vector<double> progress;
    auto cancelled = GIFExporter::exportMovie(
        movie, gifPath, 10.0, 960,
        [&](double value) {
            progress.push_back(value);
            // Cancelling inside the second progress report stops the export before a third one.
            if (progress.size() == 2) cancel = true;
        },
        &cancel);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, Kind::cancelled);
    EXPECT_EQ(progress.size(), 2u);
    // The old GIF is unchanged byte for byte.
    EXPECT_EQ(readFile(gifPath), old);
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("m.gif"), QStringLiteral("m.mp4"), QStringLiteral("text.mp4")}));

    {
        ReadOnlyFolder readOnly(folder_.path());
        // Where permissions don't stop this user, the check can't be made, and the test ends as
        // skipped.
        if (!readOnly.readOnly()) GTEST_SKIP() << "this user writes through permissions";
        auto refused = GIFExporter::exportMovie(movie, gifPath);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, Kind::cannotCreateFile);
        EXPECT_EQ(refused.error().description(), QStringLiteral("The GIF file couldn't be created."));
    }
    EXPECT_EQ(readFile(gifPath), old);
    EXPECT_EQ(entries(), (QStringList{QStringLiteral("m.gif"), QStringLiteral("m.mp4"), QStringLiteral("text.mp4")}));
}

TEST_F(GifExporterTest, BadMoviesFailWithAClearMessageAndWriteNothing) {
    const QString good = testMovie(QStringLiteral("good.mp4"), QStringLiteral("320x240"), 1.0, 10);
    const QByteArray goodBytes = readFile(good);
    writeFile(path(QStringLiteral("empty.mp4")), {});
    writeFile(path(QStringLiteral("words.mp4")), "not a movie at all\n");
    writeFile(path(QStringLiteral("truncated.mp4")), goodBytes.left(goodBytes.size() / 2)); // index at the end
    // MPEG-4 Part 2 video instead of H.264.
    makeMovie(QStringLiteral("mpeg4.mp4"), QStringLiteral("-f lavfi -i testsrc2=s=160x120:r=10:d=0.5 -c:v mpeg4"));
    makeMovie(QStringLiteral("sound.mp4"), QStringLiteral("-f lavfi -i sine=d=0.5 -c:a aac"));
    // 9000 pixels wide; the message is expected to give the size.
    makeMovie(QStringLiteral("huge.mp4"), QStringLiteral("-f lavfi -i color=black:s=9000x16:r=10:d=0.2 -c:v libx264 "
                                                         "-preset ultrafast -pix_fmt yuv420p"));
    struct Case {
        QString movie;
        QString message;
    };
    const Case cases[] = {
        {QStringLiteral("missing.mp4"), QStringLiteral("The movie file doesn't exist.")},
        {QStringLiteral("empty.mp4"), QStringLiteral("The movie file is empty.")},
        {QStringLiteral("words.mp4"), QStringLiteral("The file isn't a movie that can be read")},
        {QStringLiteral("truncated.mp4"), QStringLiteral("The file isn't a movie that can be read")},
        {QStringLiteral("mpeg4.mp4"), QStringLiteral("The movie isn't H.264 video")},
        {QStringLiteral("sound.mp4"), QStringLiteral("The movie has no video track.")},
        {QStringLiteral("huge.mp4"), QStringLiteral("The movie's pictures are too large (9000 × 16 pixels).")},
    };
    // Only the start of each message is compared, so detail can follow it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.movie.toStdString());
        auto result = GIFExporter::exportMovie(path(c.movie), path(QStringLiteral("out.gif")));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, Kind::movie);
        EXPECT_TRUE(result.error().description().startsWith(c.message)) << result.error().description().toStdString();
        // No GIF is left for any bad movie.
        EXPECT_FALSE(QFile::exists(path(QStringLiteral("out.gif"))));
    }
    // No file whose name contains out.gif remains either, such as a leftover temporary one.
    EXPECT_FALSE(entries().join(' ').contains(QStringLiteral("out.gif")));
}

// For cannotCreateFile and finalizeFailed the description is fixed, and the detail text
// (Permission denied here) isn't shown. For movie the detail is the description itself.
TEST(GifExportErrorTest, DescriptionsAreTheUserFacingTexts) {
    EXPECT_EQ((GIFExportError{Kind::cannotCreateFile, QStringLiteral("Permission denied")}.description()),
              QStringLiteral("The GIF file couldn't be created."));
    EXPECT_EQ((GIFExportError{Kind::finalizeFailed, {}}.description()),
              QStringLiteral("The GIF couldn't be finished."));
    EXPECT_EQ((GIFExportError{Kind::movie, QStringLiteral("The movie has no video track.")}.description()),
              QStringLiteral("The movie has no video track."));
}

} // namespace
