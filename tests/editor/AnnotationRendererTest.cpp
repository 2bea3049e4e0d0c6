// The renderer's pixels for each kind of annotation on small images, its
// geometry (smoothing, arrow heads), and the flattened image's size, origin
// and colour space.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <QColorSpace>
#include <QPainter>

#include "EditorTestSupport.h"
#include "app/editor/AnnotationRenderer.h"

namespace {

// Flattens a whole w × h image of colour base with the annotations on it.
QImage render(std::initializer_list<Annotation> annotations, QColor base = Qt::white, int w = 40, int h = 40) {
    // The crop is the whole image, so output pixels line up with the base image's pixels.
    const QImage image = filledImage(w, h, base);
    const auto flat =
        AnnotationRenderer::renderImage(image, EditorState{AnnotationList(annotations), {0, 0, double(w), double(h)}});
    // A failed render is recorded and an empty QImage is returned, so the pixel checks that follow
    // fail instead of crashing.
    EXPECT_TRUE(flat);
    return flat ? *flat : QImage();
}

// Compares each channel, alpha included, within a tolerance that absorbs antialiasing and
// rounding.
bool near(const QColor& a, const QColor& b, int tolerance = 2) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

const QColor white(Qt::white);
// A pen given no colour is expected to draw in this red.
const QColor red = PaletteColor(PaletteColor::red).color();

TEST(AnnotationRenderer, ASinglePointIsARoundDotForThePenAndASquareForTheHighlighter) {
    // Centre (20.5, 20.5), width 10: the pixel from (24, 24) to (25, 25) lies
    // inside the square (half side 5) but outside the disc (radius 5).
    const QImage dot = render({pen({{20.5, 20.5}}, 10)});
    EXPECT_TRUE(near(imagePixel(dot, 20, 20), red));
    EXPECT_TRUE(near(imagePixel(dot, 23, 20), red));
    // imagePixel counts y from the bottom, as the crop test below shows. This pixel's centre
    // (24.5, 24.5) is about 5.66 from the centre, beyond the radius of 5.
    EXPECT_TRUE(near(imagePixel(dot, 24, 24), white)) << "round, not square";
    EXPECT_TRUE(near(imagePixel(dot, 26, 20), white));

    const QImage square = render({highlighter({{20.5, 20.5}}, 10, PaletteColor::black)});
    const QColor darkened = imagePixel(square, 20, 20);
    // A black highlighter darkens white well below full brightness.
    EXPECT_LT(darkened.red(), 150);
    EXPECT_TRUE(near(imagePixel(square, 24, 24), darkened)) << "the corner is covered";
    EXPECT_TRUE(near(imagePixel(square, 26, 20), white));
}

TEST(AnnotationRenderer, TheHighlighterMultipliesAtAlpha045) {
    const QColor grey(100, 100, 100);
    const QColor yellow = PaletteColor(PaletteColor::yellow).color();
    const QImage marked = render({highlighter({{5, 20}, {35, 20}}, 10)}, grey);
    const QColor seen = imagePixel(marked, 20, 20);
    // multiply: base × (0.45 × colour + 0.55); plain blending would give 0.45 × colour + 0.55 × base.
    const auto expected = [](int base, int colour) { return base * (0.45 * colour / 255 + 0.55); };
    // The lambda's two ends show the difference: a colour channel of 255 leaves the base at 100,
    // and a channel of 0 gives 55.
    EXPECT_NEAR(seen.red(), expected(100, yellow.red()), 2);
    EXPECT_NEAR(seen.green(), expected(100, yellow.green()), 2);
    EXPECT_NEAR(seen.blue(), expected(100, yellow.blue()), 2);

    const QImage whiteMark = render({highlighter({{5, 20}, {35, 20}}, 10, PaletteColor::white)}, grey);
    // Multiplying by white gives a factor of 0.45 + 0.55 = 1, so grey stays grey within 1.
    EXPECT_TRUE(near(imagePixel(whiteMark, 20, 20), grey, 1)) << "a white highlighter changes nothing";

    // Square caps: the stroke reaches half its width beyond its end points.
    EXPECT_TRUE(near(imagePixel(marked, 1, 20), seen));
    EXPECT_TRUE(near(imagePixel(marked, 38, 20), seen));
}

TEST(AnnotationRenderer, SmoothingGoesThroughTheMidpoints) {
    using AnnotationRenderer::smoothPath;
    // No points produce an empty path.
    EXPECT_TRUE(smoothPath({}).isEmpty());

    const Point two[] = {{0, 0}, {10, 0}};
    // Two points give a move and a straight line, with no curve.
    const QPainterPath line = smoothPath(two);
    ASSERT_EQ(line.elementCount(), 2);
    EXPECT_TRUE(line.elementAt(1).isLineTo());

    const Point three[] = {{0, 0}, {10, 10}, {20, 0}};
    const QPainterPath curve = smoothPath(three);
    // move, one quadratic segment (a cubic of three elements here), a line.
    ASSERT_EQ(curve.elementCount(), 5);
    EXPECT_TRUE(curve.elementAt(1).isCurveTo());
    // The midpoint of (10, 10) and (20, 0) is (15, 5). Element 3 is the end point of the cubic,
    // after its two control entries.
    EXPECT_EQ(QPointF(curve.elementAt(3)), QPointF(15, 5)) << "the curve ends at the midpoint of points 1 and 2";
    EXPECT_TRUE(curve.elementAt(4).isLineTo());
    // The path ends with a straight line to the last point itself.
    EXPECT_EQ(QPointF(curve.elementAt(4)), QPointF(20, 0));
}

TEST(AnnotationRenderer, ArrowHeadsGrowWithWidthAndTheShaftStopsShort) {
    struct Row {
        double width, length;
    };
    // The rows fit a head length of four times the width, with a floor of 14.
    for (const Row row : {Row{2, 14}, Row{3.5, 14}, Row{5, 20}, Row{10, 40}}) {
        // The shaft runs from (0, 0) to a tip at (100, 0). The base sits 0.8 × length before the
        // tip, each wing lies at π/7 from the shaft, and the right wing mirrors the left.
        const auto head = AnnotationRenderer::arrowHead({0, 0}, {100, 0}, row.width);
        EXPECT_NEAR(head.base.x, 100 - 0.8 * row.length, 1e-9) << row.width;
        EXPECT_NEAR(std::hypot(100 - head.left.x, head.left.y), row.length, 1e-9);
        EXPECT_NEAR(std::atan2(head.left.y, 100 - head.left.x), std::numbers::pi / 7, 1e-12) << "left of the shaft";
        EXPECT_NEAR(head.right.y, -head.left.y, 1e-12);
    }
    const auto five = AnnotationRenderer::arrowHead({0, 0}, {100, 0}, 5);
    // Width 5 gives a length of 20, and 0.8 × 20 = 16.
    EXPECT_NEAR(100 - five.base.x, 16, 1e-9) << "width 5: the shaft ends 16 pixels before the tip";

    // Pixels: the filled head reaches the tip, the stroked shaft runs to the base.
    const QImage arrow = render({shape(ShapeKind::arrow, {4, 20.5}, {36, 20.5}, 2, PaletteColor::red)});
    EXPECT_TRUE(near(imagePixel(arrow, 34, 20), red, 40));
    EXPECT_TRUE(near(imagePixel(arrow, 26, 23), red, 40)) << "inside a wing, off the shaft";
    EXPECT_TRUE(near(imagePixel(arrow, 10, 20), red, 40));
    // (10, 24) is 3.5 above a shaft that is 2 wide, so it stays white.
    EXPECT_TRUE(near(imagePixel(arrow, 10, 24), white));
}

TEST(AnnotationRenderer, ShapesAreOutlinesWhateverTheDragDirection) {
    for (ShapeKind kind : {ShapeKind::rectangle, ShapeKind::ellipse}) {
        const QImage down =
            render({Annotation{QUuid(), Annotation::Shape{kind, {30, 8}, {8, 30}, PaletteColor::red, 2}}});
        const QImage up =
            render({Annotation{QUuid(), Annotation::Shape{kind, {8, 30}, {30, 8}, PaletteColor::red, 2}}});
        // The two renders must match exactly, which shows that the corners are normalised before
        // drawing.
        EXPECT_EQ(down, up) << "lower-right to upper-left covers the same as the other way";
        EXPECT_TRUE(near(imagePixel(down, 19, 19), white)) << "not filled";
        // The top edge at y 30 with width 2 covers 29 … 31.
        EXPECT_TRUE(near(imagePixel(down, 19, 29), red, 40)) << "the top edge";
    }
    const QImage rectangle = render({shape(ShapeKind::rectangle, {8, 8}, {30, 30}, 4, PaletteColor::red)});
    // With width 4 the stroke reaches 32 at the corner, so the pixel from 31 to 32 is covered only
    // with a mitre join.
    EXPECT_TRUE(near(imagePixel(rectangle, 31, 31), red)) << "mitred corners are square";
    const QImage ellipse = render({shape(ShapeKind::ellipse, {8, 8}, {30, 30}, 2, PaletteColor::red)});
    // The ellipse centred at 19 with radius 11 stays more than 12 away from (9.5, 9.5), which is
    // about 13.4 away.
    EXPECT_TRUE(near(imagePixel(ellipse, 9, 9), white)) << "an ellipse has no corners";

    const QImage line = render({shape(ShapeKind::line, {5, 5}, {35, 35}, 3, PaletteColor::red)});
    EXPECT_TRUE(near(imagePixel(line, 20, 20), red, 40));
    // (20.5, 10.5) lies about 7.1 from the diagonal, far beyond the half-width of 1.5.
    EXPECT_TRUE(near(imagePixel(line, 20, 10), white));
}

TEST(AnnotationRenderer, RedactionIsOpaqueBlackOverAnything) {
    const QImage image =
        render({highlighter({{0, 20}, {40, 20}}, 30), redaction({10, 10, 20, 20})}, QColor(30, 200, 90));
    // The redaction covers 10 … 30 on both axes, over the highlighter, so pixel 29 is black and
    // pixel 30 is not.
    EXPECT_EQ(imagePixel(image, 15, 15), QColor(0, 0, 0));
    EXPECT_EQ(imagePixel(image, 29, 29), QColor(0, 0, 0));
    EXPECT_NE(imagePixel(image, 30, 20), QColor(0, 0, 0));
    // Later annotations are drawn on top.
    const QImage over = render({redaction({10, 10, 20, 20}), pen({{0, 20.5}, {40, 20.5}}, 3)});
    // The pen at y 20.5 is drawn after the redaction, so its red covers the black.
    EXPECT_TRUE(near(imagePixel(over, 20, 20), red));
}

TEST(AnnotationRenderer, TheFlattenedImageIsTheIntegralCropAtFullResolution) {
    // Each pixel of the base says where it is: red = x, green = image-space y.
    QImage base(200, 100, QImage::Format_RGB32);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) base.setPixelColor(x, 99 - y, QColor(x, y, 0));
    // A resolution that differs from the default, so copying it is observable.
    base.setDotsPerMeterX(5669);
    base.setDotsPerMeterY(5669);

    struct Row {
        Rect crop;
        QSize size;
        QPoint bottomLeft;
    };
    // Crops are widened outward to whole pixels. For example, 10.4 … 110.6 becomes 10 … 111 (width
    // 101), and 20.6 … 70.7 becomes 20 … 71 (height 51).
    const Row rows[] = {
        {{10.4, 20.6, 100.2, 50.1}, {101, 51}, {10, 20}},
        {{0, 0, 200, 100}, {200, 100}, {0, 0}},
        {{199.5, 99.5, 0.2, 0.2}, {1, 1}, {199, 99}},
        {{3, 4, 5, 6}, {5, 6}, {3, 4}},
    };
    for (const Row& row : rows) {
        const auto flat = AnnotationRenderer::renderImage(base, EditorState{{}, row.crop});
        ASSERT_TRUE(flat) << row.crop;
        EXPECT_EQ(flat->size(), row.size) << row.crop;
        EXPECT_EQ(imagePixel(*flat, 0, 0), QColor(row.bottomLeft.x(), row.bottomLeft.y(), 0)) << row.crop;
        const QPoint topRight = row.bottomLeft + QPoint(row.size.width() - 1, row.size.height() - 1);
        EXPECT_EQ(imagePixel(*flat, row.size.width() - 1, row.size.height() - 1),
                  QColor(topRight.x(), topRight.y(), 0));
        EXPECT_EQ(flat->dotsPerMeterX(), 5669) << "the base image's resolution travels along";
    }
    // A zero-width crop yields no image.
    EXPECT_FALSE(AnnotationRenderer::renderImage(base, EditorState{{}, {5, 5, 0, 10}})) << "nothing to draw into";

    // Annotations outside the crop are cut off; inside they land where image space says.
    const auto cut = AnnotationRenderer::renderImage(base, EditorState{{redaction({40, 30, 4, 4})}, {40, 30, 10, 10}});
    ASSERT_TRUE(cut);
    EXPECT_EQ(imagePixel(*cut, 1, 1), QColor(0, 0, 0));
    EXPECT_EQ(imagePixel(*cut, 5, 5), QColor(45, 35, 0));
}

// A varied set: arrow heads, square caps and mitred corners reach past their
// points; everything is near everything else.
EditorState crowdedState() {
    // The fixed seed makes the same state on every run with a given standard library.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> coordinate(0, 400), offset(-60, 60), width(1, 24);
    EditorState state{{}, {0, 0, 400, 300}};
    for (int i = 0; i < 120; ++i) {
        // y is scaled by 0.75 so that points fall inside the 300-high crop.
        const Point p{coordinate(random), coordinate(random) * 0.75};
        const Point q{p.x + offset(random), p.y + offset(random)};
        const auto color = PaletteColor::allCases()[static_cast<std::size_t>(i) % 7]; // white would not show
        // The redaction is the annotation kept for case 3.
        Annotation a = redaction({p.x, p.y, 7, 5});
        switch (i % 6) {
        case 0:
            a = pen({p, q, {q.x + 9, p.y}}, width(random), color);
            break;
        case 1:
            a = highlighter({p, q}, width(random), color);
            break;
        case 2:
            a = pen({p}, width(random), color);
            break;
        case 3:
            break;
        default:
            // Cases 4 and 5 give i % 4 values of 0, 1, 2 and 3 across the loop, so every shape
            // kind appears.
            a = shape(ShapeKind::allCases()[static_cast<std::size_t>(i) % 4], p, q, width(random), color);
        }
        state.annotations = state.annotations.appending(a);
    }
    return state;
}

TEST(AnnotationRenderer, BoundsHoldEverythingAnAnnotationPaints) {
    const QImage clear = filledImage(400, 300, Qt::transparent);
    for (const Annotation& annotation : crowdedState().annotations) {
        // Each annotation is drawn alone on a transparent base, in a single band.
        const auto alone = AnnotationRenderer::renderImage(clear, EditorState{{annotation}, {0, 0, 400, 300}}, 1);
        ASSERT_TRUE(alone);
        const Rect b = AnnotationRenderer::bounds(annotation);
        int outside = 0;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x)
                if (qAlpha(alone->pixel(x, 299 - y)) != 0 && !(b.intersection({double(x), double(y), 1, 1}).width > 0))
                    ++outside;
        EXPECT_EQ(outside, 0) << "pixels outside the bounds " << b << " of kind " << annotation.kind.index();
    }
}

// Flattening draws in bands on several cores, each band only the annotations
// whose bounds reach it. Qt may rasterize a path that a band's edge cuts with
// another algorithm, which moves a few edge pixels by a level or two; nothing
// may be missing.
TEST(AnnotationRenderer, BandsGiveThePixelsOfOnePainter) {
    const EditorState state = crowdedState();
    const QImage base = filledImage(400, 300, QColor(180, 190, 200));
    // The single-band render is the reference for each banded render.
    const auto one = AnnotationRenderer::renderImage(base, state, 1);
    ASSERT_TRUE(one);
    for (int bands : {2, 3, 7, 18}) {
        const auto banded = AnnotationRenderer::renderImage(base, state, bands);
        ASSERT_TRUE(banded);
        int worst = 0;
        for (int y = 0; y < one->height(); ++y)
            for (int x = 0; x < one->width(); ++x) {
                const QRgb a = one->pixel(x, y), b = banded->pixel(x, y);
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            }
        // The largest channel difference anywhere may be at most 2.
        EXPECT_LE(worst, 2) << bands << " bands";
    }
}

TEST(AnnotationRenderer, ColourSpaces) {
    // A greyscale base has no RGB colour space: the result is sRGB, with colour intact.
    QImage grey(20, 20, QImage::Format_Grayscale8);
    // A grey base makes the output's colour space observable.
    grey.fill(QColor(128, 128, 128));
    const auto flat =
        AnnotationRenderer::renderImage(grey, EditorState{{pen({{2, 10.5}, {18, 10.5}}, 4)}, {0, 0, 20, 20}});
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->colorSpace(), QColorSpace(QColorSpace::SRgb));
    EXPECT_TRUE(near(imagePixel(*flat, 10, 10), red));
    // (10, 2) is well away from the pen stroke, which spans 8.5 … 12.5.
    EXPECT_TRUE(near(imagePixel(*flat, 10, 2), QColor(128, 128, 128)));

    // An image in another RGB space keeps it; the palette's colours are converted into it.
    QImage wide = filledImage(20, 20, QColor(200, 200, 200));
    wide.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    const auto p3 = AnnotationRenderer::renderImage(
        wide, EditorState{{redaction({0, 0, 20, 10}), pen({{2, 15.5}, {18, 15.5}}, 4)}, {0, 0, 20, 20}});
    ASSERT_TRUE(p3);
    EXPECT_EQ(p3->colorSpace(), QColorSpace(QColorSpace::DisplayP3));
    // The expected colour is palette red mapped from sRGB into Display P3.
    const QColor converted = QColorSpace(QColorSpace::SRgb).transformationToColorSpace(QColorSpace::DisplayP3).map(red);
    EXPECT_TRUE(near(imagePixel(*p3, 10, 15), converted.toRgb(), 1));
    EXPECT_FALSE(near(imagePixel(*p3, 10, 15), red, 3)) << "the sRGB value itself would look different in P3";
    // (10, 18) lies above both the redaction (0 … 10) and the pen (13.5 … 17.5), so the base shows
    // through.
    EXPECT_TRUE(near(imagePixel(*p3, 10, 18), QColor(200, 200, 200))) << "the base's pixels are copied as they are";
}

} // namespace
