// Reading the text of a screenshot in the editor, under Xvfb with the real
// recogniser: the text panel's states, copying lines to the clipboard, the
// crop's effect on the lines, the T key and the Text button, the one-click
// black-out, a recogniser without its model, and closing a window while its
// text is being read. The screenshots are drawn here with DejaVu Sans.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFont>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include "EditorTestSupport.h"
#include "app/editor/DocumentText.h"
#include "app/editor/EditorCanvasView.h"
#include "app/editor/EditorDocument.h"
#include "app/editor/EditorDrawingSettings.h"
#include "app/editor/EditorToolbar.h"
#include "app/editor/EditorView.h"
#include "app/editor/EditorWindow.h"
#include "app/editor/EditorWindowController.h"
#include "app/editor/EditorWindows.h"
#include "app/editor/RecognizedText.h"
#include "app/editor/StatusLine.h"
#include "app/editor/TextPanel.h"
#include "app/services/Alerts.h"
#include "app/services/AppSettings.h"
#include "app/services/MainMenu.h"
#include "support/QtTestSupport.h"
#include "support/TestSettings.h"

// Readable failures (found by argument-dependent lookup, so beside QString).
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// Each of the last three lines holds one e-mail address, phone number or card number for the
// black-out to find. The report line holds none.
const QString report = QStringLiteral("Quarterly report draft");
const QString email = QStringLiteral("Write to alice@example.com today");
const QString phone = QStringLiteral("Call me: +1 (555) 123-4567");
const QString card = QStringLiteral("Card 4111 1111 1111 1111 expires");

// Black lines of DejaVu Sans on white, 60 pixels apart from the top.
QImage screenshot(const QStringList& lines, QSize size = {820, 300}) {
    // Baselines start 50 pixels down at x 30 and fall 60 apart, so the default 820 by 300 picture
    // fits four lines, at 50, 110, 170 and 230.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(24);
    painter.setFont(font);
    painter.setPen(Qt::black);
    for (int i = 0; i < lines.size(); ++i) painter.drawText(QPoint(30, 50 + 60 * i), lines[i]);
    return image;
}

// Created once on first use and shared by every test. Neither object is ever deleted.
EditorWindows& editors() {
    static auto* menu = new MainMenu;
    static auto* instance = new EditorWindows(testSettings(), *menu);
    return *instance;
}

QString clipboardText() { return QGuiApplication::clipboard()->text(); }

std::vector<QString> texts(const std::vector<TextBlock>& blocks) {
    std::vector<QString> result;
    for (const TextBlock& block : blocks) result.push_back(block.text);
    return result;
}

// The shade a box of the accent colour at alpha gives over white.
QColor overWhite(const QColor& accent, double alpha) {
    // Rounded blend over white. For example, alpha 0.08 on a channel of 0 gives 255 × 0.92 =
    // 234.6, which rounds to 235.
    const auto mix = [alpha](int channel) {
        return static_cast<int>(std::lround(255 * (1 - alpha) + channel * alpha));
    };
    return QColor(mix(accent.red()), mix(accent.green()), mix(accent.blue()));
}

// Compares red, green and blue, each within the tolerance, and ignores alpha.
bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class EditorTextTest : public ::testing::Test {
protected:
    // The static folder lives for the whole run, so every test reads its config from the same
    // place. Automatic copying is off so that edits do not copy anything themselves.
    void SetUp() override {
        static QTemporaryDir config;
        qputenv("XDG_CONFIG_HOME", config.filePath("config").toUtf8());
        testSettings().autoCopy.set(false);
    }
    void TearDown() override {
        // Plain auto copies the list, which matters because closing a window removes its
        // controller from openControllers.
        const auto open = editors().openControllers();
        for (EditorWindowController* controller : open) close(*controller);
    }

    // Closes the editor, dropping the picture, and lets its controller go.
    static void close(EditorWindowController& editor) {
        // The question about the unsaved picture is answered with the Discard button's index. The
        // earlier sink is put back afterwards.
        const Alerts::Sink previous = Alerts::setSink(
            [](const AlertRequest& request) { return int(request.buttons.indexOf(QStringLiteral("Discard"))); });
        editor.window().close();
        // Objects queued with deleteLater are deleted now, so callers see the window's models gone
        // when this returns.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Alerts::setSink(previous);
    }

    // Each picture opens at scale 1 on the primary screen and must become the active window, since
    // key clicks go to the focused widget.
    static EditorWindowController& present(const QImage& image) {
        EditorWindowController& editor =
            editors().present(std::make_unique<EditorDocument>(image, 1), Screen::primary());
        editor.window().activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&editor.window()));
        return editor;
    }

    static QString status(EditorWindowController& editor) { return editor.view().statusLine()->statusText(); }

    // Polls for up to 60 s until the reading has ended, whether or not it found text.
    static void waitForText(EditorWindowController& editor) {
        ASSERT_TRUE(waitUntil([&] { return !editor.text().isRecognizing(); }, 60000)) << "still reading";
    }

    // The line's checkbox in the panel.
    static QCheckBox* boxFor(EditorWindowController& editor, const QString& line) {
        // Matches on the accessible name, which holds the full line, because the shown text may be
        // wrapped, cut short or have & doubled. Returns nullptr when the line is not listed.
        for (QCheckBox* box : editor.view().textPanel()->lineBoxes())
            if (box->accessibleName() == line) return box;
        return nullptr;
    }
};

// Opening the panel starts reading. While it reads, the tool is text, the status says so, and the
// busy indicator and the empty list show. Black-out and both copy buttons are off during that
// time. Afterwards the status returns to the unsaved note, every button and progress bar has an
// accessible name, and Copy All puts the lines on the clipboard as plain text joined by newlines.
TEST_F(EditorTextTest, ThePanelListsTheLinesAndCopiesThemAsPlainText) {
    EditorWindowController& editor = present(screenshot({report, email}));
    EditorToolbar& toolbar = *editor.view().toolbar();
    TextPanel& panel = *editor.view().textPanel();
    QPushButton& redact = *editor.view().redactButton();
    EXPECT_EQ(redact.accessibleName(), QStringLiteral("Black out email addresses, phone numbers and card numbers"));
    EXPECT_EQ(redact.toolTip(), redact.accessibleName());
    EXPECT_FALSE(redact.icon().isNull());

    QTest::mouseClick(toolbar.textButton(), Qt::LeftButton);
    EXPECT_EQ(editor.drawing().tool(), EditorTool::text);
    EXPECT_EQ(status(editor), QStringLiteral("Recognizing text…"));
    EXPECT_TRUE(panel.isVisible());
    EXPECT_TRUE(panel.busyIndicator()->isVisible());
    EXPECT_TRUE(panel.list()->isVisible()) << "the list, not \"No text found.\", while reading";
    EXPECT_FALSE(panel.noTextLabel()->isVisible());
    EXPECT_FALSE(redact.isEnabled()) << "no black-out while reading";
    EXPECT_FALSE(panel.copyAllButton()->isEnabled());
    EXPECT_FALSE(panel.copySelectedButton()->isEnabled());

    waitForText(editor);
    EXPECT_EQ(status(editor), QStringLiteral("Not saved yet. Use Save to choose a location.")) << "message cleared";
    EXPECT_FALSE(panel.busyIndicator()->isVisible());
    EXPECT_TRUE(redact.isEnabled());
    ASSERT_EQ(texts(editor.text().textBlocks()), (std::vector<QString>{report, email}));
    ASSERT_EQ(panel.lineBoxes().size(), 2u);
    for (QWidget* control : panel.findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(control) || qobject_cast<QProgressBar*>(control)) {
            EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();
        }
    }
    EXPECT_TRUE(panel.copyAllButton()->isEnabled());
    EXPECT_FALSE(panel.copySelectedButton()->isEnabled()) << "nothing selected";

    QTest::mouseClick(panel.copyAllButton(), Qt::LeftButton);
    EXPECT_EQ(clipboardText(), report + "\n" + email);
    EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasText());
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasImage());
    EXPECT_EQ(status(editor), QStringLiteral("Copied 2 lines of text"));
    EXPECT_EQ(QApplication::focusWidget(), editor.canvas()) << "the panel's buttons leave the tool keys working";

    // Ticking a line selects it and its box on the canvas turns from faint to strong.
    const TextBlock second = editor.text().textBlocks()[1];
    const QColor accent = editor.canvas()->palette().color(QPalette::Highlight);
    // Searches from the line's middle toward its right edge for four neighbouring columns that are
    // white over the box's full height in the base image. It then reads the canvas at the third of
    // them, at mid-height, so the sample is the box's tint over white rather than glyph ink. The
    // point goes from image space to view space and then to widget coordinates before the canvas
    // is grabbed.
    const auto boxShade = [&] {
        // A column of the line's box where the image is white from top to bottom (a gap between words).
        const QImage& base = editor.document().baseImage();
        const Rect r = second.rect;
        for (int x = static_cast<int>(r.midX()); x < r.maxX() - 4; ++x) {
            const auto blank = [&](int column) {
                for (int y = static_cast<int>(r.minY()); y < r.maxY(); ++y)
                    if (imagePixel(base, column, y) != QColor(Qt::white)) return false;
                return true;
            };
            if (!blank(x) || !blank(x + 1) || !blank(x + 2) || !blank(x + 3)) continue;
            const CanvasMapping map = editor.canvas()->mapping();
            const Rect v = map.viewRect({x + 2.0, r.midY(), 0, 0});
            const QPoint at = map.toWidget(Point{v.x, v.y}).toPoint();
            return editor.canvas()->grab().toImage().pixelColor(at);
        }
        ADD_FAILURE() << "no gap between words";
        return QColor();
    };
    // An unticked line's box is expected at alpha 0.08 of the highlight colour over white. Once
    // the line is ticked, the box is expected at 0.3.
    const QColor faint = boxShade();
    EXPECT_TRUE(near(faint, overWhite(accent, 0.08))) << faint.name().toStdString();
    QTest::mouseClick(boxFor(editor, email), Qt::LeftButton);
    EXPECT_EQ(editor.text().selectedBlockIDs(), std::set<QUuid>{second.id});
    EXPECT_TRUE(boxFor(editor, email)->isChecked());
    const QColor strong = boxShade();
    EXPECT_TRUE(near(strong, overWhite(accent, 0.3))) << strong.name().toStdString();

    EXPECT_TRUE(panel.copySelectedButton()->isEnabled());
    QTest::mouseClick(panel.copySelectedButton(), Qt::LeftButton);
    EXPECT_EQ(clipboardText(), email);
    EXPECT_EQ(status(editor), QStringLiteral("Copied 1 selected lines"));

    // Select All ticks every listed line. Clear unticks them all, which also turns Copy Selected
    // off.
    QTest::mouseClick(panel.selectAllButton(), Qt::LeftButton);
    EXPECT_EQ(editor.text().selectedBlockIDs().size(), 2u);
    EXPECT_TRUE(boxFor(editor, report)->isChecked());
    QTest::mouseClick(panel.clearButton(), Qt::LeftButton);
    EXPECT_TRUE(editor.text().selectedBlockIDs().empty());
    EXPECT_FALSE(boxFor(editor, email)->isChecked());
    EXPECT_FALSE(panel.copySelectedButton()->isEnabled());
    EXPECT_TRUE(editor.document().undoStack().empty()) << "selecting and copying text is no edit";
}

// A blank picture yields a result that exists but is empty. The panel therefore shows its "No text
// found." label instead of the list, and Copy All writes an empty string. The lines are then set
// directly, without reading, to check how labels are laid out.
TEST_F(EditorTextTest, AnImageWithoutTextSaysSoAndLongLinesShowAtMostThreeRows) {
    EditorWindowController& editor = present(filledImage(600, 300, Qt::white));
    TextPanel& panel = *editor.view().textPanel();
    QTest::mouseClick(editor.view().toolbar()->textButton(), Qt::LeftButton);
    waitForText(editor);
    EXPECT_TRUE(editor.text().textBlocks().empty());
    EXPECT_TRUE(editor.documentText().observations()) << "no text is a result, not a failure";
    EXPECT_TRUE(panel.noTextLabel()->isVisible());
    EXPECT_EQ(panel.noTextLabel()->text(), QStringLiteral("No text found."));
    EXPECT_FALSE(panel.list()->isVisible());
    EXPECT_FALSE(panel.copyAllButton()->isEnabled());
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    editor.documentText().copyAllText();
    EXPECT_EQ(clipboardText(), QString()) << "the clipboard gets the empty text";
    EXPECT_EQ(status(editor), QStringLiteral("No text found"));

    // A line too long for the panel's width wraps into three rows, the last cut short.
    const QString longLine = QStringLiteral("Fish & chips ") + QStringLiteral("and a very long sentence ").repeated(12);
    editor.text().setTextBlocks({{QUuid::createUuid(), longLine, {10, 10, 500, 20}},
                                 {QUuid::createUuid(), QStringLiteral("Short"), {10, 40, 50, 20}}});
    ASSERT_EQ(panel.lineBoxes().size(), 2u);
    EXPECT_FALSE(panel.noTextLabel()->isVisible());
    QCheckBox* box = boxFor(editor, longLine);
    ASSERT_TRUE(box);
    // The panel lays out its boxes once the event loop runs, so the checks wait until the box has
    // a real width.
    ASSERT_TRUE(waitUntil([&] { return box->width() > 100; }));
    // maxLabelLines rows need one fewer line break, and the last row ends in an ellipsis.
    EXPECT_EQ(box->text().count('\n'), TextPanel::maxLabelLines - 1) << box->text().toStdString();
    EXPECT_TRUE(box->text().endsWith(QStringLiteral("…")));
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("Fish && chips"))) << "an ampersand is shown, not a mnemonic";
    EXPECT_LE(box->width(), panel.width());
    EXPECT_EQ(boxFor(editor, QStringLiteral("Short"))->text(), QStringLiteral("Short"));
}

// The phone line is ticked before it is cropped away. It then leaves the list, and Copy Selected
// copies nothing although the selection still holds it. Copy All and Select All take only the two
// lines shown.
TEST_F(EditorTextTest, OnlyLinesMeetingTheCropAreListedSelectedAndCopied) {
    EditorWindowController& editor = present(screenshot({report, email, phone}));
    editor.documentText().toggleTextPanel();
    waitForText(editor);
    ASSERT_EQ(texts(editor.text().textBlocks()), (std::vector<QString>{report, email, phone}));
    TextPanel& panel = *editor.view().textPanel();
    QTest::mouseClick(boxFor(editor, phone), Qt::LeftButton);

    // Keep the top 100 pixel rows: the first two lines (image space has y up).
    EditorState cropped = editor.document().state();
    cropped.crop = {0, 200, 820, 100};
    editor.document().commit(cropped);
    ASSERT_EQ(panel.lineBoxes().size(), 2u);
    EXPECT_FALSE(boxFor(editor, phone));
    EXPECT_EQ(texts(editor.documentText().visibleBlocks()), (std::vector<QString>{report, email}));

    QTest::mouseClick(panel.copySelectedButton(), Qt::LeftButton);
    EXPECT_EQ(clipboardText(), QString()) << "the selected line is hidden";
    EXPECT_EQ(status(editor), QStringLiteral("Copied 0 selected lines"));
    QTest::mouseClick(panel.copyAllButton(), Qt::LeftButton);
    EXPECT_EQ(clipboardText(), report + "\n" + email);
    EXPECT_EQ(status(editor), QStringLiteral("Copied 2 lines of text"));
    QTest::mouseClick(panel.selectAllButton(), Qt::LeftButton);
    std::set<QUuid> visible;
    for (const TextBlock& block : editor.documentText().visibleBlocks()) visible.insert(block.id);
    EXPECT_EQ(editor.text().selectedBlockIDs(), visible) << "Select All takes only the lines shown";

    editor.document().undo();
    EXPECT_EQ(panel.lineBoxes().size(), 3u) << "undoing the crop lists the line again";
    // Select All replaced the selection with the two visible lines, so the phone line comes back
    // unticked.
    EXPECT_FALSE(boxFor(editor, phone)->isChecked());
    EXPECT_EQ(editor.documentText().recognitionsStarted(), 1) << "cropping does not read again";
}

// T with the panel closed opens it and starts reading. Closing and reopening during the run, and a
// black-out requested then, all wait for that one run. With only the report line there is nothing
// to black out, as the status says.
TEST_F(EditorTextTest, TheTKeyAndTheTextButtonOpenThePanelAndReadTheTextOnce) {
    EditorWindowController& editor = present(screenshot({report}));
    EditorCanvasView& canvas = *editor.canvas();
    EditorDrawingSettings& drawing = editor.drawing();
    DocumentText& text = editor.documentText();
    QPushButton& textButton = *editor.view().toolbar()->textButton();

    QTest::keyClick(&canvas, Qt::Key_T);
    EXPECT_TRUE(drawing.showTextPanel()) << "T opens the closed panel";
    EXPECT_EQ(drawing.tool(), EditorTool::text);
    EXPECT_TRUE(text.isRunning());
    // Closing and opening again while reading waits for the same run.
    QTest::mouseClick(&textButton, Qt::LeftButton);
    EXPECT_FALSE(drawing.showTextPanel());
    EXPECT_EQ(drawing.tool(), EditorTool::pen) << "closing the panel leaves the text tool";
    QTest::mouseClick(&textButton, Qt::LeftButton);
    // Requested while the first reading is still running.
    text.autoRedact();
    EXPECT_EQ(text.recognitionsStarted(), 1) << "and so does the black-out";
    waitForText(editor);
    EXPECT_EQ(texts(editor.text().textBlocks()), std::vector<QString>{report});
    EXPECT_EQ(status(editor), QStringLiteral("No email addresses, phone numbers or card numbers found"));

    QTest::keyClick(&canvas, Qt::Key_P);
    EXPECT_EQ(drawing.tool(), EditorTool::pen);
    QTest::keyClick(&canvas, Qt::Key_T);
    EXPECT_TRUE(drawing.showTextPanel()) << "T with the panel open only picks the text tool";
    EXPECT_EQ(drawing.tool(), EditorTool::text);

    // With the reading done, closing and reopening the panel neither reads again nor sets a
    // message, and the ticked line stays ticked.
    QTest::mouseClick(boxFor(editor, report), Qt::LeftButton);
    QTest::mouseClick(&textButton, Qt::LeftButton);
    EXPECT_EQ(drawing.tool(), EditorTool::pen);
    // Cleared so that the check below sees only what reopening says.
    drawing.setStatusMessage(std::nullopt);
    QTest::mouseClick(&textButton, Qt::LeftButton);
    EXPECT_TRUE(editor.view().textPanel()->isVisible());
    EXPECT_FALSE(editor.text().isRecognizing());
    EXPECT_EQ(text.recognitionsStarted(), 1) << "open, close, open reads once";
    EXPECT_FALSE(drawing.statusMessage()) << "and says nothing";
    EXPECT_TRUE(boxFor(editor, report)->isChecked()) << "the selection survives closing the panel";
}

// The black-out reads the text first, without opening the panel. It then adds one box per finding,
// three for the four lines, all in one undo step. Each box lies on its line from the second line
// on, is narrower than that line, and has whole-pixel edges. The phone box turns the flattened
// picture black and starts over 50 pixels in, past the leading words.
TEST_F(EditorTextTest, RedactBlacksOutEachFindingInOneUndoStep) {
    EditorWindowController& editor = present(screenshot({report, email, phone, card}));
    EditorDocument& document = editor.document();
    QPushButton& redact = *editor.view().redactButton();

    QTest::mouseClick(&redact, Qt::LeftButton);
    EXPECT_EQ(status(editor), QStringLiteral("Recognizing text…")) << "the panel was never opened: read first";
    EXPECT_FALSE(editor.drawing().showTextPanel());
    waitForText(editor);
    EXPECT_EQ(status(editor), QStringLiteral("Redacted 3 items"));
    ASSERT_EQ(document.state().annotations.size(), 3u);
    EXPECT_EQ(document.undoStack().size(), 1u);
    const std::vector<TextBlock> lines = editor.text().textBlocks();
    ASSERT_EQ(texts(lines), (std::vector<QString>{report, email, phone, card}));
    std::vector<Rect> boxes;
    for (const Annotation& annotation : document.state().annotations)
        boxes.push_back(std::get<Annotation::Redaction>(annotation.kind).rect);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Rect line = lines[i + 1].rect;
        EXPECT_TRUE(boxes[i].intersection(line) != Rect::null()) << "one box per line, in order";
        EXPECT_LT(boxes[i].width, line.width) << "the finding, not its whole line";
        EXPECT_EQ(boxes[i], boxes[i].integral());
    }
    const QImage flattened = *document.renderImage();
    EXPECT_EQ(imagePixel(flattened, static_cast<int>(boxes[1].midX()), static_cast<int>(boxes[1].midY())),
              QColor(Qt::black));
    EXPECT_GT(boxes[1].minX(), lines[2].rect.minX() + 50) << "the words before the number stay visible";

    // A second press reuses the first reading and adds three more boxes in a second undo step.
    QTest::mouseClick(&redact, Qt::LeftButton);
    EXPECT_EQ(document.state().annotations.size(), 6u) << "a second press adds the same boxes again";
    EXPECT_EQ(document.undoStack().size(), 2u);
    EXPECT_EQ(editor.documentText().recognitionsStarted(), 1);
    document.undo();
    document.undo();
    EXPECT_TRUE(document.state().annotations.empty()) << "one undo per press";

    // A crop through the middle of the phone number's box keeps that box whole and drops the others.
    EditorState cropped = document.state();
    // Image space has y up, so the e-mail line sits above the phone line. between is the middle of
    // the gap from the phone box's top to the e-mail box's bottom. The crop runs from the phone
    // box's centre rightwards and up to that gap, so it takes only the upper right quarter of the
    // phone box.
    const double between = (boxes[1].maxY() + boxes[0].minY()) / 2; // the phone's line and the e-mail's
    cropped.crop = {boxes[1].midX(), boxes[1].midY(), 820 - boxes[1].midX(), between - boxes[1].midY()};
    document.commit(cropped);
    QTest::mouseClick(&redact, Qt::LeftButton);
    // The box that meets the crop is added whole, equal to boxes[1].
    EXPECT_EQ(status(editor), QStringLiteral("Redacted 1 item"));
    ASSERT_EQ(document.state().annotations.size(), 1u);
    EXPECT_EQ(std::get<Annotation::Redaction>(document.state().annotations[0].kind).rect, boxes[1]);
    // A 20 by 20 crop at the bottom-left corner holds no text, so the black-out reports nothing
    // and commits no change.
    cropped = document.state();
    cropped.crop = {0, 0, 20, 20};
    document.commit(cropped);
    const EditorState before = document.state();
    QTest::mouseClick(&redact, Qt::LeftButton);
    EXPECT_EQ(status(editor), QStringLiteral("No email addresses, phone numbers or card numbers found"));
    EXPECT_EQ(document.state(), before);
}

// Pointing TESSDATA_PREFIX at an empty folder leaves the recogniser without its model. The failure
// shows as a status with a reason, keeps the panel open on its empty label, and leaves no result.
// A black-out press therefore reads again, reports the same failure and makes no edit.
TEST_F(EditorTextTest, WithoutItsModelReadingFailsAndTheNextAttemptTriesAgain) {
    QTemporaryDir empty;
    const QByteArray previous = qgetenv("TESSDATA_PREFIX");
    qputenv("TESSDATA_PREFIX", empty.path().toUtf8());
    EditorWindowController& editor = present(screenshot({email}));
    TextPanel& panel = *editor.view().textPanel();
    QTest::mouseClick(editor.view().toolbar()->textButton(), Qt::LeftButton);
    waitForText(editor);
    const QString failed = status(editor);
    EXPECT_TRUE(failed.startsWith(QStringLiteral("Text recognition failed: "))) << failed.toStdString();
    EXPECT_GT(failed.size(), QStringLiteral("Text recognition failed: ").size()) << "with the reason";
    EXPECT_TRUE(panel.isVisible()) << "the panel stays open";
    EXPECT_TRUE(panel.noTextLabel()->isVisible());
    EXPECT_FALSE(panel.copyAllButton()->isEnabled());
    EXPECT_FALSE(editor.documentText().observations());

    editor.drawing().setStatusMessage(std::nullopt);
    QTest::mouseClick(editor.view().redactButton(), Qt::LeftButton);
    waitForText(editor);
    EXPECT_EQ(status(editor), failed) << "the black-out says why it did nothing";
    EXPECT_TRUE(editor.document().undoStack().empty());
    EXPECT_EQ(editor.documentText().recognitionsStarted(), 2) << "a failure is not kept";

    // isNull tells an unset variable from one set to an empty value, so the earlier environment is
    // restored exactly.
    if (previous.isNull())
        qunsetenv("TESSDATA_PREFIX");
    else
        qputenv("TESSDATA_PREFIX", previous);
    // The panel is still open from the failure. The first click closes it, and the second reopens
    // it and starts the third reading.
    QTest::mouseClick(editor.view().toolbar()->textButton(), Qt::LeftButton);
    QTest::mouseClick(editor.view().toolbar()->textButton(), Qt::LeftButton);
    waitForText(editor);
    EXPECT_EQ(texts(editor.text().textBlocks()), std::vector<QString>{email}) << "reopening the panel retries";
    EXPECT_EQ(editor.documentText().recognitionsStarted(), 3);
}

// Twenty-eight long lines on a 2880 by 1800 picture keep the reading running when the window
// closes. The QPointer turns null once the DocumentText is deleted.
TEST_F(EditorTextTest, ClosingTheWindowWhileReadingStopsTheRecognition) {
    QStringList lines;
    for (int i = 0; i < 28; ++i) lines.push_back(email + " " + phone);
    EditorWindowController& editor = present(screenshot(lines, {2880, 1800}));
    QTest::mouseClick(editor.view().toolbar()->textButton(), Qt::LeftButton);
    // The reading must still be running at this point, or the close below would not interrupt
    // anything.
    ASSERT_TRUE(editor.text().isRecognizing());
    QPointer<DocumentText> text(&editor.documentText());
    close(editor);
    EXPECT_TRUE(text.isNull()) << "the window's models are gone";
    EXPECT_TRUE(editors().openControllers().empty());
    // The worker stops at its next check and posts nothing to the dead window.
    spinEventLoop(1500);
}

} // namespace
