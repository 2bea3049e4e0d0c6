/*
 * Tests the text recognizer's pure steps on hand-built observations with normalised boxes, and its
 * engine run on rendered images. The pure steps are range boxes, block scaling, sensitive-area
 * padding and locale-to-model naming. Engine tests start recognition with a context object and a
 * completion callback, then wait on the Qt event loop through recognizeAndWait. Further tests pin
 * the lifetime rules: there is no completion once the task or the context is gone, and a
 * completion may drop its own task. A parameterised suite scores light, dark and mixed screenshots
 * at 1× and 2× and checks that the symbol ranges tile each line.
 */
#include <atomic>
#include <memory>
#include <optional>
#include <ostream>
#include <set>

#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <gtest/gtest.h>

#include "app/editor/recognition/ScreenshotReading.h"
#include "app/editor/recognition/TesseractReader.h"
#include "app/editor/recognition/TextRecognizer.h"
#include "support/GeometryPrinters.h"
#include "tests/editor/recognition/CharacterErrorRate.h"
#include "tests/editor/recognition/RenderedScreenshot.h"

namespace {

// Runs a recognition through the public entry point and waits for its completion.
RecognitionResult recognizeAndWait(const QImage& image) {
    // The completion is tied to this object, so it must outlive the wait below.
    QObject context;
    std::optional<RecognitionResult> result;
    // The task is held until the function returns, because resetting it stops the completion (see
    // NoCompletionAfterTheTaskOrTheContextIsGone).
    const auto task = TextRecognizer::recognize(image, &context, [&](RecognitionResult r) { result = std::move(r); });
    // qWaitFor processes events while it polls, so a completion delivered through the event loop
    // can run. After 120 s it gives up and records a failure.
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 120'000));
    // On a timeout an empty result is returned, so the caller's expectations fail instead of the
    // optional throwing.
    return result.value_or(RecognitionResult{});
}

// Sets an environment variable for the scope of a test.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnvironment() {
        // had_ separates a variable that was unset from one set to an empty value, since qgetenv
        // returns an empty array for both.
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object. The tests pass string
    // literals.
    const char* name_;
    bool had_;
    QByteArray old_;
};

TextObservation observation(QString text, Rect box, std::vector<RecognizedSymbol> symbols = {}) {
    return {std::move(text), box, std::move(symbols)};
}

// One symbol per character of text at one unit of width each (a space gets
// no symbol), in a line from (x, y) of height h, normalised to a
// width × height image.
std::vector<RecognizedSymbol> evenSymbols(const QString& text, double x, double y, double h, int width, int height) {
    std::vector<RecognizedSymbol> symbols;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The index still advances past a space, so later ranges and x positions count it. "ab cd"
        // gives 0..1, 1..2, 3..4, 4..5, with 'c' at x + 3.
        if (text[i] == QLatin1Char(' ')) continue;
        // The box is divided by the image size. For example, x 100.25 in a 1000-wide image becomes
        // 0.10025.
        symbols.push_back(
            {{std::size_t(i), std::size_t(i + 1)}, {(x + double(i)) / width, y / height, 1.0 / width, h / height}});
    }
    return symbols;
}

} // namespace

TEST(TextObservation, BoxOfARangeIsTheUnionOfTheSymbolsItOverlaps) {
    // "ab cd": no symbol for the space.
    const TextObservation line = observation(QStringLiteral("ab cd"), {0, 0, 1, 1},
                                             {{{0, 1}, {0.0, 0.1, 0.1, 0.2}},
                                              {{1, 2}, {0.1, 0.1, 0.1, 0.3}},
                                              {{3, 4}, {0.3, 0.0, 0.1, 0.2}},
                                              {{4, 5}, {0.4, 0.1, 0.1, 0.2}}});
    struct Case {
        TextRange range;
        std::optional<Rect> box;
    };
    // For 1..4, 'b' spans y 0.1–0.4 and 'c' spans x 0.3–0.4 and y 0.0–0.2. Their union is x
    // 0.1–0.4 and y 0.0–0.4, giving {0.1, 0.0, 0.3, 0.4}.
    const Case cases[] = {
        {{0, 1}, Rect{0.0, 0.1, 0.1, 0.2}},
        {{1, 4}, Rect{0.1, 0.0, 0.3, 0.4}}, // across the space
        {{0, 5}, Rect{0.0, 0.0, 0.5, 0.4}},
        {{2, 3}, std::nullopt}, // the space alone
        {{1, 1}, std::nullopt}, // empty
        {{5, 9}, std::nullopt}, // past the end
    };
    for (const Case& c : cases) {
        const auto box = line.boundingBoxOf(c.range);
        ASSERT_EQ(box.has_value(), c.box.has_value()) << c.range.start << ".." << c.range.end;
        if (box) {
            // The union is computed in floating point, so the edges are compared with a tolerance.
            EXPECT_NEAR(box->x, c.box->x, 1e-12);
            EXPECT_NEAR(box->y, c.box->y, 1e-12);
            EXPECT_NEAR(box->width, c.box->width, 1e-12);
            EXPECT_NEAR(box->height, c.box->height, 1e-12);
        }
    }
    // A line with text but no symbols gets no box; its own line box is not used in place of one.
    EXPECT_EQ(observation(QStringLiteral("x"), {0, 0, 1, 1}).boundingBoxOf({0, 1}), std::nullopt);
}

TEST(TextRecognizer, BlocksKeepTheOrderSkipLinesWithoutTextAndScaleToTheImage) {
    // A line with no text is skipped, while a line with empty text still makes a block.
    const std::vector<TextObservation> observations{
        observation(QStringLiteral("first"), {0.5, 0.25, 0.25, 0.125}),
        {std::nullopt, {0, 0, 1, 1}, {}},
        observation(QStringLiteral(""), {0, 0.5, 0.5, 0.5}),
        observation(QStringLiteral("last"), {0.1, 0.2, 0.3, 0.4}),
    };
    const std::vector<TextBlock> blocks = TextRecognizer::blocks(observations, 800, 600);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].text, QStringLiteral("first"));
    // Each box is scaled by 800 × 600: 0.5 × 800 = 400, 0.25 × 600 = 150, 0.25 × 800 = 200 and
    // 0.125 × 600 = 75.
    EXPECT_EQ(blocks[0].rect, (Rect{400, 150, 200, 75}));
    EXPECT_EQ(blocks[1].text, QString());
    EXPECT_EQ(blocks[1].rect, (Rect{0, 300, 400, 300}));
    EXPECT_EQ(blocks[2].text, QStringLiteral("last"));
    // 0.1 × 800 is not exact in binary, so this compares with a tolerance.
    EXPECT_NEAR(blocks[2].rect.x, 80, 1e-9);
    EXPECT_NEAR(blocks[2].rect.height, 240, 1e-9);
    // Each block has its own non-null id.
    const std::set<QUuid> ids{blocks[0].id, blocks[1].id, blocks[2].id};
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_FALSE(ids.contains(QUuid()));
    // Calling blocks again on the same observations gives fresh ids.
    EXPECT_NE(TextRecognizer::blocks(observations, 800, 600)[0].id, blocks[0].id);
}

TEST(TextRecognizer, SensitiveBoxesArePaddedByAShareOfTheirHeightWithIntegerEdges) {
    const int width = 1000;
    const int height = 500;
    const QString call = QStringLiteral("Call me: +1 (555) 123-4567");
    const QString mail = QStringLiteral("Mail a@b.co or x@y.org");
    const std::vector<TextObservation> observations{
        // 20 units high: padding 3.
        observation(call, {0.1, 0.1, 0.5, 0.04}, evenSymbols(call, 100.25, 50.5, 20, width, height)),
        {std::nullopt, {0, 0, 1, 1}, {}},
        // 6 units high: padding 2 at least; the second address has no box.
        observation(mail, {0, 0, 1, 1}, evenSymbols(mail.left(12), 10, 300, 6, width, height)),
        observation(QStringLiteral("nothing to hide"), {0, 0, 1, 1}, {}),
    };
    const std::vector<Rect> rects = TextRecognizer::sensitiveRects(observations, width, height);
    // The text-less entry and "nothing to hide" give no box. The number spans 109.25–126.25 by
    // 50.5–70.5; padded by 3 that is 106.25–129.25 by 47.5–73.5, which widens to 106–130 by 47–74.
    // The address spans 15–21 by 300–306 and, padded by 2, becomes 13–23 by 298–308.
    ASSERT_EQ(rects.size(), 2u);
    // "+1 (555) 123-4567" starts at 9: x 109.25 ... 126.25, y 50.5 ... 70.5.
    EXPECT_EQ(rects[0], (Rect{106, 47, 24, 27}));
    // "a@b.co" is 5 ... 11: x 15 ... 21, y 300 ... 306.
    EXPECT_EQ(rects[1], (Rect{13, 298, 10, 10}));
}

TEST(TextRecognizer, NoTextGivesAnEmptyListAndNoError) {
    // The sizes include images of one pixel and two pixels wide, so even degenerate inputs must
    // give no error.
    for (const QSize size : {QSize(1, 1), QSize(2, 50), QSize(640, 400)}) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        const RecognitionResult result = recognizeAndWait(image);
        EXPECT_FALSE(result.error) << size.width() << "x" << size.height();
        EXPECT_TRUE(result.observations.empty()) << size.width() << "x" << size.height();
    }
}

TEST(TextRecognizer, AMissingOrBrokenModelIsAnErrorThatSaysWhatToDo) {
    const RenderedScreenshot shot = renderScreenshot(320, 200, 1, ScreenshotTheme::light);
    for (const bool broken : {false, true}) {
        // Each pass gets a fresh, empty folder. A folder with no model file is the missing case.
        QTemporaryDir models;
        ASSERT_TRUE(models.isValid());
        if (broken) {
            QFile model(models.filePath(QStringLiteral("eng.traineddata")));
            ASSERT_TRUE(model.open(QIODevice::WriteOnly));
            model.write("not a model");
        }
        // models is declared first, so this destructor restores the variable before the folder is
        // deleted.
        const ScopedEnvironment folder("TESSDATA_PREFIX", models.path().toLocal8Bit());
        const RecognitionResult result = recognizeAndWait(shot.image);
        // A missing model names only the package to install, while a broken one also names the
        // folder it was loaded from.
        EXPECT_EQ(result.error,
                  broken ? QStringLiteral("The text models in %1 could not be loaded; reinstall the package "
                                          "tesseract-ocr-eng.")
                               .arg(models.path())
                         : QStringLiteral("The English text model is missing; install the package tesseract-ocr-eng."));
        EXPECT_TRUE(result.observations.empty());
    }
}

TEST(TextRecognizer, TheUsersLanguageModelIsNamedAfterTheLocale) {
    // The region matters only for Chinese, where zh_CN and zh_TW choose different models. English
    // and the C locale name no model.
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {"de_DE", QStringLiteral("deu")},
        {"fr_CA", QStringLiteral("fra")},
        {"nl_NL", QStringLiteral("nld")},
        {"zh_CN", QStringLiteral("chi_sim")},
        {"zh_TW", QStringLiteral("chi_tra")},
        {"nb_NO", QStringLiteral("nor")},
        {"en_GB", std::nullopt},
        {"C", std::nullopt},
    };
    for (const auto& [locale, code] : cases)
        EXPECT_EQ(TesseractReader::languageCodeFor(QString::fromLatin1(locale)), code) << locale;
}

TEST(TextRecognizer, TransparentPicturesAreReadAsShownOnWhite) {
    QImage image(360, 60, QImage::Format_ARGB32_Premultiplied);
    // A transparent premultiplied pixel is all zeros, which is black. The black text is expected
    // to read as it would on white, not vanish into black.
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(16);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPoint(12, 36), QStringLiteral("Drawn on a clear layer"));
    }
    const RecognitionResult result = recognizeAndWait(image);
    ASSERT_EQ(result.observations.size(), 1u);
    EXPECT_EQ(result.observations[0].text, QStringLiteral("Drawn on a clear layer"));
}

TEST(TextRecognizer, NoCompletionAfterTheTaskOrTheContextIsGone) {
    const RenderedScreenshot shot = renderScreenshot(1280, 720, 1, ScreenshotTheme::light);
    int completions = 0;
    {
        QObject context;
        auto task = TextRecognizer::recognize(shot.image, &context, [&](RecognitionResult) { ++completions; });
        // The task is dropped while the engine is still working.
        task.reset(); // while the engine runs
    }
    auto context = std::make_unique<QObject>();
    const auto task = TextRecognizer::recognize(shot.image, context.get(), [&](RecognitionResult) { ++completions; });
    // The 50 ms pause lets the run start before its context is destroyed.
    QThread::msleep(50);
    context.reset();
    // Once the global pool's work is done and posted events are delivered, any late completion
    // would already have run.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(completions, 0);
}

TEST(TextRecognizer, ACompletionMayDestroyItsTask) {
    const RenderedScreenshot shot = renderScreenshot(320, 200, 1, ScreenshotTheme::light);
    QObject context;
    // The task is declared before the callback, so the callback can capture it by reference and
    // reset it.
    std::unique_ptr<RecognitionTask> task;
    bool done = false;
    task = TextRecognizer::recognize(shot.image, &context, [&](RecognitionResult result) {
        task.reset();
        // done is set only when text was read, so a failed run also fails the wait.
        done = !result.observations.empty();
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 60'000));
}

TEST(TextRecognizer, ThePhoneNumberBoxCoversTheNumberAndNotTheWordsBeforeIt) {
    for (const int scale : {1, 2}) {
        QImage image(420 * scale, 60 * scale, QImage::Format_RGB32);
        image.fill(Qt::white);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(13 * scale);
        const QString prefix = QStringLiteral("Call me: ");
        const QString number = QStringLiteral("+1 (555) 123-4567");
        const QPoint origin(20 * scale, 30 * scale);
        {
            QPainter painter(&image);
            painter.setFont(font);
            painter.setPen(QColor("#1f1f1f"));
            painter.drawText(origin, prefix + number);
        }
        const QFontMetrics metrics(font);
        const QRect numberInk =
            metrics.boundingRect(number).translated(origin + QPoint(metrics.horizontalAdvance(prefix), 0));
        // The tight box of "Call me:" leaves out the space, so the check below allows the box to
        // start in the gap.
        const QRect prefixInk = metrics.tightBoundingRect(QStringLiteral("Call me:")).translated(origin);

        const RecognitionResult result = recognizeAndWait(image);
        ASSERT_EQ(result.observations.size(), 1u) << "scale " << scale;
        EXPECT_EQ(result.observations[0].text, prefix + number);
        const std::vector<Rect> rects =
            TextRecognizer::sensitiveRects(result.observations, image.width(), image.height());
        ASSERT_EQ(rects.size(), 1u) << "scale " << scale;
        // The pixel rectangle is turned back into a normalised box and mapped to image pixels with
        // topLeftPixels, in the same space as the font metrics' boxes.
        const QRectF box = topLeftPixels(Rect{rects[0].x / image.width(), rects[0].y / image.height(),
                                              rects[0].width / image.width(), rects[0].height / image.height()},
                                         image.size());
        // Covers the number's glyphs (the metrics' box has a pixel of slack each side)…
        EXPECT_TRUE(box.contains(QRectF(numberInk).adjusted(1, 1, -1, -1)))
            << "scale " << scale << ": " << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
        // …and leaves "Call me:" visible.
        EXPECT_GE(box.left(), prefixInk.right()) << "scale " << scale;
    }
}

struct ScreenshotCase {
    const char* name;
    int scale;
    ScreenshotTheme theme;
};

// Named in the test's name and its output instead of as raw bytes.
void PrintTo(const ScreenshotCase& c, std::ostream* out) { *out << c.name; }

class RenderedScreenshots : public ::testing::TestWithParam<ScreenshotCase> {};

TEST_P(RenderedScreenshots, AreReadWithFewCharacterErrorsAndExactSymbolRanges) {
    const ScreenshotCase& c = GetParam();
    const RenderedScreenshot shot = renderScreenshot(720, 450, c.scale, c.theme);
    const RecognitionResult result = recognizeAndWait(shot.image);
    // gtest streams the message only when the assertion fails, so the error is dereferenced only
    // when it is set.
    ASSERT_FALSE(result.error) << qPrintable(*result.error);
    const RecognitionScore score = scoreRecognition(shot.lines, result.observations, shot.image.size());
    // On failure, the scorer's mismatch list is printed one per line.
    EXPECT_LE(score.rate(), 0.02) << qPrintable(score.mismatches.join(QLatin1Char('\n')));

    // Every character but the single spaces between words has a box inside its
    // line's box; the ranges tile the text in order.
    for (const TextObservation& line : result.observations) {
        ASSERT_TRUE(line.text);
        const QString& text = *line.text;
        EXPECT_FALSE(text.startsWith(QLatin1Char(' ')) || text.endsWith(QLatin1Char(' ')) ||
                     text.contains(QStringLiteral("  ")) || text.contains(QLatin1Char('\n')))
            << qPrintable(text);
        // next holds where the next symbol must start.
        std::size_t next = 0;
        for (const RecognizedSymbol& symbol : line.symbols) {
            // A gap of exactly one character is allowed only over a space. In "ab cd", 'c' starts
            // at 3, which is 2 + 1, and text[2] is ' '.
            if (symbol.range.start == next + 1)
                EXPECT_EQ(text[qsizetype(next)], QLatin1Char(' ')) << qPrintable(text);
            else
                EXPECT_EQ(symbol.range.start, next) << qPrintable(text);
            EXPECT_GT(symbol.range.end, symbol.range.start);
            next = symbol.range.end;
            // The symbol lies inside the line's box exactly when its overlap with that box has the
            // symbol's full area.
            const Rect common = symbol.box.intersection(line.boundingBox);
            EXPECT_NEAR(common.width * common.height, symbol.box.width * symbol.box.height, 1e-9) << qPrintable(text);
        }
        // The last range must end at the text's end, so no trailing characters are left without a
        // symbol.
        EXPECT_EQ(next, std::size_t(text.size())) << qPrintable(text);
    }
}

// Each case is named after its name field, which also names the test.
INSTANTIATE_TEST_SUITE_P(LightDarkMixed, RenderedScreenshots,
                         ::testing::Values(ScreenshotCase{"light1x", 1, ScreenshotTheme::light},
                                           ScreenshotCase{"dark1x", 1, ScreenshotTheme::dark},
                                           ScreenshotCase{"mixed1x", 1, ScreenshotTheme::mixed},
                                           ScreenshotCase{"light2x", 2, ScreenshotTheme::light},
                                           ScreenshotCase{"dark2x", 2, ScreenshotTheme::dark},
                                           ScreenshotCase{"mixed2x", 2, ScreenshotTheme::mixed}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });
