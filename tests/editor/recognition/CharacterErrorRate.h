#pragma once

// How far recognised lines are from the lines drawn (RenderedScreenshot.h):
// each recognised line goes to the drawn line its box overlaps most; the
// recognised lines of one drawn line, left to right and joined with spaces,
// are compared with it by edit distance. A recognised line that overlaps no
// drawn line counts all its characters as errors. The rate is the sum of the
// errors over the number of characters drawn.

#include <algorithm>
#include <map>
#include <vector>

#include <QRect>
#include <QString>

#include "app/editor/recognition/TextObservation.h"
#include "tests/editor/recognition/RenderedScreenshot.h"

inline int editDistance(const QString& a, const QString& b) {
    std::vector<int> previous(std::size_t(b.size()) + 1), current(previous.size());
    for (std::size_t j = 0; j < previous.size(); ++j) previous[j] = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        current[0] = int(i);
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int substitution = previous[std::size_t(j - 1)] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[std::size_t(j)] =
                std::min({previous[std::size_t(j)] + 1, current[std::size_t(j - 1)] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous.back();
}

// A normalised box (origin bottom-left) in the pixels of an image (origin top-left).
inline QRectF topLeftPixels(const Rect& normalized, const QSize& size) {
    const Rect r = imageRectForNormalizedRect(normalized, size.width(), size.height());
    return {r.x, size.height() - r.y - r.height, r.width, r.height};
}

struct RecognitionScore {
    int errors = 0;
    int characters = 0;
    QStringList mismatches; // "drawn -> read" for every line with an error
    double rate() const { return characters ? double(errors) / characters : 0; }
};

inline RecognitionScore scoreRecognition(const std::vector<RenderedLine>& drawn,
                                         const std::vector<TextObservation>& read, const QSize& imageSize) {
    RecognitionScore score;
    std::map<std::size_t, std::vector<std::pair<double, QString>>> readPerLine;
    for (const TextObservation& observation : read) {
        if (!observation.text) continue;
        const QRectF box = topLeftPixels(observation.boundingBox, imageSize);
        double bestArea = 0;
        std::size_t best = drawn.size();
        for (std::size_t i = 0; i < drawn.size(); ++i) {
            const QRectF common = box.intersected(QRectF(drawn[i].rect));
            const double area = common.width() * common.height();
            if (area > bestArea) {
                bestArea = area;
                best = i;
            }
        }
        if (best == drawn.size()) {
            score.errors += int(observation.text->size());
            score.mismatches << QStringLiteral("(nothing) -> %1").arg(*observation.text);
        } else {
            readPerLine[best].emplace_back(box.x(), *observation.text);
        }
    }
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        auto pieces = readPerLine[i];
        std::sort(pieces.begin(), pieces.end());
        QStringList texts;
        for (const auto& piece : pieces) texts << piece.second;
        const QString text = texts.join(QLatin1Char(' '));
        const int errors = editDistance(drawn[i].text, text);
        score.errors += errors;
        score.characters += int(drawn[i].text.size());
        if (errors) score.mismatches << QStringLiteral("%1 -> %2").arg(drawn[i].text, text);
    }
    return score;
}
