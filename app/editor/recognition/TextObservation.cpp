/*
 * Unites the boxes of a line's characters that overlap a text range, and scales normalised
 * rectangles to pixels by multiplying by the image's width and height.
 */
#include "app/editor/recognition/TextObservation.h"

std::optional<Rect> TextObservation::boundingBoxOf(TextRange range) const {
    std::optional<Rect> box;
    for (const RecognizedSymbol& symbol : symbols) {
        if (!symbol.range.overlaps(range)) continue;
        // The first overlapping symbol seeds the box and later ones widen it, so a range with no
        // overlapping symbol leaves it empty.
        box = box ? box->unite(symbol.box) : symbol.box;
    }
    return box;
}

Rect imageRectForNormalizedRect(const Rect& normalized, int width, int height) {
    const double w = width;
    const double h = height;
    return {normalized.x * w, normalized.y * h, normalized.width * w, normalized.height * h};
}
