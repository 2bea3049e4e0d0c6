// The screenshot PNG encoder: what it writes must read back exactly.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include <QColor>
#include <QImage>
#include <QRandomGenerator>
#include <QtEndian>

#include "app/services/PngEncoder.h"

namespace {

QImage noisy(QSize size, QImage::Format format, quint32 seed) {
    QImage image(size, format);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            // Flat runs and noise, as screen content has both.
            const bool flat = (x / 7 + y / 5) % 3 == 0;
            const int alpha = format == QImage::Format_RGB32 ? 255 : int(random.bounded(256));
            image.setPixelColor(
                x, y,
                flat ? QColor(30, 60, 90, alpha)
                     : QColor(int(random.bounded(256)), int(random.bounded(256)), int(random.bounded(256)), alpha));
        }
    return image;
}

// Smooth colour fields with grain, as photographs have: rows that Average and
// Paeth filter best, beside the flat and noisy ones above.
QImage grainy(QSize size, QImage::Format format, quint32 seed) {
    QImage image(size, format);
    QRandomGenerator random(seed);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const auto channel = [&](int base) { return std::clamp(base + int(random.bounded(9)) - 4, 0, 255); };
            const int alpha = format == QImage::Format_RGB32 ? 255 : channel(200);
            image.setPixelColor(x, y, QColor(channel(x % 256), channel((x + y) / 2 % 256), channel(y % 256), alpha));
        }
    return image;
}

// Screen content: a plain ground with text-like marks and a few bars, which leaves rows the
// filters predict almost entirely.
QImage screenLike(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(240, 240, 236));
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            if ((y % 14 < 9) && (x * 7 + y * 3) % 11 < 4 && x % 60 < 50) image.setPixel(x, y, qRgb(20, 20, 30));
            if (y % 40 < 3) image.setPixel(x, y, qRgb(40, 90, 200));
        }
    return image;
}

// The zlib stream of a PNG's IDAT chunks, inflated strictly: the whole stream and nothing after
// it, checksum verified. Fails the test otherwise; returns the filtered rows.
std::vector<unsigned char> inflateIdat(const QByteArray& png) {
    QByteArray stream;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const auto length = qsizetype(qFromBigEndian<quint32>(png.constData() + at));
        if (png.mid(at + 4, 4) == "IDAT") stream += png.mid(at + 8, length);
        at += length + 12;
    }
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    std::vector<unsigned char> rows(std::size_t(stream.size()) * 8 + (1 << 20));
    z.next_in = reinterpret_cast<Bytef*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = rows.data();
    z.avail_out = uInt(rows.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the stream's end";
    rows.resize(z.total_out);
    inflateEnd(&z);
    return rows;
}

} // namespace

TEST(PngEncoder, ReadsBackExactlyAcrossSizesStripsAndAlpha) {
    const struct {
        QSize size;
        QImage::Format format;
        bool photo = false;
    } cases[] = {
        {{1, 1}, QImage::Format_RGB32},           {{1, 700}, QImage::Format_RGB32}, // several strips, one pixel wide
        {{333, 257}, QImage::Format_RGB32},                                         // odd sizes, strip boundary inside
        {{64, 300}, QImage::Format_ARGB32},                                         // straight alpha
        {{50, 40}, QImage::Format_Grayscale8},    {{301, 290}, QImage::Format_RGB32, true}, // every filter in use
        {{97, 260}, QImage::Format_ARGB32, true},
    };
    quint32 seed = 1;
    for (const auto& c : cases) {
        const QImage image = c.photo ? grainy(c.size, c.format, seed++) : noisy(c.size, c.format, seed++);
        const QByteArray png = PngEncoder::encode(image, 5669);
        QImage decoded;
        ASSERT_TRUE(decoded.loadFromData(png, "PNG")) << c.size.width() << "x" << c.size.height();
        EXPECT_EQ(decoded.size(), c.size);
        EXPECT_EQ(decoded.dotsPerMeterX(), 5669);
        const QImage::Format compare = image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32;
        EXPECT_EQ(decoded.convertToFormat(compare), image.convertToFormat(compare))
            << c.size.width() << "x" << c.size.height();
    }
    EXPECT_TRUE(PngEncoder::encode(QImage(), 2835).isEmpty());
}

TEST(PngEncoder, StripsJoinIntoOneStreamForAnyCountAndContent) {
    // Each strip is deflated on its own (screen content and busy content at different levels)
    // and all but the last made to run on into the next: the joined stream must be one stream
    // that ends exactly at its end, whatever the strips' count and content.
    QImage mixed = screenLike({203, 150});
    const QImage grain = grainy({203, 75}, QImage::Format_RGB32, 9);
    for (int y = 0; y < grain.height(); ++y)
        std::copy_n(grain.constScanLine(y), grain.bytesPerLine(), mixed.scanLine(75 + y));
    const struct {
        const char* name;
        QImage image;
    } pictures[] = {
        {"screen", screenLike({203, 150})},
        {"grain", grainy({203, 150}, QImage::Format_RGB32, 7)},
        {"noise, alpha", noisy({203, 150}, QImage::Format_ARGB32, 8)},
        {"screen above grain", mixed},
    };
    for (const auto& picture : pictures)
        for (const int strips : {1, 2, 3, 5, 8, 150, 400}) {
            SCOPED_TRACE(testing::Message() << picture.name << ", " << strips << " strips");
            const QByteArray png = PngEncoder::encode(picture.image, 0, strips);
            const std::size_t bpp = picture.image.hasAlphaChannel() ? 4 : 3;
            EXPECT_EQ(inflateIdat(png).size(), std::size_t(picture.image.height()) * (203 * bpp + 1));
            QImage decoded;
            ASSERT_TRUE(decoded.loadFromData(png, "PNG"));
            const QImage::Format compare = bpp == 4 ? QImage::Format_ARGB32 : QImage::Format_RGB32;
            EXPECT_EQ(decoded.convertToFormat(compare), picture.image.convertToFormat(compare));
        }
}

TEST(PngEncoder, PremultipliedPixelsAreWrittenStraight) {
    QImage image(2, 1, QImage::Format_ARGB32_Premultiplied);
    image.setPixelColor(0, 0, QColor(200, 100, 50, 128));
    image.setPixelColor(1, 0, QColor(0, 0, 0, 0));
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(PngEncoder::encode(image, 0), "PNG"));
    const QColor half = decoded.pixelColor(0, 0);
    EXPECT_EQ(half.alpha(), 128);
    EXPECT_NEAR(half.red(), 200, 1);
    EXPECT_NEAR(half.green(), 100, 1);
    EXPECT_EQ(decoded.pixelColor(1, 0).alpha(), 0);
}
