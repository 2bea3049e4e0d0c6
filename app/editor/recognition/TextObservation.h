#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "core/Geometry.h"
#include "core/TextRange.h"

// One character the engine placed: the UTF-16 range it covers in its line's
// text and its box, normalised to the image (0 to 1, origin bottom-left, y up).
struct RecognizedSymbol {
    TextRange range;
    Rect box;

    friend bool operator==(const RecognizedSymbol&, const RecognizedSymbol&) = default;
};

// One recognised line: its best text (absent when the engine had no
// candidate), its bounding box normalised to the image (0 to 1, origin
// bottom-left, y up) and the boxes of its characters, for range queries.
// A plain value: made on the recognition thread, read on the main thread.
struct TextObservation {
    std::optional<QString> text;
    Rect boundingBox;
    std::vector<RecognizedSymbol> symbols;

    // The normalised box of the characters in `range` of text: the union of
    // the symbols that overlap it; nothing when no symbol does.
    std::optional<Rect> boundingBoxOf(TextRange range) const;

    friend bool operator==(const TextObservation&, const TextObservation&) = default;
};

// A normalised rectangle scaled to the pixels of a width × height image, the
// origin convention unchanged.
Rect imageRectForNormalizedRect(const Rect& normalized, int width, int height);
