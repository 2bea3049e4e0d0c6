// The editor window under Xvfb: its size rule, placement and cascade, title
// and status line, the toolbar, the command keys whatever has the focus,
// opening files, and a capture that opens the editor, is drawn on and saved.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include "EditorTestSupport.h"
#include "app/capture/CaptureCoordinator.h"
#include "app/editor/ColorPopover.h"
#include "app/editor/ColorSwatchButton.h"
#include "app/editor/EditorCanvasView.h"
#include "app/editor/EditorDocument.h"
#include "app/editor/EditorToolbar.h"
#include "app/editor/EditorView.h"
#include "app/editor/EditorWindow.h"
#include "app/editor/EditorWindowController.h"
#include "app/editor/EditorWindows.h"
#include "app/editor/IconButton.h"
#include "app/editor/SavePanel.h"
#include "app/editor/StatusLine.h"
#include "app/services/Alerts.h"
#include "app/services/AppActivation.h"
#include "app/services/AppSettings.h"
#include "app/services/CaptureDelivery.h"
#include "app/services/FileRouter.h"
#include "app/services/MainMenu.h"
#include "app/services/Notifier.h"
#include "app/services/OutputManager.h"
#include "app/services/SymbolIcons.h"
#include "support/AlertRecorder.h"
#include "support/ProgramRun.h"
#include "support/QtTestSupport.h"
#include "support/TestSettings.h"
#include "support/X11TestPlatform.h"

namespace {

// The shared settings live in a folder of this run, set before their first use.
const QString& scratch() {
    // A function-local static is built on the first call only, so this folder exists for the whole
    // test binary. QTemporaryDir removes it again when the program's statics are destroyed at
    // exit.
    static QTemporaryDir folder;
    static const QString path = [] {
        // This runs once, inside the first call, so XDG_CONFIG_HOME points into the scratch folder
        // before any settings object reads it. Later calls return the stored path without touching
        // the environment.
        qputenv("XDG_CONFIG_HOME", folder.filePath("config").toUtf8());
        return folder.path();
    }();
    return path;
}

// The program's editors, one set for the whole binary as in the program.
EditorWindows& editors() {
    // Both objects are heap-allocated and never deleted, so they live until the process ends and
    // no destructor runs at exit. The menu is declared first because EditorWindows is handed a
    // reference to it. The editors also take testSettings(), so scratch() must have run before the
    // first call here.
    static auto* menu = new MainMenu;
    static auto* instance = new EditorWindows(testSettings(), *menu);
    return *instance;
}

// Answers every alert with the named button while it lives, and keeps what was asked.
class AlertAnswer {
public:
    // Installs a sink that records each request and picks the button whose label matches. setSink
    // hands back the sink it replaced, and that is kept in previous_ so it can be put back. The
    // lambda captures this, which is why copying is deleted: a copy would leave the installed sink
    // pointing at the original object.
    explicit AlertAnswer(const QString& button)
        : previous_(Alerts::setSink([this, button](const AlertRequest& request) {
              requests.push_back(request);
              // The answer is the index of the matching label in request.buttons. If the label is
              // absent, indexOf gives -1, and that -1 is passed on as the answer.
              return int(request.buttons.indexOf(button));
          })) {}
    // Puts back the sink that was there before. Nested answers, such as one inside a test while
    // the fixture's recorder is installed, unwind correctly only because scopes destroy them in
    // reverse order.
    ~AlertAnswer() { Alerts::setSink(std::move(previous_)); }
    AlertAnswer(const AlertAnswer&) = delete;
    AlertAnswer& operator=(const AlertAnswer&) = delete;

    // Requests are appended in the order they were asked, so tests can index them: the first close
    // is [0], a later quit is [1].
    std::vector<AlertRequest> requests;

private:
    Alerts::Sink previous_;
};

// Closes every editor, dropping what was not kept.
void closeAllEditors() {
    // Discard answers any question raised by closing, so no editor with unkept changes can refuse
    // to close.
    AlertAnswer discard(QStringLiteral("Discard"));
    // The controllers are copied out before the loop, because closing editors changes what
    // openControllers reports afterwards.
    const auto open = editors().openControllers();
    for (EditorWindowController* controller : open) controller->window().close();
    // Closed editors are only scheduled for deletion. Flushing DeferredDelete here destroys them
    // before this returns, so the next test starts with an empty openControllers list.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Each test gets known settings and a fake save panel. The editors, their settings and the menu
// are shared statics that persist from test to test.
class EditorWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Calling scratch() first keeps the configuration folder in place before testSettings() is
        // touched.
        folder = scratch();
        AppSettings& settings = testSettings();
        // Only these three values are reset before each test. With autoCopy and notifications off,
        // closing an unsaved, uncopied picture asks a question and no desktop notification is
        // sent; saves go under the scratch folder's shots directory.
        settings.autoCopy.set(false);
        settings.showNotifications.set(false);
        settings.saveFolder.set(folder + "/shots");
        // While a test runs, every save panel request is recorded and answered with panelAnswer.
        // std::nullopt plays the part of a cancelled panel, and a path plays the part of the file
        // the user chose.
        previousPanel = SavePanel::setSink([this](const SavePanelRequest& request) {
            panelRequests.push_back(request);
            return panelAnswer;
        });
    }
    void TearDown() override {
        // Editors are closed while this fixture's panel sink is still installed, and only
        // afterwards is the previous sink put back.
        closeAllEditors();
        SavePanel::setSink(previousPanel);
    }

    // Builds a white document of the given pixel size at the given scale, optionally tied to a
    // file, and shows it on the given screen (the primary one by default). The returned controller
    // belongs to editors(), not to the test.
    static EditorWindowController& present(QSize size, double scale, std::optional<Screen> screen = Screen::primary(),
                                           std::optional<QString> file = std::nullopt) {
        return editors().present(
            std::make_unique<EditorDocument>(filledImage(size.width(), size.height(), Qt::white), scale, file), screen);
    }

    // Files are read on workers: their windows and alerts come when that is done.
    static void waitForLoads() {
        // QTest::qWaitFor keeps the event loop running while it polls, and gives up after 20 s. A
        // failed ASSERT inside this helper only returns from the helper, so the calling test
        // carries on unless it checks for failure itself.
        ASSERT_TRUE(QTest::qWaitFor([] { return !editors().isLoading(); }, 20000)) << "files still loading";
    }

    static void activate(EditorWindowController& editor) {
        // The window is activated and the test waits until it is actually active under Xvfb.
        // qWaitForWindowActive returns false after its default timeout, which fails the assertion.
        editor.window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&editor.window()));
    }

    QString folder;
    std::vector<SavePanelRequest> panelRequests;
    std::optional<QString> panelAnswer;
    // The recorder is declared before alerts, and members are initialised in declaration order, so
    // the reference below binds to a vector that already exists. AlertAnswer objects created in a
    // test sit on top of this recorder and restore it when they go away.
    AlertRecorder recorder;
    std::vector<AlertRequest>& alerts = recorder.requests;
    SavePanel::Sink previousPanel;
};

// The rows fit one rule. Take pixels divided by scale, then add 32 to the width and 110 to the
// height. Raise that to at least 760 × 420, then cut it to 85% of the visible area. The cut wins
// over the minimum: for 800 × 200 the width 832 drops to 680. With no visible area, the results
// equal 85% of 1440 × 900.
TEST(EditorWindowSize, TheImageAtPointSizeWithinTheMinimumAndTheScreen) {
    struct Row {
        QSize pixels;
        double scale;
        std::optional<Size> visible;
        Size expected;
    };
    const Row rows[] = {
        {{400, 300}, 2, Size{1440, 875}, {760, 420}},   {{3000, 2000}, 1, Size{1440, 875}, {1224, 743.75}},
        {{1600, 1000}, 2, Size{1440, 875}, {832, 610}}, {{3000, 2000}, 1, std::nullopt, {1224, 765}},
        {{800, 200}, 1, Size{800, 600}, {680, 420}},
    };
    for (const Row& row : rows) {
        const Size size = EditorWindowController::initialContentSize(row.pixels, row.scale, row.visible);
        // EXPECT_DOUBLE_EQ allows a few units in the last place. Fractional expectations such as
        // 743.75 are exact in binary, so they compare cleanly.
        EXPECT_DOUBLE_EQ(size.width, row.expected.width) << row.pixels.width() << "×" << row.pixels.height();
        EXPECT_DOUBLE_EQ(size.height, row.expected.height) << row.pixels.width() << "×" << row.pixels.height();
    }
}

TEST_F(EditorWindowTest, ANewEditorIsSizedTitledAndCentredAndTheNextOneCascades) {
    // The window count is read first so the checks below are relative, whatever earlier tests left
    // behind.
    const int windowsBefore = AppActivation::openWindows();
    EditorWindowController& first = present({400, 300}, 2);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&first.window()));
    // A 400 × 300 image at scale 2 is 200 × 150 points, so the window falls back to the table's
    // 760 × 420 floor. This requires the primary screen to be large enough that the 85% cap does
    // not bite.
    EXPECT_EQ(first.window().size(), QSize(760, 420));
    EXPECT_EQ(first.window().minimumSize(), QSize(760, 360));
    EXPECT_EQ(first.window().windowTitle(), QStringLiteral("Glimmer"));
    const QRect available = Screen::primary()->qscreen->availableGeometry();
    // A Manhattan distance of up to 2 pixels absorbs rounding when an odd leftover space is split
    // between the two sides.
    EXPECT_LE((first.window().geometry().center() - available.center()).manhattanLength(), 2);
    EXPECT_EQ(AppActivation::openWindows(), windowsBefore + 1);

    EditorWindowController& second = present({3000, 2000}, 1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second.window()));
    // A 3000 × 2000 image at scale 1 is larger than the screen, so the window is capped at 85% of
    // the available geometry, rounded to whole pixels.
    EXPECT_EQ(second.window().size(), QSize(qRound(available.width() * 0.85), qRound(available.height() * 0.85)));
    // The cascade is measured on the frame, not the client area: the next editor's frame starts 24
    // pixels right of and below the previous one.
    EXPECT_EQ(second.window().frameGeometry().topLeft(), first.window().frameGeometry().topLeft() + QPoint(24, 24));
    EXPECT_EQ(editors().openControllers(), (std::vector<EditorWindowController*>{&first, &second}));

    {
        // The scope ends the Discard answer before deferred deletes are flushed, handing alerts
        // back to the fixture's recorder.
        AlertAnswer discard(QStringLiteral("Discard")); // neither saved nor copied
        first.window().close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(editors().openControllers(), std::vector<EditorWindowController*>{&second});
    // Closing the first editor takes its window out of the count, and the second editor keeps one
    // in, so the count is back at one more than before.
    EXPECT_EQ(AppActivation::openWindows(), windowsBefore + 1);
}

TEST(EditorWindowPlacement, AnEditorOnAnotherScreenIsCentredThere) {
    // A plain TEST has no fixture SetUp, so scratch() is called here to set the configuration
    // folder before editors() first builds its settings.
    scratch();
    const std::vector<Screen> screens = Screen::screens();
    if (screens.size() < 2) GTEST_SKIP() << "needs two monitors";
    auto open = [](const Screen& screen) -> EditorWindowController& {
        return editors().present(std::make_unique<EditorDocument>(filledImage(400, 300, Qt::white), 1), screen);
    };
    EditorWindowController& left = open(screens[0]);
    EditorWindowController& right = open(screens[1]);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&right.window()));
    const QRect area = screens[1].qscreen->availableGeometry();
    // The first editor on the second screen is centred even though an editor is already open on
    // the first screen. Cascading only considers editors on the same screen.
    EXPECT_LE((right.window().geometry().center() - area.center()).manhattanLength(), 2) << "centred, not cascaded";
    EXPECT_EQ(right.window().screen(), screens[1].qscreen.data());
    EditorWindowController& third = open(screens[1]);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&third.window()));
    EXPECT_EQ(third.window().pos(), right.window().pos() + QPoint(24, 24)) << "the same screen cascades";
    EditorWindowController& fourth = open(screens[0]);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fourth.window()));
    EXPECT_EQ(fourth.window().pos(), left.window().pos() + QPoint(24, 24))
        << "steps from the last editor on its screen, not on top of it";
    // Without a fixture there is no TearDown, so the four editors are closed here explicitly.
    closeAllEditors();
}

TEST_F(EditorWindowTest, CommandKeysWorkWhateverControlHasTheFocus) {
    EditorWindowController& editor = present({200, 100}, 1);
    activate(editor);
    EditorDocument& document = editor.document();
    // Two annotations let every undo and redo show up as a change between counts 1 and 2.
    document.add(redaction({10, 10, 20, 20}));
    document.add(redaction({50, 10, 20, 20}));
    EditorToolbar& toolbar = *editor.view().toolbar();
    // The targets are a slider, which handles some keys itself, the canvas, and a push button. The
    // commands must reach the window from each of them.
    QWidget* const targets[] = {toolbar.lineWidthSlider(), editor.canvas(), toolbar.saveAsButton()};
    for (QWidget* focus : targets) {
        focus->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), focus);
        // The line width is recorded so the end of the loop can show that none of the key presses
        // moved the slider.
        const double width = editor.drawing().lineWidth();
        QTest::keyClick(focus, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(document.state().annotations.size(), 1u) << "Ctrl+Z undoes";
        QTest::keyClick(focus, Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier);
        EXPECT_EQ(document.state().annotations.size(), 1u) << "Ctrl+Alt+Z is nothing";
        QTest::keyClick(focus, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(document.state().annotations.size(), 2u) << "Ctrl+Shift+Z redoes";
        // This undo, followed by a Ctrl+Y, brings the count back to 2. Every pass through the loop
        // therefore ends where it started, and the next focus target sees the same history.
        QTest::keyClick(focus, Qt::Key_Z, Qt::ControlModifier);
        QTest::keyClick(focus, Qt::Key_Y, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(document.state().annotations.size(), 1u) << "Ctrl+Shift+Y is nothing";
        QTest::keyClick(focus, Qt::Key_Y, Qt::ControlModifier);
        EXPECT_EQ(document.state().annotations.size(), 2u) << "Ctrl+Y redoes too";
        // Ctrl+S with an extra modifier must not count as Save, so no panel request appears.
        QTest::keyClick(focus, Qt::Key_S, Qt::ControlModifier | Qt::MetaModifier);
        EXPECT_TRUE(panelRequests.empty()) << "Ctrl+Super+S is nothing";
        EXPECT_EQ(editor.drawing().lineWidth(), width);
    }

    // The colour palette holds the keyboard while it is open: the command still runs, and the
    // palette closes.
    toolbar.setShowColors(true);
    ASSERT_TRUE(waitUntil([&] { return toolbar.colorPopover()->isVisible(); }));
    QTest::keyClick(toolbar.colorPopover(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(document.state().annotations.size(), 1u) << "Ctrl+Z with the palette open";
    EXPECT_TRUE(waitUntil([&] { return !toolbar.colorPopover()->isVisible(); }));
    // The Ctrl+Z with the palette open left 1 annotation; redo restores 2 before the X server keys
    // are tried.
    document.redo();

    // Real key presses from the X server take the same way.
    toolbar.lineWidthSlider()->setFocus();
    // QProcess::execute waits until xdotool exits, but its key events reach this process through
    // the event loop, which is why each check waits instead of testing at once. The return code is
    // ignored: if xdotool is missing, the waits below are what fail.
    const auto xkey = [](const char* keys) { QProcess::execute("xdotool", {"key", "--clearmodifiers", keys}); };
    const auto count = [&] { return document.state().annotations.size(); };
    xkey("ctrl+z");
    EXPECT_TRUE(waitUntil([&] { return count() == 1; })) << "Ctrl+Z from the keyboard";
    xkey("ctrl+shift+z");
    EXPECT_TRUE(waitUntil([&] { return count() == 2; })) << "Ctrl+Shift+Z from the keyboard";
    xkey("ctrl+z");
    // This is an ASSERT because the Ctrl+Y check that follows only means something starting from a
    // count of 1.
    ASSERT_TRUE(waitUntil([&] { return count() == 1; }));
    xkey("ctrl+y");
    EXPECT_TRUE(waitUntil([&] { return count() == 2; })) << "Ctrl+Y from the keyboard";

    // Clearing first guarantees the mime data read below comes from this Ctrl+C, not from an
    // earlier copy.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(toolbar.lineWidthSlider(), Qt::Key_C, Qt::ControlModifier);
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(clip);
    // PNG must come first and TIFF second. Further formats, if any, are not checked.
    EXPECT_EQ(clip->formats().mid(0, 2), (QStringList{"image/png", "image/tiff"}));
    QImage copied;
    ASSERT_TRUE(copied.loadFromData(clip->data("image/png"), "PNG"));
    EXPECT_EQ(copied.size(), QSize(200, 100));
    // Pixel (15, 15) lies inside the first redaction at {10, 10, 20, 20}. Black there shows that
    // the copy is the flattened picture, not the bare base image.
    EXPECT_EQ(imagePixel(copied, 15, 15), QColor(0, 0, 0));
    EXPECT_EQ(editor.view().statusLine()->statusText(), QStringLiteral("Copied to clipboard"));

    // The answer is set before the key press, because the save panel sink returns it
    // synchronously.
    panelAnswer = folder + "/edited.png";
    QTest::keyClick(editor.canvas(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(panelRequests.size(), 1u) << "Save without a file asks";
    // The save finishes on a worker, so the test polls until the document reports no unsaved
    // changes rather than checking at once.
    EXPECT_TRUE(waitUntil([&] { return !editor.document().hasUnsavedChanges(); })) << "saved off the main thread";
    EXPECT_TRUE(QFile::exists(*panelAnswer));
    EXPECT_EQ(editor.window().windowTitle(), QStringLiteral("edited.png"));
    EXPECT_EQ(editor.view().statusLine()->statusText(), QStringLiteral("Saved edited.png"));
    // Save As asks even though the document now has a file, and it proposes the current name.
    QTest::keyClick(editor.canvas(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(panelRequests.size(), 2u);
    EXPECT_EQ(panelRequests[1].proposedName, QStringLiteral("edited.png"));

    const int windowsBefore = AppActivation::openWindows();
    // The document was just saved, so Ctrl+W closes without a question. The window is hidden at
    // once and deleted only when deferred deletes are flushed.
    QTest::keyClick(toolbar.lineWidthSlider(), Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(editor.window().isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(editors().openControllers().empty());
    EXPECT_EQ(AppActivation::openWindows(), windowsBefore - 1) << "counted once";
}

TEST_F(EditorWindowTest, TheToolbarDrivesTheDocumentAndNamesEveryControl) {
    EditorWindowController& editor = present({200, 100}, 1);
    activate(editor);
    EditorDocument& document = editor.document();
    EditorDrawingSettings& drawing = editor.drawing();
    EditorToolbar& toolbar = *editor.view().toolbar();

    // findChildren searches recursively. Every button and slider in the toolbar must carry an
    // accessible name, and the class name in the message identifies any that do not.
    for (QWidget* control : toolbar.findChildren<QWidget*>()) {
        if (qobject_cast<QAbstractButton*>(control) || qobject_cast<QSlider*>(control)) {
            EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();
        }
        // Every symbol button has a drawing (an unknown name would draw an empty frame).
        if (auto* button = qobject_cast<IconButton*>(control)) {
            EXPECT_TRUE(SymbolIcons::has(button->symbolName())) << button->symbolName();
        }
    }
    EXPECT_FALSE(toolbar.textButton()->icon().isNull());
    EXPECT_EQ(toolbar.toolButton(EditorTool::redact)->accessibleName(), QStringLiteral("Redact area (X)"));
    EXPECT_EQ(toolbar.undoButton()->toolTip(), QStringLiteral("Undo (Ctrl+Z)"));

    // Clicking a tool makes it the drawing tool, lights only that button, and hands keyboard focus
    // back to the canvas.
    QTest::mouseClick(toolbar.toolButton(EditorTool::ellipse), Qt::LeftButton);
    EXPECT_EQ(drawing.tool(), EditorTool::ellipse);
    EXPECT_TRUE(toolbar.toolButton(EditorTool::ellipse)->isHighlighted());
    EXPECT_FALSE(toolbar.toolButton(EditorTool::pen)->isHighlighted());
    EXPECT_EQ(QApplication::focusWidget(), editor.canvas()) << "a tool button leaves the keyboard with the canvas";
    // Assistive tools hear which tool is current; a second click does not take it away.
    const auto checked = [](QWidget* control) {
        return QAccessible::queryAccessibleInterface(control)->state().checked;
    };
    // A second click on the current tool leaves it current: accessibility still reports it
    // checked, and it reports other tools and plain buttons unchecked.
    QTest::mouseClick(toolbar.toolButton(EditorTool::ellipse), Qt::LeftButton);
    EXPECT_TRUE(checked(toolbar.toolButton(EditorTool::ellipse)));
    EXPECT_FALSE(checked(toolbar.toolButton(EditorTool::pen)));
    EXPECT_FALSE(checked(toolbar.undoButton()));

    QTest::mouseClick(toolbar.colorButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return toolbar.colorPopover()->isVisible(); }));
    ColorSwatchButton* blue = toolbar.colorPopover()->swatches()[PaletteColor::blue];
    EXPECT_EQ(blue->accessibleName(), QStringLiteral("Blue"));
    // Picking a swatch sets the pen colour, closes the palette, and updates the colour button's
    // fill and accessible description to match.
    QTest::mouseClick(blue, Qt::LeftButton);
    EXPECT_EQ(drawing.penColor(), PaletteColor::blue);
    EXPECT_FALSE(toolbar.colorPopover()->isVisible());
    EXPECT_EQ(toolbar.colorButton()->color(), PaletteColor(PaletteColor::blue).color());
    EXPECT_EQ(toolbar.colorButton()->accessibleDescription(), QStringLiteral("Blue"));
    // Each tool keeps its own colour. Switching to the highlighter shows yellow on the button
    // while the pen stays blue.
    drawing.setTool(EditorTool::highlighter);
    EXPECT_EQ(toolbar.colorButton()->color(), PaletteColor(PaletteColor::yellow).color());
    toolbar.setShowColors(true);
    // The palette is opened here through setShowColors rather than a button click; choosing green
    // changes only the highlighter's colour.
    QTest::mouseClick(toolbar.colorPopover()->swatches()[PaletteColor::green], Qt::LeftButton);
    EXPECT_EQ(drawing.highlighterColor(), PaletteColor::green);
    EXPECT_EQ(drawing.penColor(), PaletteColor::blue);
    // The selected swatch is drawn with an outline 2 wide.
    EXPECT_EQ(toolbar.colorPopover()->swatches()[PaletteColor::green]->outlineWidth(), 2);

    // The slider works in hundredths of the line width: 1050 becomes 10.5, and a width of 3 shows
    // as 300.
    toolbar.lineWidthSlider()->setValue(1050);
    EXPECT_DOUBLE_EQ(drawing.lineWidth(), 10.5);
    drawing.setLineWidth(3);
    EXPECT_EQ(toolbar.lineWidthSlider()->value(), 300);

    // The document has no history yet, so Undo starts disabled. One add enables it, and undoing
    // that add enables Redo.
    EXPECT_FALSE(toolbar.undoButton()->isEnabled());
    document.add(redaction({1, 1, 5, 5}));
    EXPECT_TRUE(toolbar.undoButton()->isEnabled());
    QTest::mouseClick(toolbar.undoButton(), Qt::LeftButton);
    EXPECT_TRUE(document.state().annotations.empty());
    EXPECT_TRUE(toolbar.redoButton()->isEnabled());

    EXPECT_FALSE(editor.view().textPanelSlot()->isVisible());
    // The text button shows the text panel and also switches to the text tool. The panel's slot
    // grows to 280 wide while the canvas keeps at least 360.
    QTest::mouseClick(toolbar.textButton(), Qt::LeftButton);
    EXPECT_TRUE(drawing.showTextPanel());
    EXPECT_EQ(drawing.tool(), EditorTool::text);
    ASSERT_TRUE(waitUntil([&] { return editor.view().textPanelSlot()->width() == 280; }));
    EXPECT_GE(editor.canvas()->width(), 360);
    // Opening the panel reads the image's text; the status line says so until that is done.
    EXPECT_EQ(editor.view().statusLine()->statusText(), QStringLiteral("Recognizing text…"));
    // Text recognition runs off the main thread and can take a while, hence the 30 s limit. Once
    // it ends, the status line returns to its normal text.
    ASSERT_TRUE(waitUntil([&] { return !editor.text().isRecognizing(); }, 30000));

    // The crop size is given in image pixels.
    EXPECT_EQ(editor.view().statusLine()->cropSizeText(), QStringLiteral("200 × 100 px"));
    EXPECT_EQ(editor.view().statusLine()->statusText(),
              QStringLiteral("Not saved yet. Use Save to choose a location."));
    // The static form of statusText can be checked without a window: a document tied to a file
    // reports its full path, spaces included.
    const auto saved = EditorDocument(filledImage(4, 4, Qt::red), 1, folder + "/a b.png");
    EXPECT_EQ(StatusLine::statusText(saved, std::nullopt), folder + "/a b.png");

    // Copy, Save and Save As reach the window's output from the toolbar too.
    QTest::mouseClick(toolbar.copyButton(), Qt::LeftButton);
    EXPECT_EQ(editor.view().statusLine()->statusText(), QStringLiteral("Copied to clipboard"));
    // A cancelled panel leaves the document unsaved. Both Save and Save As therefore ask, for 2
    // requests in this test.
    panelAnswer = std::nullopt; // cancelled
    QTest::mouseClick(toolbar.saveButton(), Qt::LeftButton);
    QTest::mouseClick(toolbar.saveAsButton(), Qt::LeftButton);
    EXPECT_EQ(panelRequests.size(), 2u) << "Save without a file asks, and so does Save As";
}

TEST_F(EditorWindowTest, AtItsNarrowestTheToolbarShowsEveryControlSideBySide) {
    EditorWindowController& editor = present({200, 100}, 1);
    activate(editor);
    // A 200 × 100 image at scale 1 asks for less than the minimum, so the window opens at exactly
    // the minimum width.
    ASSERT_EQ(editor.window().width(), EditorWindowController::minimumWidth);
    EditorToolbar& toolbar = *editor.view().toolbar();
    std::vector<QWidget*> controls;
    // Only direct, visible children that are not separate windows are counted, so the colour
    // palette and any hidden controls are left out.
    for (QWidget* control : toolbar.findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!control->isWindow() && control->isVisible()) controls.push_back(control);
    // Controls are sorted left to right so that each can be compared with its right-hand
    // neighbour.
    std::sort(controls.begin(), controls.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
    ASSERT_GT(controls.size(), 20u);
    for (std::size_t i = 0; i + 1 < controls.size(); ++i) {
        EXPECT_LE(controls[i]->geometry().right(), controls[i + 1]->x())
            << controls[i]->accessibleName().toStdString() << " runs into "
            << controls[i + 1]->accessibleName().toStdString();
    }
    EXPECT_LE(controls.back()->geometry().right(), toolbar.width());
    // Once the window has room, the line width slider grows to its full width of 90.
    toolbar.window()->resize(1000, toolbar.window()->height());
    EXPECT_TRUE(waitUntil([&] { return toolbar.lineWidthSlider()->width() == 90; })) << "90 wide where there is room";
}

TEST_F(EditorWindowTest, OpeningAFileShowsItOnceAndAnythingElseGetsAnAlert) {
    const QString path = folder + "/opened.png";
    // OutputManager::write is asserted false, so a false result means the file was written. The
    // scale of 2 stored in the file does not carry over into the opened document.
    ASSERT_FALSE(OutputManager::write(filledImage(300, 200, Qt::green), 2, path));
    editors().open(path);
    waitForLoads();
    ASSERT_EQ(editors().openControllers().size(), 1u);
    EditorWindowController& editor = *editors().openControllers()[0];
    EXPECT_EQ(editor.window().windowTitle(), QStringLiteral("opened.png"));
    EXPECT_EQ(editor.document().pixelScale(), Screen::primary()->backingScaleFactor) << "the screen's, not the file's";
    EXPECT_EQ(editor.document().fileURL(), path);
    EXPECT_FALSE(editor.document().hasUnsavedChanges());

    // The path contains "/./", yet it names the same file, so no second editor opens and the count
    // stays at 1.
    editors().open(folder + "/./opened.png");
    waitForLoads();
    EXPECT_EQ(editors().openControllers().size(), 1u) << "the open editor comes forward instead";

    QFile notes(folder + "/notes.txt");
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not an image\n");
    notes.close();
    // These two failures come from separate open requests, and each one gets its own alert naming
    // its file.
    editors().open(notes.fileName());
    waitForLoads();
    editors().open(folder + "/missing.png");
    waitForLoads();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0].message, QStringLiteral("Couldn't open notes.txt"));
    EXPECT_EQ(alerts[1].message, QStringLiteral("Couldn't open missing.png"));
    EXPECT_EQ(editors().openControllers().size(), 1u);
}

// Files handed over together get one alert for all that failed, and failures
// that arrive while an alert is up (its loop runs on) wait for one more.
TEST_F(EditorWindowTest, FilesThatCannotOpenShareOneAlert) {
    const QString good = folder + "/good.png";
    ASSERT_FALSE(OutputManager::write(filledImage(40, 30, Qt::green), 1, good));
    // One request holds two failures with the good file between them. The single alert counts both
    // and names each in its informative text, while the good file still opens.
    editors().open(QStringList{folder + "/one.txt", good, folder + "/two.png"});
    waitForLoads();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, QStringLiteral("Couldn't open 2 files"));
    EXPECT_TRUE(alerts[0].informativeText.contains("one.txt")) << alerts[0].informativeText.toStdString();
    EXPECT_TRUE(alerts[0].informativeText.contains("two.png")) << alerts[0].informativeText.toStdString();
    EXPECT_EQ(editors().openControllers().size(), 1u);

    // depth counts alerts that are inside the sink at the same moment, and deepest keeps the
    // highest value seen. A second alert shown while one is open would push deepest to 2.
    int depth = 0, deepest = 0;
    Alerts::Sink recording = Alerts::setSink([&](const AlertRequest& request) {
        deepest = std::max(deepest, ++depth);
        alerts.push_back(request);
        // The new sink appends to the recorder's vector, so the first.png alert lands at index 1,
        // after the one from the first request.
        if (alerts.size() == 2) {
            // Files that fail while the alert is up (the event loop runs on).
            editors().open(folder + "/three.png");
            editors().open(folder + "/four.png");
            // The waitForLoads inside the sink keeps the event loop running while an alert is up.
            // The two failures it finishes must wait until this alert returns, and then share one
            // alert.
            waitForLoads();
        }
        --depth;
        // Returning 0 picks the first button.
        return 0;
    });
    editors().open(folder + "/first.png");
    waitForLoads();
    // setSink hands back the recorder's sink, which is put back once all three alerts have come
    // in.
    Alerts::setSink(std::move(recording));
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_EQ(deepest, 1) << "no alert on top of another";
    EXPECT_EQ(alerts[1].message, QStringLiteral("Couldn't open first.png"));
    EXPECT_EQ(alerts[2].message, QStringLiteral("Couldn't open 2 files"));
}

// No file stalls the program: a pipe without a writer and a device are refused
// on the descriptor the open returned, a name that is not UTF-8 opens as its
// bytes, one request opens a bounded number of files and names the rest in
// the same alert, and nothing waits for that alert to be answered.
TEST_F(EditorWindowTest, SpecialFilesOddNamesAndFloodsNeverStallTheProgram) {
    const QByteArray pipe = QFile::encodeName(folder + "/pipe.png");
    // A FIFO with no writer makes a plain blocking open for reading wait, which is the case the
    // one-second check below guards against.
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    // The name carries two bytes that are not valid UTF-8. It is created with ::open on the raw
    // bytes so that no QString conversion changes it. The window title shows each of the two bytes
    // as U+FFFD.
    const QByteArray odd = QFile::encodeName(folder) + "/bad\xff\xfeutf.png";
    {
        const QByteArray data = OutputManager::encode(filledImage(60, 40, Qt::green), 1, "png");
        const int fd = ::open(odd.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // ::write returns ssize_t and is compared with the size of the encoded data, so any short
        // write fails the assertion.
        ASSERT_EQ(::write(fd, data.constData(), std::size_t(data.size())), data.size());
        ::close(fd);
    }
    QElapsedTimer took;
    took.start();
    // openLocal is given byte names, so the odd name reaches the file system unchanged.
    editors().openLocal({pipe, "/dev/zero", odd});
    EXPECT_LT(took.elapsed(), 1000) << "reading happens on a worker";
    waitForLoads();
    ASSERT_EQ(editors().openControllers().size(), 1u);
    EditorWindowController& editor = *editors().openControllers()[0];
    EXPECT_EQ(editor.window().windowTitle(), QStringLiteral("bad\uFFFD\uFFFDutf.png"));
    // The document has no file, so a later Save asks for a name.
    EXPECT_FALSE(editor.document().fileURL()) << "saving asks for a name rather than writing another file";
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, QStringLiteral("Couldn't open 2 files"));
    EXPECT_TRUE(alerts[0].informativeText.contains("“pipe.png” is a pipe")) << alerts[0].informativeText.toStdString();
    EXPECT_TRUE(alerts[0].informativeText.contains("“zero” is a device")) << alerts[0].informativeText.toStdString();

    alerts.clear();
    QStringList flood;
    // The request holds maxFilesPerRequest + 50 missing files. The alert counts all of them, lists
    // exactly maxFilesPerRequest names, and sums up the remaining 50 in one sentence.
    for (int index = 0; index < EditorWindows::maxFilesPerRequest + 50; ++index)
        flood << folder + QStringLiteral("/missing-%1.png").arg(index);
    editors().open(flood);
    waitForLoads();
    ASSERT_EQ(alerts.size(), 1u) << "one alert for the whole request";
    EXPECT_EQ(alerts[0].message, QStringLiteral("Couldn't open %1 files").arg(flood.size()));
    const QString& told = alerts[0].informativeText;
    EXPECT_EQ(told.count("missing-"), EditorWindows::maxFilesPerRequest);
    EXPECT_TRUE(told.contains(QStringLiteral("50 more files were not opened"))) << told.right(200).toStdString();

    // The real alert: open() is back before anyone answers, and the alert holds nothing up.
    const Alerts::Sink recording = Alerts::setSink({});
    editors().open(folder + "/missing.png");
    waitForLoads();
    QMessageBox* shown = nullptr;
    // open() has already returned by this point. The box is found by polling the top-level widgets
    // for a visible QMessageBox, and qWaitFor gives up after its default timeout.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible()) shown = box;
        return shown != nullptr;
    }));
    // A non-modal box leaves the editors usable while it is up.
    EXPECT_FALSE(shown->isModal());
    EXPECT_EQ(shown->text(), QStringLiteral("Couldn't open missing.png"));
    // The box is dismissed before the recorder is put back, so it does not stay open during later
    // tests.
    shown->buttons().constFirst()->click();
    Alerts::setSink(recording);
}

// A file shows one image pixel per device pixel whatever print resolution it is tagged with,
// and files opened one after another step down the screen.
TEST_F(EditorWindowTest, AFileOpensAtItsPixelSizeWhateverItsResolution) {
    const double screenScale = Screen::primary()->backingScaleFactor;
    const QImage picture = filledImage(640, 400, Qt::cyan);
    std::vector<EditorWindowController*> opened;
    for (const int dpi : {72, 96, 300}) {
        const QString path = folder + QStringLiteral("/tagged-%1.png").arg(dpi);
        // The resolution tag is written as dpi / 72: 72 gives scale 1, 96 gives about 1.333, and
        // 300 gives about 4.167. Each file still opens at the screen's scale.
        ASSERT_FALSE(OutputManager::write(picture, dpi / 72.0, path));
        editors().open(path);
        waitForLoads();
        ASSERT_EQ(editors().openControllers().size(), opened.size() + 1);
        opened.push_back(editors().openControllers().back());
        EditorWindowController& editor = *opened.back();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor.window()));
        EXPECT_EQ(editor.document().pixelScale(), screenScale) << dpi << " dpi";
        // The crop's on-screen rectangle is in points, so it equals pixels divided by the screen
        // scale. At scale 1 that is 640 × 400.
        const Rect shown = editor.canvas()->mapping().viewRect(editor.document().state().crop);
        EXPECT_DOUBLE_EQ(shown.width, 640 / screenScale) << dpi << " dpi";
        EXPECT_DOUBLE_EQ(shown.height, 400 / screenScale) << dpi << " dpi";
        // Every window matches the first, so the tag does not change the window size either.
        EXPECT_EQ(editor.window().size(), opened.front()->window().size()) << dpi << " dpi";
        if (opened.size() > 1) {
            // Each file opened later lands 24 pixels right of and below the one before it.
            EXPECT_EQ(editor.window().pos(), opened[opened.size() - 2]->window().pos() + QPoint(24, 24))
                << dpi << " dpi";
        }
    }
}

// Closing (Ctrl+W, the window button, quitting) asks Save / Discard / Cancel only about a
// picture that was neither saved nor copied; automatic copying is off here unless set.
TEST_F(EditorWindowTest, ClosingAsksOnlyAboutAPictureKeptNowhereElse) {
    EditorWindowController& unkept = present({200, 100}, 1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&unkept.window()));
    {
        AlertAnswer cancel(QStringLiteral("Cancel"));
        // Cancel keeps the window open. The question offers exactly Save, Discard and Cancel, in
        // that order.
        QTest::keyClick(unkept.canvas(), Qt::Key_W, Qt::ControlModifier);
        ASSERT_EQ(cancel.requests.size(), 1u);
        EXPECT_EQ(cancel.requests[0].message, QStringLiteral("Save this picture before closing?"));
        EXPECT_EQ(cancel.requests[0].buttons, (QStringList{"Save", "Discard", "Cancel"}));
        EXPECT_TRUE(unkept.window().isVisible());
        // The Quit event is sent straight to the application object. A QEvent starts out accepted,
        // so an unaccepted event afterwards means the handler ignored it and the program keeps
        // running.
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(qApp, &quit);
        EXPECT_EQ(cancel.requests.size(), 2u) << "quitting asks too";
        EXPECT_FALSE(quit.isAccepted()) << "and Cancel stops it";
        EXPECT_TRUE(unkept.window().isVisible());
    }
    {
        AlertAnswer save(QStringLiteral("Save"));
        // Answering Save while the panel is cancelled keeps the window open, since the picture is
        // still kept nowhere.
        panelAnswer = std::nullopt; // the save dialog cancelled: the window stays
        unkept.window().close();
        EXPECT_TRUE(unkept.window().isVisible());
        panelAnswer = folder + "/kept on closing.png";
        // This time the panel returns a path. The save runs off the main thread and the window
        // closes once it is done. The two close calls produced one question each.
        unkept.window().close();
        EXPECT_EQ(save.requests.size(), 2u);
        // The window goes once the picture is on disk (and its controller with it).
        const QPointer<EditorWindow> window(&unkept.window());
        EXPECT_TRUE(waitUntil([&] { return !window || !window->isVisible(); }, 20000));
        EXPECT_TRUE(QFile::exists(*panelAnswer));
    }

    AlertAnswer asked(QStringLiteral("Discard"));
    EditorWindowController& copied = present({200, 100}, 1);
    copied.document().add(redaction({10, 10, 20, 20}));
    // Ctrl+C counts as keeping the picture, so the close that follows asks nothing even though the
    // document was edited.
    QTest::keyClick(copied.canvas(), Qt::Key_C, Qt::ControlModifier);
    copied.window().close();
    EXPECT_FALSE(copied.window().isVisible());
    EXPECT_TRUE(asked.requests.empty()) << "copied";

    const QImage capture = filledImage(200, 100, Qt::white);
    // Each call sets automatic copying and then delivers a capture, taking the newest controller
    // as its editor. A non-empty savedPath stands for a capture that was already written to disk.
    const auto closeCapture = [&](bool autoCopy, const QString& savedPath) {
        testSettings().autoCopy.set(autoCopy);
        editors().presentCapture(capture, 1, savedPath, Screen::primary());
        EditorWindow& window = editors().openControllers().back()->window();
        window.close();
        EXPECT_FALSE(window.isVisible());
    };
    closeCapture(true, {});
    closeCapture(false, folder + "/kept on closing.png");
    EXPECT_TRUE(asked.requests.empty()) << "a capture copied or saved as it was delivered";
    // With copying off and no saved path, the capture is kept nowhere, so exactly one question
    // appears and Discard closes the window.
    closeCapture(false, {});
    EXPECT_EQ(asked.requests.size(), 1u) << "a capture neither copied nor saved";
}

// The program's own wiring: a file on the command line opens in the editor.
TEST_F(EditorWindowTest, TheProgramOpensAFileGivenOnTheCommandLine) {
    // The test only runs when the environment names the program's binary.
    if (qEnvironmentVariable("GLIMMERFRAME_PROGRAM").isEmpty()) GTEST_SKIP() << "GLIMMERFRAME_PROGRAM is not set";
    const QString path = folder + "/from-command-line.png";
    ASSERT_FALSE(OutputManager::write(filledImage(320, 240, Qt::blue), 1, path));

    ProgramRun run;
    run.start({path});
    // ProgramRun starts the program with the path as its argument. The log is printed if no
    // visible window takes the file's name within 20 s.
    ASSERT_TRUE(waitUntil([] { return visibleWindowNamed("^from-command-line\\.png$"); }, 20000))
        << run.log().toStdString();

    // Its windows carry the application icon, as the window manager reads it.
    QProcess search;
    search.start("xdotool", {"search", "--onlyvisible", "--name", "^from-command-line\\.png$"});
    ASSERT_TRUE(search.waitForFinished(5000));
    // xdotool prints one window id per line, and the first match is used.
    const QString window = QString::fromUtf8(search.readAllStandardOutput()).split('\n').constFirst().trimmed();
    QProcess property;
    property.start("xprop", {"-id", window, "_NET_WM_ICON"});
    ASSERT_TRUE(property.waitForFinished(5000));
    const QString icon = QString::fromUtf8(property.readAllStandardOutput());
    // xprop lists each icon in _NET_WM_ICON with its size; both a 16 × 16 and a 48 × 48 image must
    // be present.
    EXPECT_TRUE(icon.contains("Icon (16 x 16):") && icon.contains("Icon (48 x 48):")) << icon.left(200).toStdString();
}

// From the capture to the file: a full-screen capture opens the editor, a pen
// stroke and a blue arrow are drawn with the mouse, Ctrl+S saves, and the PNG
// shows both.
TEST_F(EditorWindowTest, ACaptureOpensTheEditorAndSaveWritesWhatWasDrawn) {
    AppSettings& settings = testSettings();
    // With automatic saving on, the capture is written before the editor opens, and
    // openEditorAfterCapture has the delivery open the editor.
    settings.autoSave.set(true);
    settings.openEditorAfterCapture.set(true);
    FileRouter files;
    Notifier notifier(QDBusConnection::sessionBus(), files);
    CaptureDelivery delivery(settings, notifier);
    CaptureCoordinator coordinator(testSettings(), delivery, x11Platform().screenCaptureService(),
                                   x11Platform().windowSystem());
    // Delivery opens the editor through this callback, which routes captures into the shared
    // editors so the test can find them.
    delivery.setEditorOpener(
        [](const QImage& image, double scale, const QString& savedPath, const std::optional<Screen>& screen) {
            editors().presentCapture(image, scale, savedPath, screen);
        });
    // The capture runs against the X11 platform. The editor appears asynchronously, so the test
    // waits up to 15 s for it.
    coordinator.start(CaptureMode::fullscreen, /*fromMenu=*/true);
    ASSERT_TRUE(waitUntil([] { return editors().openControllers().size() == 1; }, 15000));
    EditorWindowController& editor = *editors().openControllers()[0];
    activate(editor);
    EditorDocument& document = editor.document();
    ASSERT_TRUE(document.fileURL());
    // Automatic saving has given the document a file in the shots folder set in SetUp, and that
    // file's name becomes the window title.
    EXPECT_TRUE(document.fileURL()->startsWith(folder + "/shots/Screenshot "));
    EXPECT_EQ(editor.window().windowTitle(), QFileInfo(*document.fileURL()).fileName());
    EXPECT_EQ(document.baseImage().size(), Screen::primary()->qscreen->geometry().size());

    EditorCanvasView& canvas = *editor.canvas();
    // Turns an image point into a widget position by mapping a zero-size rectangle at that point
    // and converting its corner. A move carries no button but the left button held; a release
    // carries the left button with nothing held.
    const auto send = [&](QEvent::Type type, Point p) {
        const CanvasMapping map = canvas.mapping();
        const Rect v = map.viewRect({p.x, p.y, 0, 0});
        const QPointF local = map.toWidget(Point{v.x, v.y});
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, local, canvas.mapToGlobal(local), button, held, Qt::NoModifier);
        QApplication::sendEvent(&canvas, &event);
    };
    // A stroke presses at the first point, moves through every point (the first included), and
    // releases at the last.
    const auto stroke = [&](std::initializer_list<Point> points) {
        send(QEvent::MouseButtonPress, *points.begin());
        for (const Point& p : points) send(QEvent::MouseMove, p);
        send(QEvent::MouseButtonRelease, *(points.end() - 1));
    };
    stroke({{300, 700}, {400, 710}, {500, 700}, {600, 690}, {700, 700}});
    // The 'a' key changes the tool before the second stroke, which the checks below read as the
    // arrow's shape.
    QTest::keyClick(&canvas, 'a');
    EditorToolbar& toolbar = *editor.view().toolbar();
    QTest::mouseClick(toolbar.colorButton(), Qt::LeftButton);
    QTest::mouseClick(toolbar.colorPopover()->swatches()[PaletteColor::blue], Qt::LeftButton);
    // The arrow is drawn left to right along y = 300, from x = 300 to x = 900, after blue is
    // chosen from the palette.
    stroke({{300, 300}, {500, 300}, {900, 300}});
    ASSERT_EQ(document.state().annotations.size(), 2u);

    // The document already has a file from automatic saving, so Ctrl+S writes there without asking
    // for a name.
    QTest::keyClick(toolbar.lineWidthSlider(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(waitUntil([&] { return !document.hasUnsavedChanges(); }, 20000)) << "saved off the main thread";
    EXPECT_TRUE(panelRequests.empty()) << "the capture was saved already: Save writes there";
    QImage saved(*document.fileURL());
    ASSERT_FALSE(saved.isNull());
    ASSERT_EQ(saved.size(), document.baseImage().size());

    // std::get throws if an annotation is of another kind, so these lines also check that the
    // first stroke is a pen and the second a shape.
    const auto& pen = std::get<Annotation::Pen>(document.state().annotations[0].kind);
    const auto& arrow = std::get<Annotation::Shape>(document.state().annotations[1].kind);
    const auto colourAt = [&](Point p) {
        return imagePixel(saved, static_cast<int>(std::floor(p.x)), static_cast<int>(std::floor(p.y)));
    };
    // A channel difference below 8 allows for antialiasing at the sampled pixel.
    const auto isColour = [](QColor seen, PaletteColor expected) {
        const QColor want = PaletteColor(expected).color();
        return std::abs(seen.red() - want.red()) < 8 && std::abs(seen.green() - want.green()) < 8 &&
               std::abs(seen.blue() - want.blue()) < 8;
    };
    const Point penMiddle = pen.points[pen.points.size() / 2];
    EXPECT_TRUE(isColour(colourAt(penMiddle), PaletteColor::red)) << colourAt(penMiddle).name().toStdString();
    // The shaft's midpoint lies half way between the ends, about (600, 300) for the stroke drawn
    // above.
    const Point shaft{(arrow.from.x + arrow.to.x) / 2, (arrow.from.y + arrow.to.y) / 2};
    EXPECT_TRUE(isColour(colourAt(shaft), PaletteColor::blue)) << colourAt(shaft).name().toStdString();
    // Four pixels before the tip is still blue, and three pixels past it is not, so the head ends
    // at the tip.
    const Point nearTip{arrow.to.x - 4, arrow.to.y};
    EXPECT_TRUE(isColour(colourAt(nearTip), PaletteColor::blue)) << "the head reaches the tip";
    EXPECT_FALSE(isColour(colourAt({arrow.to.x + 3, arrow.to.y}), PaletteColor::blue)) << "and stops there";
}

} // namespace

// Runs outside the shared editors, with its own settings files, document and output, so nothing
// here depends on the fixture.
TEST(EditorAutoCopy, TheClipboardHoldsEachEditFlattenedWhenSomeonePastes) {
    QTemporaryDir folder;
    AppSettings settings(folder.filePath("Glimmerframe.conf"), folder.filePath("Former.conf"));
    settings.autoCopy.set(true);
    EditorDocument document(filledImage(40, 30, Qt::white), 1);
    EditorDrawingSettings drawing;
    // The output watches the document. With autoCopy on, each change puts the flattened picture on
    // the clipboard.
    EditorOutput output(document, drawing, settings);
    const auto pastedPixel = [](int x, int y) {
        QImage pasted;
        EXPECT_TRUE(pasted.loadFromData(QGuiApplication::clipboard()->mimeData()->data("image/png"), "PNG"));
        return imagePixel(pasted, x, y);
    };

    document.add(redaction({5, 5, 4, 4}));
    // The mime data pointer is kept only to compare identities; after the second add, the
    // clipboard holds a different object.
    const QMimeData* afterFirst = QGuiApplication::clipboard()->mimeData();
    document.add(redaction({20, 5, 4, 4}));
    EXPECT_NE(QGuiApplication::clipboard()->mimeData(), afterFirst) << "every edit puts a new item there";
    // The pasted image shows both redactions as black.
    EXPECT_EQ(pastedPixel(6, 6), QColor(Qt::black));
    EXPECT_EQ(pastedPixel(21, 6), QColor(Qt::black));

    // Undo removes the second redaction, and the new add puts a third at (30, 20). The paste then
    // shows (21, 6) white again and (31, 21) black.
    document.undo();
    document.add(redaction({30, 20, 4, 4})); // pasting follows the latest state
    EXPECT_EQ(pastedPixel(21, 6), QColor(Qt::white));
    EXPECT_EQ(pastedPixel(31, 21), QColor(Qt::black));
}
