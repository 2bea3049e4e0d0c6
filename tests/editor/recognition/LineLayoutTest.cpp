/*
 * Tests LineLayout::arrange, which takes recognised pieces in any order and returns whole lines.
 * lineAt builds a piece from a box in image pixels, with one symbol box for each non-space
 * character, and texts reduces a result to its strings. The tests check three things: two pieces
 * on one row with a small gap are joined with a space and keep every symbol's box; pieces too far
 * apart, too different in height, on another row or overlapping stay apart; and a jumbled window
 * comes back as bars, side bar, each column top to bottom, then status bar.
 */
#include <QRectF>
#include <QStringList>
#include <gtest/gtest.h>

#include "app/editor/recognition/LineLayout.h"
#include "tests/editor/recognition/CharacterErrorRate.h"

namespace {

// Every box here is converted against this 1000 by 600 image, both when it is built and when it is
// read back.
const QSize imageSize(1000, 600);

// A line at a box in image pixels (origin top-left), one symbol per
// character but the spaces, each an equal share of the width.
TextObservation lineAt(const QString& text, QRectF box) {
    // Flips the y axis. A box whose bottom is at pixel 64 gets a normalised y of (600 - 64) / 600,
    // because the normalised origin is bottom-left.
    const auto normalized = [](const QRectF& r) {
        return Rect{r.x() / imageSize.width(), (imageSize.height() - r.bottom()) / imageSize.height(),
                    r.width() / imageSize.width(), r.height() / imageSize.height()};
    };
    TextObservation line{text, normalized(box), {}};
    // Each character gets an equal share of the width. "New comment" over 110 pixels gives 10
    // each, and the space still takes its share although it gets no symbol.
    const double step = box.width() / double(text.size());
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] != QLatin1Char(' '))
            line.symbols.push_back({{std::size_t(i), std::size_t(i + 1)},
                                    normalized(QRectF(box.x() + double(i) * step, box.y(), step, box.height()))});
    return line;
}

QStringList texts(const std::vector<TextObservation>& lines) {
    QStringList list;
    // A line without text still yields an entry, so the lists stay comparable.
    for (const TextObservation& line : lines) list << line.text.value_or(QStringLiteral("(none)"));
    return list;
}

} // namespace

TEST(LineLayout, JoinsThePiecesOfOneLineAndKeepsEveryCharactersBox) {
    const TextObservation left = lineAt(QStringLiteral("New comment"), {100, 50, 110, 14});
    const TextObservation right = lineAt(QStringLiteral("from Alex"), {218, 51, 90, 13});
    // The right piece is given first, so the join must come from position. It starts 8 pixels
    // after the left one ends at 210, and is one pixel lower and shorter.
    const std::vector<TextObservation> joined = LineLayout::arrange({right, left}, imageSize);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].text, QStringLiteral("New comment from Alex"));
    const QRectF box = topLeftPixels(joined[0].boundingBox, imageSize);
    // The joined box runs from the left piece's left edge (100) to the right piece's right edge
    // (218 + 90 = 308).
    EXPECT_NEAR(box.left(), 100, 1e-9);
    EXPECT_NEAR(box.right(), 308, 1e-9);
    // "from" now starts at 12 and keeps its own box.
    const auto from = joined[0].boundingBoxOf({12, 16});
    ASSERT_TRUE(from);
    // "from" spans 4 of the 9 equal shares of a 90-pixel box, so 218 to 258.
    EXPECT_NEAR(topLeftPixels(*from, imageSize).left(), 218, 1e-9);
    EXPECT_NEAR(topLeftPixels(*from, imageSize).right(), 258, 1e-9);
    // Index 11 is the joining space, which has no symbol box.
    EXPECT_EQ(joined[0].boundingBoxOf({11, 12}), std::nullopt);
}

TEST(LineLayout, KeepsApartLinesThatOnlySitSideBySide) {
    struct Case {
        const char* what;
        QRectF second;
    };
    // Each case pairs "Receipts" (100 to 210, top 50, height 14) with a second piece. That piece
    // sits after a 30-pixel gap (more than 2 × 14), or is 22 high, or is 10 pixels lower, or
    // starts at 200 inside the first.
    const Case cases[] = {
        {"more than two line heights away", {100 + 110 + 30, 50, 90, 14}},
        {"half as high again", {215, 46, 90, 22}},
        {"on the next row", {215, 60, 90, 14}},
        {"overlapping", {200, 50, 90, 14}},
    };
    for (const Case& c : cases) {
        const auto lines = LineLayout::arrange(
            {lineAt(QStringLiteral("Receipts"), {100, 50, 110, 14}), lineAt(QStringLiteral("Battery"), c.second)},
            imageSize);
        EXPECT_EQ(lines.size(), 2u) << c.what;
    }
}

TEST(LineLayout, ReadsBarsSideBarAndColumnsInOrder) {
    // A title bar, a side bar beside two columns of text whose lines do not
    // line up with the side bar's, a status bar; given in a jumbled order.
    const std::vector<TextObservation> lines{
        lineAt(QStringLiteral("B2"), {600, 95, 200, 13}),        lineAt(QStringLiteral("Inbox"), {10, 40, 60, 13}),
        lineAt(QStringLiteral("A1"), {200, 45, 300, 14}),        lineAt(QStringLiteral("Ready"), {10, 580, 50, 12}),
        lineAt(QStringLiteral("Sent"), {10, 100, 50, 13}),       lineAt(QStringLiteral("B1"), {600, 75, 250, 13}),
        lineAt(QStringLiteral("A2"), {200, 68, 280, 14}),        lineAt(QStringLiteral("Title"), {10, 8, 300, 14}),
        lineAt(QStringLiteral("Drafts"), {10, 70, 60, 13}),      lineAt(QStringLiteral("A3"), {200, 91, 290, 14}),
        lineAt(QStringLiteral("42 items"), {850, 580, 100, 12}),
    };
    // The side bar's tops (40, 70, 100) interleave with column A's (45, 68, 91), so ordering by
    // height alone would mix them.
    EXPECT_EQ(texts(LineLayout::arrange(lines, imageSize)),
              (QStringList{"Title", "Inbox", "Drafts", "Sent", "A1", "A2", "A3", "B1", "B2", "Ready", "42 items"}));
}
