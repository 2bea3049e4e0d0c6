#include "app/editor/recognition/TesseractReader.h"

#include <dlfcn.h>

#include <mutex>

#include <QFileInfo>
#include <QLocale>
#include <QStringList>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

namespace {

const char* const distributionModelFolder = "/usr/share/tesseract-ocr/5/tessdata";

bool modelInstalled(const QString& folder, const QString& language) {
    return QFileInfo(folder + QLatin1Char('/') + language + QStringLiteral(".traineddata")).isFile();
}

// Tesseract's "words" argument is unused: the flag alone decides. Called on
// the reading thread, at every word the engine recognises.
bool cancelRequested(void* flag, int /*words*/) {
    return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed);
}

QString utf8Text(tesseract::ResultIterator& iterator, tesseract::PageIteratorLevel level) {
    const std::unique_ptr<char[]> text(iterator.GetUTF8Text(level));
    return text ? QString::fromUtf8(text.get()) : QString();
}

Rect pixelBox(const tesseract::ResultIterator& iterator, tesseract::PageIteratorLevel level) {
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!iterator.BoundingBox(level, &left, &top, &right, &bottom)) return Rect::null();
    return {double(left), double(top), double(right - left), double(bottom - top)};
}

// Debian's libtesseract runs its networks on OpenMP threads, which on a
// machine with few cores costs several times the single-threaded time. The
// thread limit read from the environment is fixed when the OpenMP runtime
// loads, before main(); what can still be changed is the calling thread's own
// setting: with no active parallel level allowed, every parallel region the
// engine opens from this thread runs on this thread alone. Looked up at run
// time so that a library built without OpenMP needs nothing. Reading thread.
void keepEngineOnCallingThread() {
    using SetMaxActiveLevels = void (*)(int);
    static const auto setMaxActiveLevels =
        reinterpret_cast<SetMaxActiveLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (setMaxActiveLevels) setMaxActiveLevels(0);
}

} // namespace

QString TesseractReader::modelFolder() {
    const QString fromEnvironment = qEnvironmentVariable("TESSDATA_PREFIX");
    return fromEnvironment.isEmpty() ? QString::fromLatin1(distributionModelFolder) : fromEnvironment;
}

std::optional<QString> TesseractReader::languageCodeFor(const QString& localeName) {
    const QLocale locale(localeName);
    switch (locale.language()) {
    case QLocale::C:
    case QLocale::AnyLanguage:
    case QLocale::English:
        return std::nullopt;
    case QLocale::Chinese:
        return locale.script() == QLocale::TraditionalHanScript ? QStringLiteral("chi_tra") : QStringLiteral("chi_sim");
    case QLocale::NorwegianBokmal:
    case QLocale::NorwegianNynorsk:
        return QStringLiteral("nor");
    default:
        break;
    }
    const QString code = QLocale::languageToCode(locale.language(), QLocale::ISO639Part2T);
    if (code.isEmpty()) return std::nullopt;
    return code;
}

std::variant<std::unique_ptr<TesseractReader>, QString> TesseractReader::open(const std::atomic<bool>& cancelled) {
    const QString folder = modelFolder();
    if (!modelInstalled(folder, QStringLiteral("eng")))
        return QStringLiteral("The English text model is missing; install the package tesseract-ocr-eng.");
    QString languages = QStringLiteral("eng");
    if (const auto own = languageCodeFor(QLocale::system().name()); own && modelInstalled(folder, *own))
        languages += QLatin1Char('+') + *own;

    std::unique_ptr<TesseractReader> reader(new TesseractReader(cancelled));
    {
        // Loading a model sets parameters that the library keeps for the
        // whole process, so two engines made at the same time (the two halves
        // of one picture) would write them together: one at a time.
        static std::mutex loading;
        const std::lock_guard lock(loading);
        if (reader->api_->Init(folder.toLocal8Bit().constData(), languages.toLatin1().constData(),
                               tesseract::OEM_LSTM_ONLY) != 0)
            return QStringLiteral("The text models in %1 could not be loaded; reinstall the package tesseract-ocr-eng.")
                .arg(folder);
        // The engine's notes (estimated resolution, empty pages) are not for
        // the user. A process-wide setting: written once, before the first
        // engine reads anything.
        static std::once_flag quiet;
        std::call_once(quiet, [&] { reader->api_->SetVariable("debug_file", "/dev/null"); });
    }
    // Sparse text: screenshots are panes, bars and lists, not pages. The page
    // layout analysis joins a side bar's items to the lines of the pane beside
    // them into one line; sparse text keeps them apart (the reading order is
    // made afterwards).
    reader->api_->SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    return reader;
}

TesseractReader::TesseractReader(const std::atomic<bool>& cancelled)
    : cancelled_(cancelled), api_(std::make_unique<tesseract::TessBaseAPI>()) {}

TesseractReader::~TesseractReader() = default;

std::vector<ReadLine> TesseractReader::read(const QImage& grey) {
    std::vector<ReadLine> lines;
    if (cancelled_.load(std::memory_order_relaxed)) return lines;
    keepEngineOnCallingThread();
    api_->SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
    // A screen's resolution; spares the engine guessing it (and saying so).
    api_->SetSourceResolution(96);
    tesseract::ETEXT_DESC monitor;
    monitor.cancel = &cancelRequested;
    monitor.cancel_this = const_cast<std::atomic<bool>*>(&cancelled_);
    const int status = api_->Recognize(&monitor);
    if (status != 0 || cancelled_.load(std::memory_order_relaxed)) {
        api_->Clear();
        return lines;
    }

    const std::unique_ptr<tesseract::ResultIterator> iterator(api_->GetIterator());
    if (!iterator || iterator->Empty(tesseract::RIL_BLOCK)) {
        api_->Clear();
        return lines;
    }
    using tesseract::RIL_SYMBOL;
    using tesseract::RIL_TEXTLINE;
    using tesseract::RIL_WORD;
    // Each step checks that the iterator moved: at the end of the page it
    // stays put, and the loops end.
    for (bool more = true; more; more = more && iterator->Next(RIL_TEXTLINE)) {
        if (iterator->Empty(RIL_TEXTLINE)) continue;
        ReadLine line;
        line.box = pixelBox(*iterator, RIL_TEXTLINE);
        // Words joined with single spaces, each word the characters the
        // engine placed, so every character's range is exact by construction.
        while (more) {
            bool wordStarted = false;
            while (more) {
                const QString symbol = utf8Text(*iterator, RIL_SYMBOL);
                if (!symbol.trimmed().isEmpty()) {
                    if (!wordStarted && !line.text.isEmpty()) line.text += QLatin1Char(' ');
                    wordStarted = true;
                    const auto start = std::size_t(line.text.size());
                    line.text += symbol;
                    line.symbols.push_back({{start, std::size_t(line.text.size())}, pixelBox(*iterator, RIL_SYMBOL)});
                }
                if (iterator->IsAtFinalElement(RIL_WORD, RIL_SYMBOL)) break;
                more = iterator->Next(RIL_SYMBOL);
            }
            if (!more || iterator->IsAtFinalElement(RIL_TEXTLINE, RIL_WORD)) break;
            more = iterator->Next(RIL_WORD);
        }
        if (!line.text.isEmpty()) lines.push_back(std::move(line));
    }
    api_->Clear();
    return lines;
}
