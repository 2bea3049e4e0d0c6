// The editor's models without a display: the document's history and its
// equality rule, the automatic copy after an edit, the drawing settings, Save /
// Save As / Copy, the text selection, and the shared storage that keeps the
// history cheap.
#include <cerrno>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <system_error>
#include <vector>

#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "EditorTestSupport.h"
#include "app/editor/AnnotationList.h"
#include "app/editor/EditorDocument.h"
#include "app/editor/EditorDrawingSettings.h"
#include "app/editor/EditorOutput.h"
#include "app/editor/RecognizedText.h"
#include "app/editor/SavePanel.h"
#include "app/services/AppSettings.h"
#include "support/QtTestSupport.h"

namespace {

// One window's models, as its controller holds them.
struct Editor {
    // Builds a 40 by 30 white picture at the given scale, tied to a file path when one is given.
    // The output is handed the document, the drawing settings and the shared settings.
    Editor(double pixelScale, std::optional<QString> file, AppSettings& settings)
        : document(filledImage(40, 30, Qt::white), pixelScale, std::move(file)), output(document, drawing, settings) {}
    EditorDocument document;
    EditorDrawingSettings drawing;
    RecognizedText text;
    // Declared after document and drawing, so both are already constructed when they are handed to
    // it, and it is destroyed before them.
    EditorOutput output;
};

class EditorDocumentTest : public ::testing::Test {
protected:
    // Settings live in the temporary folder, with automatic copying off so only tests that switch
    // it on see copies, and saves go to its "shots" subfolder. The clipboard copier and the save
    // panel are swapped for recorders: each copy lands in copies with its scale, and each panel
    // request is recorded and answered with whatever panelAnswer holds at that moment.
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        settings = std::make_unique<AppSettings>(folder.filePath("config/Glimmerframe.conf"),
                                                 folder.filePath("config/Tavelin.conf"));
        settings->autoCopy.set(false);
        settings->saveFolder.set(folder.filePath("shots"));
        // The setter returns the copier it replaces. That one is kept here and put back in
        // TearDown.
        previousCopier = EditorOutput::setImageCopier([this](const QImage& image, double scale) {
            copies.push_back({image, scale});
        });
        previousPanel = SavePanel::setSink([this](const SavePanelRequest& request) {
            panelRequests.push_back(request);
            return panelAnswer;
        });
    }
    // Both recorders capture this, so they have to be removed before the fixture is destroyed.
    // Restoring the earlier ones removes them.
    void TearDown() override {
        EditorOutput::setImageCopier(previousCopier);
        SavePanel::setSink(previousPanel);
    }

    // The defaults give scale 1 and a picture with no file, so Save has to ask where to write.
    std::unique_ptr<Editor> makeEditor(double pixelScale = 1, std::optional<QString> file = std::nullopt) {
        return std::make_unique<Editor>(pixelScale, std::move(file), *settings);
    }

    // Saving runs on a pool thread; its outcome comes back through the event loop.
    static void finishSaving(Editor& editor) {
        // The spy exists before the loop, so a finish that arrives while waiting is still counted.
        // The loop runs until nothing is saving, because a write requested during a save starts
        // another one when the first ends. Each round waits up to 20 s for one more finish, and
        // FAIL() returns from this helper, which ends the loop.
        QSignalSpy finished(&editor.output, &EditorOutput::writeFinished);
        while (editor.output.isSaving())
            if (!finished.wait(20000)) FAIL() << "the save did not end";
    }

    // One image handed to the copier, with the pixel scale it came with.
    struct Copy {
        QImage image;
        double scale;
    };

    QTemporaryDir folder;
    std::unique_ptr<AppSettings> settings;
    std::vector<Copy> copies;
    std::vector<SavePanelRequest> panelRequests;
    // An empty answer counts as cancelling the panel. It starts empty in each test.
    std::optional<QString> panelAnswer;
    EditorOutput::ImageCopier previousCopier;
    SavePanel::Sink previousPanel;
};

// A scale of 0.5 is passed to check that it is raised to 1. Everything else is what a fresh window
// starts with.
TEST_F(EditorDocumentTest, StartsWithTheWholeImageAndTheDefaultDrawingSettings) {
    const auto editor = makeEditor(0.5);
    EditorDocument* document = &editor->document;
    EXPECT_EQ(document->pixelScale(), 1.0) << "a scale below 1 counts as 1";
    EXPECT_EQ(document->state().crop, (Rect{0, 0, 40, 30}));
    EXPECT_TRUE(document->state().annotations.empty());
    const EditorDrawingSettings& drawing = editor->drawing;
    EXPECT_EQ(drawing.tool(), EditorTool::pen);
    EXPECT_EQ(drawing.penColor(), PaletteColor::red);
    EXPECT_EQ(drawing.highlighterColor(), PaletteColor::yellow);
    EXPECT_EQ(drawing.lineWidth(), 4.0);
    EXPECT_FALSE(drawing.showTextPanel());
    EXPECT_FALSE(drawing.statusMessage());
    EXPECT_FALSE(document->hasUnsavedChanges());
    EXPECT_FALSE(document->fileURL());
}

// Trace: adding a and b gives two undo entries. Undo leaves [a] with one redo entry, and redo
// restores afterB. A further undo followed by adding c leaves [a, c] and no redo. Two more undos
// reach the empty list with two redo entries. A third undo then finds nothing, and it must neither
// emit changed nor move either stack.
TEST_F(EditorDocumentTest, HistoryStepsBackAndForthAndANewEditDropsTheRedoSide) {
    const auto editor = makeEditor();
    EditorDocument* document = &editor->document;
    const Annotation a = pen({{1, 1}}), b = redaction({5, 5, 4, 4}), c = pen({{9, 9}, {12, 12}});
    document->add(a);
    document->add(b);
    const EditorState afterB = document->state();
    ASSERT_EQ(document->undoStack().size(), 2u);

    document->undo();
    EXPECT_EQ(document->state().annotations, AnnotationList({a}));
    EXPECT_EQ(document->redoStack().size(), 1u);
    document->redo();
    EXPECT_EQ(document->state(), afterB) << "undo then redo restores exactly the state before the undo";
    EXPECT_TRUE(document->redoStack().empty());

    document->undo();
    document->add(c);
    EXPECT_TRUE(document->redoStack().empty()) << "a new commit after undo empties the redo stack";
    EXPECT_EQ(document->state().annotations, AnnotationList({a, c}));

    document->undo();
    document->undo();
    EXPECT_TRUE(document->state().annotations.empty());
    // Created only now, so it counts just the undo made with an empty history.
    QSignalSpy changed(document, &EditorDocument::changed);
    document->undo(); // nothing left
    EXPECT_TRUE(document->state().annotations.empty());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(document->redoStack().size(), 2u);
}

// Automatic copying is on, so any commit that was taken would also show up as a copy. The add/undo
// pair first gives both stacks a known depth. The write then makes the document saved, so a taken
// commit would also set the unsaved flag again.
TEST_F(EditorDocumentTest, CommittingAnEqualStateLeavesEverythingAlone) {
    settings->autoCopy.set(true);
    const auto editor = makeEditor();
    EditorDocument* document = &editor->document;
    document->add(pen({{1, 1}}));
    document->undo();
    copies.clear();
    const auto undoDepth = document->undoStack().size();
    const auto redoDepth = document->redoStack().size();
    editor->output.write(folder.filePath("clean.png")); // clears the unsaved flag
    finishSaving(*editor);

    QSignalSpy changed(document, &EditorDocument::changed);
    // Equal by value though built separately: same crop, same (empty) list.
    document->commit(EditorState{{}, Rect{0, 0, 40, 30}});
    document->commit(document->state()); // an eraser drag that hit nothing
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(document->undoStack().size(), undoDepth);
    EXPECT_EQ(document->redoStack().size(), redoDepth);
    EXPECT_FALSE(document->hasUnsavedChanges());
    EXPECT_TRUE(copies.empty());
}

// Getting back to the saved content through undo, or through redo then undo, still leaves the flag
// set. The flag is not worked out by comparing the picture with what was saved.
TEST_F(EditorDocumentTest, UndoingBackToTheSavedStateStillCountsAsUnsaved) {
    const auto editor = makeEditor();
    EditorDocument* document = &editor->document;
    editor->output.write(folder.filePath("a.png"));
    finishSaving(*editor);
    ASSERT_FALSE(document->hasUnsavedChanges());
    document->add(pen({{1, 1}}));
    document->undo();
    EXPECT_TRUE(document->hasUnsavedChanges());
    document->redo();
    document->undo();
    EXPECT_TRUE(document->hasUnsavedChanges());
}

// What closing asks about: the picture as it is now exists nowhere but in the window.
TEST_F(EditorDocumentTest, APictureIsKeptOnceSavedOrCopiedUntilItChanges) {
    // Trace: a copy makes the picture kept, an edit clears that, a finished save makes it kept
    // again, and the next edit clears it. Undo back to the saved state, and once more back to the
    // copied state, both count as kept. So every state that was copied or saved is remembered, not
    // only the latest one. Two redos reach a state that was never kept. With automatic copying on,
    // the edit is copied at once and so is kept straight away.
    const auto capture = makeEditor();
    EditorDocument& document = capture->document;
    EXPECT_FALSE(document.isKept()) << "a capture neither saved nor copied";
    capture->output.copy();
    EXPECT_TRUE(document.isKept());
    document.add(redaction({1, 1, 4, 4}));
    EXPECT_FALSE(document.isKept()) << "an edit since the copy";
    capture->output.write(folder.filePath("kept.png"));
    finishSaving(*capture);
    EXPECT_TRUE(document.isKept());
    document.add(redaction({8, 8, 4, 4}));
    EXPECT_FALSE(document.isKept());
    document.undo();
    EXPECT_TRUE(document.isKept()) << "back to what was saved";
    document.undo();
    EXPECT_TRUE(document.isKept()) << "back to what was copied";
    document.redo();
    document.redo();
    EXPECT_FALSE(document.isKept());
    settings->autoCopy.set(true);
    document.add(redaction({8, 8, 4, 4}));
    EXPECT_TRUE(document.isKept()) << "copied automatically";

    // A document opened from a file starts out kept, since the file holds that same picture.
    EXPECT_TRUE(makeEditor(1, folder.filePath("kept.png"))->document.isKept()) << "a file as it was opened";
}

// The with helper copies base and applies one change. Each row alters a single thing. A point
// moved by 1e-12 and a width of 4.0000001 must still compare unequal, so no tolerance is allowed.
// The same points, colour and width under the highlighter alternative must also differ from the
// pen.
TEST(AnnotationEquality, ComparesIdAndEveryPayloadValueExactly) {
    const Annotation base = pen({{1, 2}, {3, 4}}, 4);
    auto with = [&](auto change) {
        Annotation copy = base;
        change(copy);
        return copy;
    };
    // std::get would throw if the annotation were not a pen. Every row starts from base, which is
    // a pen.
    auto points = [](Annotation& a) -> std::vector<Point>& { return std::get<Annotation::Pen>(a.kind).points; };
    struct Row {
        const char* what;
        Annotation other;
        bool equal;
    };
    const Row rows[] = {
        {"a copy", base, true},
        {"another id", with([](Annotation& a) { a.id = QUuid::createUuid(); }), false},
        {"a point moved by 1e-12", with([&](Annotation& a) { points(a)[1].x += 1e-12; }), false},
        {"one point more", with([&](Annotation& a) {
             points(a).push_back({3, 4});
         }),
         false},
        {"another colour", with([](Annotation& a) { std::get<Annotation::Pen>(a.kind).color = PaletteColor::blue; }),
         false},
        {"another width", with([](Annotation& a) { std::get<Annotation::Pen>(a.kind).width = 4.0000001; }), false},
        {"same payload as a highlighter", with([](Annotation& a) {
             // The new Highlighter is fully built from p before the assignment replaces the Pen
             // that p refers to.
             const auto& p = std::get<Annotation::Pen>(a.kind);
             a.kind = Annotation::Highlighter{p.points, p.color, p.width};
         }),
         false},
    };
    for (const Row& row : rows) EXPECT_EQ(base == row.other, row.equal) << row.what;

    const Annotation box = redaction({1, 2, 3, 4});
    // States compare both the crop and the annotation list. A crop height of 10 against 10.5, or
    // an empty list against one box, makes them differ.
    EXPECT_EQ((EditorState{{box}, {0, 0, 10, 10}}), (EditorState{{box}, {0, 0, 10, 10}}));
    EXPECT_NE((EditorState{{box}, {0, 0, 10, 10}}), (EditorState{{box}, {0, 0, 10, 10.5}}));
    EXPECT_NE((EditorState{{box}, {0, 0, 10, 10}}), (EditorState{{}, {0, 0, 10, 10}}));
}

// At scale 2, every edit that is taken must send the newly flattened picture to the copier with
// that scale and set no status message. This covers undo, redo and a crop commit.
TEST_F(EditorDocumentTest, AutomaticCopyingPutsTheLatestFlattenedImageOnTheClipboardAfterEveryEdit) {
    settings->autoCopy.set(true);
    const auto editor = makeEditor(2);
    EditorDocument* document = &editor->document;
    // Image space counts y up from the bottom row. The redaction {4, 4, 3, 3} covers x and y from
    // 4 to 6, so pixel (5, 5) is black only while the box is present.
    const auto black = [](const Copy& copy) { return imagePixel(copy.image, 5, 5) == QColor(Qt::black); };

    document->add(redaction({4, 4, 3, 3}));
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(black(copies.back()));
    EXPECT_EQ(copies.back().scale, 2.0);
    EXPECT_EQ(editor->drawing.statusMessage(), std::nullopt) << "automatic copying sets no message";

    document->undo();
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_FALSE(black(copies.back())) << "after undo the clipboard holds the image without the box";
    document->redo();
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_TRUE(black(copies.back()));

    EditorState cropped = document->state();
    cropped.crop = {0, 0, 20, 10};
    document->commit(cropped);
    ASSERT_EQ(copies.size(), 4u);
    // The flattened image is cut to the crop, 20 by 10 here.
    EXPECT_EQ(copies.back().image.size(), QSize(20, 10));

    // Turning the setting off between edits stops the next copy, while the undo still marks the
    // picture unsaved.
    settings->autoCopy.set(false);
    document->undo();
    EXPECT_EQ(copies.size(), 4u) << "the setting is read at every edit";
    EXPECT_TRUE(document->hasUnsavedChanges());
}

// Trace at scale 2: the pen's width 4 gives 4 × 2 = 8 image pixels. The highlighter's 4 gives 4 ×
// 2 × 4 = 32, and its 2.5 gives 2.5 × 2 × 4 = 20, so the highlighter draws four times as wide.
// setCurrentColor writes the highlighter's slot only while the highlighter is the tool. Every
// other tool, the eraser included, writes the pen's slot.
TEST_F(EditorDocumentTest, TheColourSlotFollowsTheToolAndTheWidthIsInImagePixels) {
    const auto editor = makeEditor(2);
    EditorDocument* document = &editor->document;
    struct Row {
        EditorTool tool;
        double lineWidth;
        double pixels;
        bool highlighterSlot;
    };
    const Row rows[] = {
        {EditorTool::pen, 4, 8, false},           {EditorTool::highlighter, 4, 32, true},
        {EditorTool::rectangle, 1, 2, false},     {EditorTool::arrow, 20, 40, false},
        {EditorTool::highlighter, 2.5, 20, true}, {EditorTool::eraser, 3, 6, false},
    };
    EditorDrawingSettings& drawing = editor->drawing;
    for (const Row& row : rows) {
        drawing.setTool(row.tool);
        drawing.setLineWidth(row.lineWidth);
        EXPECT_EQ(drawing.pixelLineWidth(document->pixelScale()), row.pixels) << row.tool.rawValue();
        // Both slots are reset each round, so the checks see only what this round's
        // setCurrentColor changed.
        drawing.setPenColor(PaletteColor::red);
        drawing.setHighlighterColor(PaletteColor::yellow);
        drawing.setCurrentColor(PaletteColor::green);
        EXPECT_EQ(drawing.highlighterColor(), row.highlighterSlot ? PaletteColor::green : PaletteColor::yellow);
        EXPECT_EQ(drawing.penColor(), row.highlighterSlot ? PaletteColor::red : PaletteColor::green);
        EXPECT_EQ(drawing.currentColor(), PaletteColor::green);
    }
    EXPECT_TRUE(document->undoStack().empty()) << "drawing settings are not edits";
    EXPECT_FALSE(document->hasUnsavedChanges());

    // A scale of 0.5 is raised to 1. Width 3 therefore stays 3 for the pen and becomes 3 × 4 = 12
    // for the highlighter.
    const auto halfScale = makeEditor(0.5);
    halfScale->drawing.setLineWidth(3);
    EXPECT_EQ(halfScale->drawing.pixelLineWidth(halfScale->document.pixelScale()), 3.0);
    halfScale->drawing.setTool(EditorTool::highlighter);
    EXPECT_EQ(halfScale->drawing.pixelLineWidth(halfScale->document.pixelScale()), 12.0);
}

// Without a file, Save asks once, starting in the save folder from the settings and proposing a
// timestamped PNG name. The chosen .jpg name decides the format that is written. The new path
// becomes the document's file, the change is announced once, and the status names the file.
TEST_F(EditorDocumentTest, SaveWithoutAFileAsksWithAScreenshotNameAndWritesTheChosenFormat) {
    const auto editor = makeEditor(2);
    EditorDocument* document = &editor->document;
    document->add(redaction({0, 0, 10, 10}));
    panelAnswer = folder.filePath("chosen.jpg");
    QSignalSpy fileChanged(document, &EditorDocument::fileURLChanged);

    editor->output.save();
    finishSaving(*editor);
    ASSERT_EQ(panelRequests.size(), 1u);
    EXPECT_EQ(panelRequests[0].folder, settings->saveFolder.value());
    // The pattern demands a four-digit year, two-digit fields, and dots between hour, minute and
    // second.
    EXPECT_TRUE(QRegularExpression(R"(^Screenshot \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d\.png$)")
                    .match(panelRequests[0].proposedName)
                    .hasMatch())
        << panelRequests[0].proposedName.toStdString();
    QFile written(*panelAnswer);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.read(3).startsWith("\xff\xd8\xff")) << "the .jpg name gives a JPEG file";
    EXPECT_EQ(document->fileURL(), panelAnswer);
    EXPECT_EQ(fileChanged.count(), 1);
    EXPECT_FALSE(document->hasUnsavedChanges());
    EXPECT_EQ(editor->drawing.statusMessage(), QStringLiteral("Saved chosen.jpg"));

    // With a file, Save writes there without asking; Save As proposes it.
    document->add(redaction({20, 20, 5, 5}));
    editor->output.save();
    finishSaving(*editor);
    EXPECT_EQ(panelRequests.size(), 1u);
    EXPECT_FALSE(document->hasUnsavedChanges());
    panelAnswer = std::nullopt; // cancelled
    document->add(redaction({30, 20, 5, 5}));
    // Save As asks even when there is a file, proposing that file's folder and name. The cancel
    // leaves the file and the unsaved flag as they were.
    editor->output.saveAs();
    finishSaving(*editor);
    ASSERT_EQ(panelRequests.size(), 2u);
    EXPECT_EQ(panelRequests[1].folder, folder.path());
    EXPECT_EQ(panelRequests[1].proposedName, QStringLiteral("chosen.jpg"));
    EXPECT_TRUE(document->hasUnsavedChanges()) << "cancelling changes nothing";
    EXPECT_EQ(document->fileURL(), folder.filePath("chosen.jpg"));
}

// The format follows the chosen name's extension, whatever its case. A name whose extension has no
// writer, like .gif, or a name with no extension gets ".png" added, so "anim.gif" becomes
// "anim.gif.png". The reader decides the format from the bytes rather than the name, so each row
// checks what was really written.
TEST_F(EditorDocumentTest, SaveAsWritesTheFormatTheNameSaysOrAddsPng) {
    struct Row {
        const char* answer;
        const char* written;
        const char* format;
    };
    const Row rows[] = {
        {"weird.webp", "weird.webp", "webp"}, {"scan.TIFF", "scan.TIFF", "tiff"},  {"old.bmp", "old.bmp", "bmp"},
        {"photo.jpeg", "photo.jpeg", "jpeg"}, {"anim.gif", "anim.gif.png", "png"}, {"notes", "notes.png", "png"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.answer);
        // A fresh editor each round has no file, so Save As starts from nothing.
        const auto editor = makeEditor();
        panelAnswer = folder.filePath(row.answer);
        editor->output.saveAs();
        finishSaving(*editor);
        const QString written = folder.filePath(row.written);
        QImageReader reader(written);
        reader.setDecideFormatFromContent(true);
        EXPECT_EQ(reader.format(), row.format);
        EXPECT_EQ(editor->document.fileURL(), written);
        EXPECT_EQ(editor->drawing.statusMessage(), QStringLiteral("Saved ") + row.written);
    }
    EXPECT_FALSE(QFile::exists(folder.filePath("anim.gif"))) << "no PNG bytes under a GIF name";
}

// The window goes on while a save runs: the status line says so, and an edit made meanwhile
// is not counted as saved.
TEST_F(EditorDocumentTest, SavingRunsOffTheMainThreadAndEditsMeanwhileStayUnsaved) {
    // Trace: the first write starts at once and the status shows it running. The second pen is
    // drawn meanwhile, and a second write to the same file is queued behind the first. After the
    // first save ends, the file is set but the picture still counts as unsaved because it changed
    // after that save began. By then the queued save is already running. After the second save
    // ends, nothing is unsaved.
    const auto editor = makeEditor();
    EditorDocument& document = editor->document;
    document.add(pen({{1, 1}}));
    editor->output.write(folder.filePath("busy.png"));
    EXPECT_TRUE(editor->output.isSaving());
    EXPECT_EQ(editor->drawing.statusMessage(), QStringLiteral("Saving busy.png…"));
    document.add(pen({{5, 5}}));
    editor->output.write(folder.filePath("busy.png")); // follows the running save
    struct Seen {
        std::optional<QString> file;
        bool unsaved = false;
        bool savingNext = false;
    };
    std::vector<Seen> seen; // as each save ends
    // Connected after both writes are requested, so it records each finish with the state at that
    // moment.
    QObject::connect(&editor->output, &EditorOutput::writeFinished, [&] {
        seen.push_back({document.fileURL(), document.hasUnsavedChanges(), editor->output.isSaving()});
    });
    finishSaving(*editor);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].file, folder.filePath("busy.png"));
    EXPECT_TRUE(seen[0].unsaved) << "the second pen was drawn after the first save began";
    EXPECT_TRUE(seen[0].savingNext) << "the save asked for meanwhile runs next";
    EXPECT_FALSE(document.hasUnsavedChanges());
    EXPECT_EQ(editor->drawing.statusMessage(), QStringLiteral("Saved busy.png"));
}

// The editor is destroyed right after the write is requested, and the file must still appear
// later. A path that cannot be read yet gives a null image, so polling for up to 20 s for the 40
// by 30 size waits for the finished file.
TEST_F(EditorDocumentTest, AWindowClosedWhileSavingStillGetsItsFile) {
    auto editor = makeEditor();
    editor->document.add(redaction({0, 0, 10, 10}));
    const QString path = folder.filePath("closed.png");
    editor->output.write(path);
    editor.reset();
    EXPECT_TRUE(waitUntil([&] { return QImage(path).size() == QSize(40, 30); }, 20000));
}

// Save must not write PNG bytes into a file with a .gif name. It asks instead, in that file's
// folder, proposing the same base name with .png. With the request cancelled, the original bytes
// and the unsaved flag stay.
TEST_F(EditorDocumentTest, AFileOfAFormatWeCannotWriteIsNeverOverwritten) {
    const QString gif = folder.filePath("anim.gif");
    {
        // The inner block closes the QFile on leaving, so its bytes are on disk before the editor
        // opens the path.
        QFile file(gif);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("GIF89a original");
    }
    const auto editor = makeEditor(1, gif);
    EditorDocument* document = &editor->document;
    document->add(redaction({0, 0, 10, 10}));
    panelAnswer = std::nullopt; // the person cancels
    editor->output.save();
    finishSaving(*editor);
    ASSERT_EQ(panelRequests.size(), 1u) << "Save asks instead of writing PNG bytes under the .gif name";
    EXPECT_EQ(panelRequests[0].folder, folder.path());
    EXPECT_EQ(panelRequests[0].proposedName, QStringLiteral("anim.png"));
    QFile original(gif);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(original.readAll(), QByteArray("GIF89a original"));
    EXPECT_TRUE(document->hasUnsavedChanges());
}

// The target folder does not exist, so the background write fails. The status must start with
// "Save failed: ", name the folder, and include the standard library's text for ENOENT. The
// document keeps its earlier file and its unsaved flag.
TEST_F(EditorDocumentTest, AFailedWriteReportsAndKeepsTheFileAndTheUnsavedFlag) {
    const auto editor = makeEditor(1, folder.filePath("original.png"));
    EditorDocument* document = &editor->document;
    document->add(pen({{1, 1}}));
    editor->output.write(folder.filePath("missing-folder/shot.png"));
    finishSaving(*editor);
    const auto& message = editor->drawing.statusMessage();
    ASSERT_TRUE(message);
    EXPECT_TRUE(message->startsWith(QStringLiteral("Save failed: "))) << message->toStdString();
    EXPECT_TRUE(message->contains(folder.filePath("missing-folder"))) << "the folder is named";
    EXPECT_TRUE(message->contains(QString::fromStdString(std::generic_category().message(ENOENT))))
        << "with the system's reason: " << message->toStdString();
    EXPECT_EQ(document->fileURL(), folder.filePath("original.png"));
    EXPECT_TRUE(document->hasUnsavedChanges());
}

// Copy hands the whole flattened 40 by 30 picture, with the scale of 2, to the copier and reports
// it in the status. A crop of width 0 leaves nothing to flatten. Copy then neither calls the
// copier, so copies stays at one, nor sets a message.
TEST_F(EditorDocumentTest, CopyFlattensOntoTheClipboardAndSaysSoUnlessThereIsNothingToFlatten) {
    const auto editor = makeEditor(2);
    editor->output.copy();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].image.size(), QSize(40, 30));
    EXPECT_EQ(copies[0].scale, 2.0);
    EXPECT_EQ(editor->drawing.statusMessage(), QStringLiteral("Copied to clipboard"));

    const auto empty = makeEditor();
    EditorState nothing = empty->document.state();
    nothing.crop = {3, 3, 0, 10};
    empty->document.commit(nothing);
    empty->output.copy();
    EXPECT_EQ(copies.size(), 1u);
    EXPECT_FALSE(empty->drawing.statusMessage());
}

// Showing the panel switches to the text tool. Hiding it switches to the pen, not back to the
// earlier arrow, and only while the text tool is still chosen.
TEST_F(EditorDocumentTest, TheTextPanelSelectsTheTextToolAndTheSelectionOnlyToggles) {
    const auto editor = makeEditor();
    EditorDocument* document = &editor->document;
    const TextBlock inside{QUuid::createUuid(), "inside", {2, 2, 10, 4}};
    const TextBlock outside{QUuid::createUuid(), "outside", {30, 20, 8, 4}};
    RecognizedText& text = editor->text;
    text.setTextBlocks({inside, outside});

    EditorDrawingSettings& drawing = editor->drawing;
    drawing.setTool(EditorTool::arrow);
    drawing.toggleTextPanel();
    EXPECT_TRUE(drawing.showTextPanel());
    EXPECT_EQ(drawing.tool(), EditorTool::text);
    drawing.toggleTextPanel();
    EXPECT_EQ(drawing.tool(), EditorTool::pen) << "hiding the panel leaves the text tool";
    drawing.toggleTextPanel();
    drawing.setTool(EditorTool::rectangle);
    // The rectangle was picked with the panel open, so hiding the panel leaves it as the tool.
    drawing.toggleTextPanel();
    EXPECT_EQ(drawing.tool(), EditorTool::rectangle);

    // Toggling outside twice cancels out, leaving only inside selected.
    text.toggleSelection(outside);
    text.toggleSelection(inside);
    text.toggleSelection(outside);
    EXPECT_EQ(text.selectedBlockIDs(), std::set<QUuid>{inside.id});

    // The crop {0, 0, 20, 10} contains inside at {2, 2, 10, 4} but not outside at {30, 20, 8, 4},
    // so only inside is visible.
    EditorState cropped = document->state();
    cropped.crop = {0, 0, 20, 10};
    document->commit(cropped);
    const auto visible = text.visibleBlocks(document->state().crop);
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0], inside);
}

// The list against a plain vector through random appends and removals, with
// every earlier version kept and checked unchanged at the end.
TEST(AnnotationListTest, BehavesLikeAVectorAndNeverChangesAnEarlierVersion) {
    // The fixed seed makes every run take the same 600 steps. Each step appends when the list is
    // empty or two times in three, and otherwise removes a random index. A vector of ids makes the
    // same change alongside.
    std::mt19937 random(7);
    std::vector<std::pair<AnnotationList, std::vector<QUuid>>> versions{{{}, {}}};
    for (int step = 0; step < 600; ++step) {
        // Plain auto copies the pair, so versions.back() itself is untouched. The reassignments
        // below replace only the copy.
        auto [list, model] = versions.back();
        if (model.empty() || random() % 3 != 0) {
            const Annotation a = pen({{double(step), 0}});
            list = list.appending(a);
            model.push_back(a.id);
        } else {
            const std::size_t index = random() % model.size();
            list = list.removing(index);
            model.erase(model.begin() + static_cast<std::ptrdiff_t>(index));
        }
        versions.emplace_back(list, model);
    }
    for (const auto& [list, model] : versions) {
        ASSERT_EQ(list.size(), model.size());
        std::vector<QUuid> forward, backward;
        for (const Annotation& a : list) forward.push_back(a.id);
        // Walks back from end with pre-decrement and inserts each id at the front. The result
        // matches forward order only if reverse iteration is right.
        for (auto it = list.end(); it != list.begin();) backward.insert(backward.begin(), (--it)->id);
        ASSERT_EQ(forward, model);
        ASSERT_EQ(backward, model);
        // Index access is sampled at every 17th element.
        for (std::size_t i = 0; i < model.size(); i += 17) ASSERT_EQ(list[i].id, model[i]);
        // An always-true predicate makes lastIndexWhere return the last index, size minus 1, or
        // nothing for an empty list.
        const auto last = list.lastIndexWhere([](const Annotation&) { return true; });
        ASSERT_EQ(last, model.empty() ? std::nullopt : std::optional(model.size() - 1));
    }
}

// After 100 adds and the crop commit, the undo stack holds 101 states, and entry k has k
// annotations. A crop leaves the list untouched, so the newest entry must hold the same version as
// the current state, down to the element addresses. Entry 50 has 50 annotations, and its element
// 10 must be the very object the current list holds.
TEST_F(EditorDocumentTest, TheHistorySharesAnnotationsInsteadOfCopyingThem) {
    const auto editor = makeEditor();
    EditorDocument* document = &editor->document;
    for (int i = 0; i < 100; ++i) document->add(pen({{double(i), 1}, {double(i), 5}}));
    EditorState cropped = document->state();
    cropped.crop = {1, 1, 30, 20};
    document->commit(cropped);
    const EditorState& before = document->undoStack().back();
    EXPECT_TRUE(before.annotations.isSameVersion(document->state().annotations)) << "a crop keeps the very same list";
    EXPECT_EQ(&before.annotations[0], &document->state().annotations[0]);
    EXPECT_EQ(&document->undoStack()[50].annotations[10], &document->state().annotations[10])
        << "an older version holds the same annotation object";
}

} // namespace
