#include "app/editor/recognition/ScreenshotReading.h"

#include <algorithm>
#include <thread>
#include <variant>

#include <QPainter>

#include "app/editor/recognition/LineLayout.h"
#include "app/editor/recognition/ScreenshotPreparation.h"
#include "app/editor/recognition/TesseractReader.h"

namespace {

// The largest piece handed to the engine at once, in pixels: the engine keeps
// several copies of its picture, so this bounds the memory a huge screenshot
// takes (two pieces are read at a time).
constexpr qint64 maxPiecePixels = 8'000'000;
// The engine stores coordinates in 16 bits.
constexpr int maxPieceSide = 30'000;
// Below this size one engine reads the whole picture: starting a second one
// costs more than it saves.
constexpr qint64 minPixelsToShare = 600'000;

// Rows read on either side of a cut between two pieces, taller than a line
// of text: where no row is free of text (columns whose lines do not line
// up), a line that a cut crosses is still read whole by one of the pieces.
constexpr int cutOverlap = 64;

struct Piece {
    QRect area;     // read, in image pixels
    int ownTop = 0; // the lines whose middle lies in [ownTop, ownBottom) are this piece's
    int ownBottom = 0;
};

// Bands of the image, cut between lines of text, each within the budget; wider
// than the engine can take, a band is also cut into columns.
std::vector<Piece> piecesOf(const QImage& image) {
    const int columnWidth = std::min(image.width(), maxPieceSide);
    const int maxRows = int(std::clamp<qint64>(maxPiecePixels / columnWidth - 2 * cutOverlap, 4 * cutOverlap,
                                               maxPieceSide - 2 * cutOverlap));
    std::vector<int> cuts{0};
    while (image.height() - cuts.back() > maxRows) {
        const int target = cuts.back() + maxRows;
        cuts.push_back(ScreenshotPreparation::quietestRow(image, target - maxRows / 4, target, target));
    }
    // Two engines, one per core: a picture that fits one piece is cut in two.
    if (cuts.size() == 1 && qint64(image.width()) * image.height() >= minPixelsToShare) {
        const int h = image.height();
        cuts.push_back(ScreenshotPreparation::quietestRow(image, h * 3 / 8, h * 5 / 8, h / 2));
    }
    cuts.push_back(image.height());
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const int top = std::max(0, cuts[i] - cutOverlap);
        const int bottom = std::min(image.height(), cuts[i + 1] + cutOverlap);
        for (int x = 0; x < image.width(); x += columnWidth)
            pieces.push_back(
                {QRect(x, top, std::min(columnWidth, image.width() - x), bottom - top), cuts[i], cuts[i + 1]});
    }
    return pieces;
}

QImage preparedPiece(const QImage& image, const Piece& piece) {
    QImage grey;
    if (image.hasAlphaChannel()) {
        // Seen on white, as the editor shows it; transparent pixels would
        // otherwise turn black and read as a dark pane.
        grey = QImage(piece.area.size(), QImage::Format_RGB32);
        grey.fill(Qt::white);
        QPainter painter(&grey);
        painter.drawImage(QPoint(0, 0), image, piece.area);
        painter.end();
        grey = std::move(grey).convertToFormat(QImage::Format_Grayscale8);
    } else {
        grey = image.copy(piece.area).convertToFormat(QImage::Format_Grayscale8);
    }
    // Radius 3: a background is even over 7 × 7 pixels, wider than the
    // strokes of bold UI text at 2x.
    ScreenshotPreparation::invertDarkBackgrounds(grey, 3);
    return grey;
}

// A box in a piece's pixels (origin top-left) normalised to the whole image
// (origin bottom-left).
Rect normalized(const Rect& pieceBox, const Piece& piece, const QSize& imageSize) {
    const double left = piece.area.x() + pieceBox.x;
    const double top = piece.area.y() + pieceBox.y;
    const double imageWidth = imageSize.width();
    const double imageHeight = imageSize.height();
    return {left / imageWidth, (imageHeight - top - pieceBox.height) / imageHeight, pieceBox.width / imageWidth,
            pieceBox.height / imageHeight};
}

std::vector<TextObservation> readPiece(TesseractReader& reader, const QImage& image, const Piece& piece) {
    std::vector<TextObservation> observations;
    for (ReadLine& line : reader.read(preparedPiece(image, piece))) {
        const double middle = piece.area.y() + line.box.y + line.box.height / 2;
        if (middle < piece.ownTop || middle >= piece.ownBottom) continue;
        TextObservation observation;
        observation.text = std::move(line.text);
        observation.boundingBox = normalized(line.box, piece, image.size());
        observation.symbols.reserve(line.symbols.size());
        for (const ReadLine::Symbol& symbol : line.symbols)
            observation.symbols.push_back({symbol.range, normalized(symbol.box, piece, image.size())});
        observations.push_back(std::move(observation));
    }
    return observations;
}

// What the readers share while they work through the pieces.
struct Work {
    const QImage& image;
    const std::vector<Piece>& pieces;
    const std::atomic<bool>& cancelled;
    std::atomic<std::size_t> next{0};
    // One slot per piece, each written by the one reader that took the piece.
    std::vector<std::vector<TextObservation>> read;
};

// One reader's thread: its own engine, the next piece nobody took until none is left.
std::optional<QString> readPieces(Work& work) {
    auto opened = TesseractReader::open(work.cancelled);
    if (auto* error = std::get_if<QString>(&opened)) return *error;
    TesseractReader& reader = *std::get<std::unique_ptr<TesseractReader>>(opened);
    for (std::size_t i = work.next++; i < work.pieces.size(); i = work.next++) {
        if (work.cancelled.load(std::memory_order_relaxed)) break;
        work.read[i] = readPiece(reader, work.image, work.pieces[i]);
    }
    return std::nullopt;
}

} // namespace

RecognitionResult ScreenshotReading::read(const QImage& image, const std::atomic<bool>& cancelled) {
    RecognitionResult result;
    // Too small to hold a character; the engine would only complain.
    if (image.isNull() || image.width() < 3 || image.height() < 3) return result;

    const std::vector<Piece> pieces = piecesOf(image);
    Work work{image, pieces, cancelled, {}, std::vector<std::vector<TextObservation>>(pieces.size())};
    std::optional<QString> helperError;
    std::thread helper;
    if (pieces.size() > 1) helper = std::thread([&] { helperError = readPieces(work); });
    const std::optional<QString> error = readPieces(work);
    if (helper.joinable()) helper.join();

    if (cancelled.load(std::memory_order_relaxed)) return {};
    if (error || helperError) {
        result.error = error ? error : helperError;
        return result;
    }
    std::vector<TextObservation> lines;
    for (auto& piece : work.read) std::move(piece.begin(), piece.end(), std::back_inserter(lines));
    result.observations = LineLayout::arrange(std::move(lines), image.size());
    return result;
}
