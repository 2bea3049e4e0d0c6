// The frame source's pixel work without a display: where a picture goes in a frame of another
// size, and premultiplied pixels (a cursor, a translucent window) laid over a frame.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "platform/FramePixels.h"

// How a failed expectation shows a rectangle.
inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << "(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}

namespace {

TEST(FramePixels, APictureIsFittedCentredOrCutByAPixel) {
    struct Case {
        QSize content;
        QSize frame;
        QRect expected;
    };
    const std::vector<Case> cases = {
        {{1920, 1080}, {1920, 1080}, {0, 0, 1920, 1080}},
        {{301, 201}, {300, 200}, {0, 0, 300, 200}},       // an odd side cut, not scaled
        {{5120, 2880}, {4096, 2304}, {0, 0, 4096, 2304}}, // scaled down, same aspect
        {{200, 300}, {400, 300}, {100, 0, 200, 300}},     // narrower: bars left and right
        {{800, 200}, {400, 300}, {0, 100, 400, 100}},     // wider: bars above and below
        {{100, 100}, {400, 300}, {50, 0, 300, 300}},      // smaller: scaled up to fit
        {{0, 100}, {400, 300}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fittedRect(c.content, c.frame), c.expected) << c.content.width() << "x" << c.content.height();
    }
}

TEST(FramePixels, PremultipliedPixelsAreLaidOverAndClippedToTheFrame) {
    // A 4 x 1 frame of mid grey; a 2 x 1 picture (opaque red, half-transparent white) laid
    // over its last pixel, so its second pixel falls outside.
    std::vector<uint8_t> frame(4 * 4, 0x80);
    const uint32_t picture[] = {0xffff0000u, 0x80808080u};
    blendPremultiplied(picture, 2, QSize(2, 1), frame.data(), 16, QSize(4, 1), QPoint(3, 0));
    EXPECT_EQ(frame[12], 0x00); // blue
    EXPECT_EQ(frame[13], 0x00); // green
    EXPECT_EQ(frame[14], 0xff); // red
    EXPECT_EQ(frame[8], 0x80) << "the pixel before is untouched";

    blendPremultiplied(picture + 1, 1, QSize(1, 1), frame.data(), 16, QSize(4, 1), QPoint(0, 0));
    EXPECT_EQ(frame[0], 0x80 + (0x80 * 0x7f + 127) / 255); // white at half over grey
}

} // namespace
