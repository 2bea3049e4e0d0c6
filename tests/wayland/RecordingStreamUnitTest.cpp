// The pure parts of recording on Wayland, without a desktop: where a stream buffer's picture
// lies and how it is copied into the frames' byte order, which pixels an area recording keeps,
// the 30-a-second pacing of pictures that arrive when they please, the frames' buffer pool, the
// cursor mode asked of the desktop, which stream shows the monitor to record, and the restore
// token kept in the settings.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "app/services/SettingCodecs.h"
#include "app/services/SettingsRestoreTokenStore.h"
#include "platform/DisplayCoordinates.h"
#include "platform/pipewire/FrameBufferPool.h"
#include "platform/pipewire/FramePacer.h"
#include "platform/pipewire/StreamPixels.h"
#include "platform/screencast/ScreenCastSession.h"
#include "platform/screencast/StreamMatch.h"
#include "support/PrivateConfigHome.h"
#include "support/TestSettings.h"

// How a failed expectation shows a rectangle.
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << "(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}

namespace {

TEST(StreamBuffer, APictureIsTakenOnlyWhereItsRowsFitTheBuffer) {
    static const uint8_t buffer[1] = {};
    struct Case {
        const char* what;
        std::size_t maxSize;
        std::size_t offset;
        std::ptrdiff_t stride;
        QSize size;
        bool fits;
        std::ptrdiff_t strideTaken;
    };
    const Case cases[] = {
        {"packed rows, exactly", 4 * 10 * 3, 0, 0, {10, 3}, true, 40},
        {"padded rows; the last one needs no padding", 64 * 2 + 40, 0, 64, {10, 3}, true, 64},
        {"padded rows, one byte short", 64 * 2 + 39, 0, 64, {10, 3}, false, 0},
        {"at an offset", 100 + 120, 100, 40, {10, 3}, true, 40},
        {"an offset past the end", 100, 101, 40, {10, 3}, false, 0},
        {"rows narrower than the picture", 1000, 0, 36, {10, 3}, false, 0},
        {"a negative stride", 1000, 0, -40, {10, 3}, false, 0},
        {"no picture", 1000, 0, 40, {0, 3}, false, 0},
        {"a stride so large the rows would wrap around", 1000, 0, PTRDIFF_MAX / 2, {10, 3}, false, 0},
    };
    for (const Case& c : cases) {
        const auto picture = pictureInBuffer(buffer, c.maxSize, c.offset, c.stride, c.size, StreamPixelOrder::bgrx);
        EXPECT_EQ(picture.has_value(), c.fits) << c.what;
        if (picture && c.fits) {
            EXPECT_EQ(picture->data, buffer + c.offset) << c.what;
            EXPECT_EQ(picture->stride, c.strideTaken) << c.what;
        }
    }
}

// A 4 x 3 picture with 8 bytes of padding a row, pixel (x, y) = bytes (x, y, 10 + x, 200 + y).
std::vector<uint8_t> paddedPicture() {
    std::vector<uint8_t> bytes(3 * 24, 0xee);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            uint8_t* p = bytes.data() + y * 24 + x * 4;
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = static_cast<uint8_t>(10 + x);
            p[3] = static_cast<uint8_t>(200 + y);
        }
    }
    return bytes;
}

TEST(StreamBuffer, ACutIsCopiedRowByRowIntoBlueGreenRedOrder) {
    const std::vector<uint8_t> bytes = paddedPicture();
    for (const StreamPixelOrder order : {StreamPixelOrder::bgrx, StreamPixelOrder::rgbx}) {
        const StreamPicture picture{bytes.data(), 24, QSize(4, 3), order};
        std::vector<uint8_t> frame(2 * 2 * 4, 0);
        copyToBgrx(picture, QRect(1, 1, 2, 2), frame.data(), 8);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 2; ++x) {
                const uint8_t* p = frame.data() + y * 8 + x * 4;
                const uint8_t first = static_cast<uint8_t>(1 + x);
                const uint8_t third = static_cast<uint8_t>(11 + x);
                // BGRx keeps the bytes; RGBx swaps the first and the third.
                EXPECT_EQ(p[0], order == StreamPixelOrder::bgrx ? first : third);
                EXPECT_EQ(p[1], 1 + y);
                EXPECT_EQ(p[2], order == StreamPixelOrder::bgrx ? third : first);
            }
        }
    }
}

TEST(StreamCrop, AnAreaInPointsBecomesWholeStreamPixelsRoundedOutwards) {
    struct Case {
        const char* what;
        std::optional<Rect> area;
        QSize stream;
        QSizeF logical;
        QRect expected;
    };
    const Case cases[] = {
        {"no area: the whole picture", std::nullopt, {1920, 1080}, {1920, 1080}, {0, 0, 1920, 1080}},
        {"one pixel a point", Rect{10, 20, 100, 50}, {1920, 1080}, {1920, 1080}, {10, 20, 100, 50}},
        {"two pixels a point", Rect{10, 20, 100, 50}, {3840, 2160}, {1920, 1080}, {20, 40, 200, 100}},
        {"one and a half: rounded outwards", Rect{1, 1, 3, 3}, {2880, 1620}, {1920, 1080}, {1, 1, 5, 5}},
        {"a dragged area with a negative size",
         Rect{110, 70, -100, -50},
         {1920, 1080},
         {1920, 1080},
         {10, 20, 100, 50}},
        {"partly off the monitor: cut", Rect{1900, 1000, 100, 100}, {1920, 1080}, {1920, 1080}, {1900, 1000, 20, 80}},
        {"the logical size unknown: one pixel a point", Rect{10, 20, 100, 50}, {1920, 1080}, {}, {10, 20, 100, 50}},
    };
    for (const Case& c : cases) EXPECT_EQ(streamCropRect(c.area, c.stream, c.logical), c.expected) << c.what;
    EXPECT_TRUE(streamCropRect(Rect{2000, 0, 10, 10}, {1920, 1080}, {1920, 1080}).isEmpty())
        << "an area beside the monitor keeps nothing";
}

constexpr int64_t slot = 1'000'000'000 / 30;

// The frames' size: the one the recording set, else the stream's own picture (a window picked in
// the desktop's dialog), fitted to what the movie's encoder takes.
TEST(StreamFrameSize, TheRecordingsSizeElseTheStreamsOwnWithEvenSidesWithinTheLimits) {
    struct Case {
        const char* what;
        PixelSize output;
        std::optional<Rect> area;
        QSize stream;
        QSizeF logical;
        QSize expected;
    };
    const Case cases[] = {
        {"the size the recording set", {1280, 720}, std::nullopt, {1921, 1081}, {}, {1280, 720}},
        {"a window's picture with odd sides", {}, std::nullopt, {801, 601}, {}, {800, 600}},
        {"a window larger than the encoder takes", {}, std::nullopt, {5000, 3000}, {}, {3840, 2304}},
        {"an area at two pixels a point", {}, Rect{10, 10, 101, 51}, {3840, 2160}, {1920, 1080}, {202, 102}},
        {"an area off the picture", {}, Rect{2000, 0, 10, 10}, {1920, 1080}, {1920, 1080}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(streamFrameSize(c.output, c.area, c.stream, c.logical), c.expected) << c.what;
}

TEST(FramePacer, PicturesFasterThanThirtyASecondGiveOneFrameASlotNeverTwoWithinHalfASlot) {
    FramePacer pacer(slot);
    std::vector<int64_t> taken;
    for (int64_t t = 0; t < 1'000'000'000; t += 1'000'000'000 / 60) {
        if (pacer.admit(t)) taken.push_back(t);
    }
    EXPECT_EQ(taken.front(), 0) << "the first picture goes at once";
    EXPECT_GE(taken.size(), 29u);
    EXPECT_LE(taken.size(), 31u);
    for (std::size_t i = 1; i < taken.size(); ++i) EXPECT_GE(taken[i] - taken[i - 1], slot / 2);
}

TEST(FramePacer, AnEarlyPictureWaitsForItsSlotAndAPictureAfterAPauseGoesAtOnce) {
    FramePacer pacer(slot);
    ASSERT_TRUE(pacer.admit(0));
    EXPECT_FALSE(pacer.admit(slot - 2'000'000)) << "2 ms early";
    EXPECT_EQ(pacer.nextAt(), slot);
    EXPECT_TRUE(pacer.admit(pacer.nextAt())) << "the slot has come";
    EXPECT_TRUE(pacer.admit(10 * slot + 5)) << "after a still screen";
    EXPECT_FALSE(pacer.admit(10 * slot + 6));
    // A desktop that sends pictures at about 30 a second, early or late by a few milliseconds,
    // loses none: each either goes at once or waits a moment for its slot.
    FramePacer steady(slot);
    int lost = 0;
    int64_t waiting = -1;
    for (int i = 0; i < 300; ++i) {
        const int64_t arrival = i * slot + ((i * 7919) % 7 - 3) * 1'000'000;
        if (waiting >= 0 && arrival >= waiting) {
            ASSERT_TRUE(steady.admit(waiting));
            waiting = -1;
        }
        if (steady.admit(arrival)) continue;
        if (waiting >= 0) ++lost; // the one waiting is replaced
        waiting = steady.nextAt();
    }
    EXPECT_EQ(lost, 0);
}

TEST(FrameBufferPool, AtMostTheGivenNumberOfFramesLiveAndAReleasedFrameFreesItsBuffer) {
    auto pool = FrameBufferPool::create(QSize(8, 4), 3);
    ASSERT_TRUE(pool);
    std::vector<std::shared_ptr<const VideoFrame>> frames;
    for (int i = 0; i < 3; ++i) {
        const int index = pool->take();
        ASSERT_GE(index, 0);
        std::memset(pool->pixels(index), i, 8 * 4 * 4);
        frames.push_back(pool->frame(index, i));
    }
    EXPECT_EQ(pool->take(), -1) << "every buffer is held";
    EXPECT_EQ(frames[1]->width, 8);
    EXPECT_EQ(frames[1]->bytesPerLine, 32);
    EXPECT_EQ(frames[1]->pixels[31], 1);
    const uint8_t* freed = frames[1]->pixels;
    std::thread([held = std::move(frames[1])]() mutable { held.reset(); }).join();
    const int again = pool->take();
    ASSERT_GE(again, 0);
    EXPECT_EQ(pool->pixels(again), freed);
    // The pool outlives the pool's owner while a frame lives.
    std::weak_ptr<FrameBufferPool> weak = pool;
    pool.reset();
    EXPECT_FALSE(weak.expired());
    frames.clear();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(FrameBufferPool::create(QSize(0, 4), 3), nullptr);
}

TEST(ScreenCastSession, TheCursorIsAskedInThePictureElseBesideItElseLeftOut) {
    using Mode = ScreenCastSession::CursorMode;
    struct Case {
        uint32_t offered;
        bool shown;
        Mode expected;
    };
    const Case cases[] = {
        {7, true, Mode::embedded}, {5, true, Mode::metadata}, {1, true, Mode::hidden},
        {7, false, Mode::hidden},  {0, true, Mode::hidden},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScreenCastSession::chooseCursorMode(c.offered, c.shown), c.expected) << c.offered << c.shown;
}

// Every monitor of a layout is listed as the screen capture lists it (its frame relative to the
// primary monitor's top-left corner) and must find its own stream among the session's streams,
// which the desktop places in its logical layout, the coordinates Qt gives its screens.
TEST(StreamMatch, EachMonitorFindsItsOwnStreamWhateverTheLayout) {
    struct Monitor {
        QRect layout;     ///< Qt's geometry of the screen, in the desktop's logical coordinates
        QSize streamSize; ///< what the desktop reports (rounded where the scale is fractional)
    };
    struct Layout {
        const char* what;
        std::vector<Monitor> monitors; ///< the primary one first
    };
    const Layout layouts[] = {
        {"primary left of the other", {{{0, 0, 1920, 1080}, {1920, 1080}}, {{1920, 0, 1920, 1080}, {1920, 1080}}}},
        {"primary right of the other", {{{1920, 0, 1920, 1080}, {1920, 1080}}, {{0, 0, 1920, 1080}, {1920, 1080}}}},
        {"stacked, primary below", {{{0, 1080, 1920, 1080}, {1920, 1080}}, {{0, 0, 1920, 1080}, {1920, 1080}}}},
        {"stacked, primary above", {{{0, 0, 1920, 1080}, {1920, 1080}}, {{0, 1080, 1920, 1080}, {1920, 1080}}}},
        {"primary lower, right of the other",
         {{{1920, 300, 1920, 1080}, {1920, 1080}}, {{0, 0, 1920, 1080}, {1920, 1080}}}},
        {"a monitor at twice the scale (3840 x 2160 pixels) right of the primary",
         {{{0, 0, 2560, 1440}, {2560, 1440}}, {{2560, 0, 1920, 1080}, {1920, 1080}}}},
        {"a primary at 1.5 times the scale (2560 x 1440 pixels, 1706.67 points) right of the other",
         {{{1920, 0, 1706, 960}, {1707, 960}}, {{0, 0, 1920, 1080}, {1920, 1080}}}},
        {"three in a row, the primary in the middle",
         {{{1920, 0, 1920, 1080}, {1920, 1080}},
          {{0, 0, 1920, 1080}, {1920, 1080}},
          {{3840, 0, 1920, 1080}, {1920, 1080}}}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        const QPointF primaryTopLeft = layout.monitors.front().layout.topLeft();
        std::vector<ScreenCastSession::Stream> streams;
        for (const Monitor& monitor : layout.monitors) {
            ScreenCastSession::Stream stream;
            stream.nodeId = uint32_t(40 + streams.size());
            stream.position = monitor.layout.topLeft();
            stream.size = monitor.streamSize;
            streams.push_back(stream);
        }
        for (std::size_t i = 0; i < layout.monitors.size(); ++i) {
            const Rect frame =
                DisplayCoordinates::displayGlobalFromQt(QRectF(layout.monitors[i].layout), primaryTopLeft);
            const QRectF monitor = StreamMatch::layoutRect(frame, primaryTopLeft);
            EXPECT_EQ(StreamMatch::streamShowing(streams, monitor), std::optional<std::size_t>(i)) << "monitor " << i;
            // Alone in a session, the stream of another monitor is not taken for this one.
            for (std::size_t j = 0; j < streams.size(); ++j)
                EXPECT_EQ(StreamMatch::showsMonitor(streams[j], monitor), i == j)
                    << "monitor " << i << ", stream " << j;
        }
    }
    // A desktop that does not say where its stream lies or how large it is: the stream counts.
    EXPECT_TRUE(StreamMatch::showsMonitor(ScreenCastSession::Stream{}, QRectF(1920, 0, 1920, 1080)));
}

TEST(RestoreToken, OnlyATokenLikeTextIsReadFromTheSettingsFile) {
    struct Case {
        QVariant stored;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {QStringLiteral("48295f7f-a178-47c7-941c-b0f788dc2e93"),
         QStringLiteral("48295f7f-a178-47c7-941c-b0f788dc2e93")},
        {QStringLiteral("kde_token.1_A"), QStringLiteral("kde_token.1_A")},
        {QString(), std::nullopt},
        {QStringLiteral("a b"), std::nullopt},
        {QStringLiteral("a\nb"), std::nullopt},
        {QString(257, u'a'), std::nullopt},
        {QStringList{QStringLiteral("a")}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(decodeToken(c.stored), c.expected) << c.stored.toString().toStdString();
}

TEST(RestoreToken, ANewTokenFromAWorkerIsReadAtOnceAndReachesTheSettingsOnTheMainThread) {
    AppSettings& settings = testSettings();
    settings.screencastRestoreToken.set(QStringLiteral("first"));
    SettingsRestoreTokenStore store(settings);
    EXPECT_EQ(store.restoreToken(), QStringLiteral("first"));
    std::thread([&] { store.setRestoreToken(QStringLiteral("second")); }).join();
    EXPECT_EQ(store.restoreToken(), QStringLiteral("second"));
    QCoreApplication::processEvents();
    EXPECT_EQ(settings.screencastRestoreToken.value(), QStringLiteral("second"));
    // Kept in the file: a new store over it reads the token.
    AppSettings reread(AppSettings::userDomainFile(), AppSettings::userFormerDomainFile());
    EXPECT_EQ(reread.screencastRestoreToken.value(), QStringLiteral("second"));
}

} // namespace
