#include "app/editor/recognition/LineLayout.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include <QRectF>

namespace {

// A line with its box in image pixels, origin top-left (y down), which is how
// the rules below speak of above, below, left and right.
struct PlacedLine {
    TextObservation line;
    QRectF box;
};

QRectF topLeftBox(const Rect& normalized, QSize imageSize) {
    const Rect r = imageRectForNormalizedRect(normalized, imageSize.width(), imageSize.height()).standardized();
    return {r.x, imageSize.height() - r.y - r.height, r.width, r.height};
}

double verticalOverlap(const QRectF& a, const QRectF& b) {
    return std::min(a.bottom(), b.bottom()) - std::max(a.top(), b.top());
}

// b continues a on the same line: heights alike, mostly at the same height,
// b starting right of a within two line heights (the engine sometimes drops
// the character at a split).
bool continues(const QRectF& a, const QRectF& b) {
    const double low = std::min(a.height(), b.height());
    const double high = std::max(a.height(), b.height());
    if (low <= 0 || high > 1.5 * low) return false;
    if (verticalOverlap(a, b) < 0.6 * low) return false;
    const double gap = b.left() - a.right();
    return gap >= 0 && gap <= 2 * high;
}

void append(PlacedLine& a, PlacedLine&& b) {
    QString& text = *a.line.text;
    const std::size_t shift = std::size_t(text.size()) + 1;
    text += QLatin1Char(' ') + *b.line.text;
    for (RecognizedSymbol symbol : b.line.symbols) {
        symbol.range.start += shift;
        symbol.range.end += shift;
        a.line.symbols.push_back(symbol);
    }
    a.line.boundingBox = a.line.boundingBox.unite(b.line.boundingBox);
    a.box = a.box.united(b.box);
}

std::vector<PlacedLine> joinFragments(std::vector<PlacedLine> lines) {
    std::sort(lines.begin(), lines.end(),
              [](const PlacedLine& a, const PlacedLine& b) { return a.box.left() < b.box.left(); });
    std::vector<PlacedLine> joined;
    for (PlacedLine& line : lines) {
        // The nearest line on the left that this one continues.
        PlacedLine* before = nullptr;
        for (PlacedLine& candidate : joined)
            if (continues(candidate.box, line.box) && (!before || candidate.box.right() > before->box.right()))
                before = &candidate;
        if (before)
            append(*before, std::move(line));
        else
            joined.push_back(std::move(line));
    }
    return joined;
}

struct Block {
    std::vector<std::size_t> lines; // top to bottom
    QRectF box;
};

// Lines that follow each other in a column: the next line starts at most
// 1.5 line heights below the block's last line and overlaps it horizontally
// (not merely the block, which a wide line may have widened).
std::vector<Block> blocksOf(const std::vector<PlacedLine>& lines) {
    std::vector<std::size_t> order(lines.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return lines[a].box.top() < lines[b].box.top(); });
    std::vector<Block> blocks;
    for (const std::size_t index : order) {
        const QRectF& box = lines[index].box;
        Block* best = nullptr;
        double bestGap = 0;
        for (Block& block : blocks) {
            const QRectF& last = lines[block.lines.back()].box;
            const double gap = box.top() - last.bottom();
            const double height = std::max(box.height(), last.height());
            const bool overlapsHorizontally = std::min(box.right(), last.right()) > std::max(box.left(), last.left());
            if (gap < -0.5 * height || gap > 1.5 * height || !overlapsHorizontally) continue;
            if (!best || gap < bestGap) {
                best = &block;
                bestGap = gap;
            }
        }
        if (best) {
            best->lines.push_back(index);
            best->box = best->box.united(box);
        } else {
            blocks.push_back({{index}, box});
        }
    }
    return blocks;
}

// Splits boxes into groups separated by empty bands along one axis (the
// intervals [low, high) of each box), in order.
template <typename Low, typename High>
std::vector<std::vector<std::size_t>> splitAtGaps(const std::vector<Block>& blocks,
                                                  const std::vector<std::size_t>& items, Low low, High high) {
    std::vector<std::size_t> sorted = items;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](std::size_t a, std::size_t b) { return low(blocks[a].box) < low(blocks[b].box); });
    std::vector<std::vector<std::size_t>> groups;
    double reach = 0;
    for (const std::size_t item : sorted) {
        if (groups.empty() || low(blocks[item].box) >= reach) {
            groups.emplace_back();
            reach = high(blocks[item].box);
        }
        groups.back().push_back(item);
        reach = std::max(reach, high(blocks[item].box));
    }
    return groups;
}

void readingOrder(const std::vector<Block>& blocks, const std::vector<std::size_t>& items,
                  std::vector<std::size_t>& out) {
    if (items.size() <= 1) {
        out.insert(out.end(), items.begin(), items.end());
        return;
    }
    const auto top = [](const QRectF& r) { return r.top(); };
    const auto bottom = [](const QRectF& r) { return r.bottom(); };
    const auto left = [](const QRectF& r) { return r.left(); };
    const auto right = [](const QRectF& r) { return r.right(); };
    for (const auto& groups : {splitAtGaps(blocks, items, top, bottom), splitAtGaps(blocks, items, left, right)}) {
        if (groups.size() > 1) {
            for (const auto& group : groups) readingOrder(blocks, group, out);
            return;
        }
    }
    // Overlapping both ways: top to bottom, then left to right.
    std::vector<std::size_t> sorted = items;
    std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) {
        const QRectF& ra = blocks[a].box;
        const QRectF& rb = blocks[b].box;
        return ra.top() != rb.top() ? ra.top() < rb.top() : ra.left() < rb.left();
    });
    out.insert(out.end(), sorted.begin(), sorted.end());
}

} // namespace

std::vector<TextObservation> LineLayout::arrange(std::vector<TextObservation> lines, QSize imageSize) {
    std::vector<PlacedLine> placed;
    placed.reserve(lines.size());
    for (TextObservation& line : lines) {
        if (!line.text) continue;
        const QRectF box = topLeftBox(line.boundingBox, imageSize);
        placed.push_back({std::move(line), box});
    }
    placed = joinFragments(std::move(placed));

    const std::vector<Block> blocks = blocksOf(placed);
    std::vector<std::size_t> all(blocks.size());
    std::iota(all.begin(), all.end(), std::size_t(0));
    std::vector<std::size_t> order;
    readingOrder(blocks, all, order);

    std::vector<TextObservation> arranged;
    arranged.reserve(placed.size());
    for (const std::size_t block : order)
        for (const std::size_t line : blocks[block].lines) arranged.push_back(std::move(placed[line].line));
    return arranged;
}
