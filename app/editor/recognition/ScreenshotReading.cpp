#include "app/editor/recognition/ScreenshotReading.h"

#include <algorithm>
#include <variant>

#include "app/editor/recognition/TesseractReader.h"

namespace {

// The largest piece handed to the engine, in pixels after scaling: the engine
// keeps several copies of its picture, so this bounds the memory a huge
// screenshot takes.
constexpr qint64 maxPiecePixels = 24'000'000;
// The engine stores coordinates in 16 bits.
constexpr int maxPieceSide = 30'000;

struct Piece {
    QRect area; // in image pixels
    int scale = 1;
};

std::vector<Piece> piecesOf(const QImage& image) {
    const int scale = 1;
    const int columnWidth = std::min(image.width(), maxPieceSide / scale);
    const qint64 rowsByBudget = maxPiecePixels / (qint64(columnWidth) * scale * scale);
    const int bandHeight = int(std::clamp<qint64>(rowsByBudget, 1, maxPieceSide / scale));
    std::vector<Piece> pieces;
    for (int y = 0; y < image.height(); y += bandHeight)
        for (int x = 0; x < image.width(); x += columnWidth)
            pieces.push_back(
                {QRect(x, y, std::min(columnWidth, image.width() - x), std::min(bandHeight, image.height() - y)),
                 scale});
    return pieces;
}

QImage preparedPiece(const QImage& image, const Piece& piece) {
    return image.copy(piece.area).convertToFormat(QImage::Format_Grayscale8);
}

// A box in a prepared piece's pixels (top-left origin) normalised to the
// whole image (bottom-left origin).
Rect normalized(const Rect& pieceBox, const Piece& piece, const QSize& imageSize) {
    const double scale = piece.scale;
    const double left = piece.area.x() + pieceBox.x / scale;
    const double top = piece.area.y() + pieceBox.y / scale;
    const double width = pieceBox.width / scale;
    const double height = pieceBox.height / scale;
    const double imageWidth = imageSize.width();
    const double imageHeight = imageSize.height();
    return {left / imageWidth, (imageHeight - top - height) / imageHeight, width / imageWidth, height / imageHeight};
}

} // namespace

RecognitionResult ScreenshotReading::read(const QImage& image, const std::atomic<bool>& cancelled) {
    RecognitionResult result;
    // Too small to hold a character; the engine would only complain.
    if (image.isNull() || image.width() < 3 || image.height() < 3) return result;

    auto opened = TesseractReader::open(cancelled);
    if (auto* error = std::get_if<QString>(&opened)) {
        result.error = *error;
        return result;
    }
    TesseractReader& reader = *std::get<std::unique_ptr<TesseractReader>>(opened);

    for (const Piece& piece : piecesOf(image)) {
        if (cancelled.load(std::memory_order_relaxed)) return {};
        const QImage grey = preparedPiece(image, piece);
        for (ReadLine& line : reader.read(grey)) {
            TextObservation observation;
            observation.text = std::move(line.text);
            observation.boundingBox = normalized(line.box, piece, image.size());
            observation.symbols.reserve(line.symbols.size());
            for (const ReadLine::Symbol& symbol : line.symbols)
                observation.symbols.push_back({symbol.range, normalized(symbol.box, piece, image.size())});
            result.observations.push_back(std::move(observation));
        }
    }
    if (cancelled.load(std::memory_order_relaxed)) return {};
    return result;
}
