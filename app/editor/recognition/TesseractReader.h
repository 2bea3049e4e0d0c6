#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <QImage>
#include <QString>

#include "core/Geometry.h"
#include "core/TextRange.h"

namespace tesseract {
class TessBaseAPI;
}

// A line as Tesseract read it from one prepared picture, in that picture's
// pixels (origin top-left, y down): the words joined with single spaces, the
// line's box and, for every character, its UTF-16 range in the text and its box.
struct ReadLine {
    QString text;
    Rect box;
    struct Symbol {
        TextRange range;
        Rect box;
    };
    std::vector<Symbol> symbols;
};

// One Tesseract engine with the English model and, when installed, the model of
// the user's language. Made, used and destroyed on one worker thread; only the
// cancel flag it was given is shared with other threads.
class TesseractReader {
public:
    // The folder of the text models: $TESSDATA_PREFIX when set, else the
    // distribution's folder.
    static QString modelFolder();
    // The Tesseract language code for a locale name such as "de_DE" (deu),
    // nothing for English and for languages without a code.
    static std::optional<QString> languageCodeFor(const QString& localeName);
    // The engine, or a sentence a user can act on (the missing model's package).
    // `cancelled` must outlive the reader.
    static std::variant<std::unique_ptr<TesseractReader>, QString> open(const std::atomic<bool>& cancelled);

    ~TesseractReader();
    TesseractReader(const TesseractReader&) = delete;
    TesseractReader& operator=(const TesseractReader&) = delete;

    // The lines of an 8-bit grey picture, in Tesseract's reading order;
    // nothing once the cancel flag is set.
    std::vector<ReadLine> read(const QImage& grey);

private:
    explicit TesseractReader(const std::atomic<bool>& cancelled);

    const std::atomic<bool>& cancelled_;
    std::unique_ptr<tesseract::TessBaseAPI> api_;
};
