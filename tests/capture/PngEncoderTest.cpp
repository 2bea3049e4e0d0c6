// The screenshot PNG encoder: what it writes must read back exactly.
#include <algorithm>

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRandomGenerator>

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
