// The canvas as a real widget under Xvfb, driven by synthetic mouse and key
// events: every tool's gesture and threshold, Shift snapping, the eraser, the
// crop, the tool keys and Escape, the text tool, the cursor and the drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

#include "EditorTestSupport.h"
#include "app/editor/EditorCanvasView.h"
#include "app/editor/EditorDocument.h"
#include "app/editor/EditorDrawingSettings.h"
#include "app/editor/RecognizedText.h"
#include "support/QtTestSupport.h"

namespace {

// A 400 × 300 image at 1× in a 432 × 332 canvas: scale 1, the image's
// bottom-left corner 16 points in from the canvas's bottom-left corner.
class EditorCanvasTest : public ::testing::Test {
protected:
    // A line edit is placed above the canvas so the keyboard focus can start somewhere else. At
    // 432 × 332 the canvas leaves the 400 × 300 image a 16-point margin on each side at scale 1.
    // The window must be exposed before the mapping reflects the final size.
    void SetUp() override {
        document = std::make_unique<EditorDocument>(filledImage(400, 300, Qt::white), 1);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        field = new QLineEdit(window.get());
        layout->addWidget(field);
        canvas = new EditorCanvasView(*document, drawing, text, window.get());
        canvas->setFixedSize(432, 332);
        layout->addWidget(canvas);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_EQ(canvas->mapping().scale, 1.0);
    }

    // Where image point p is in the canvas's widget coordinates, now.
    QPointF at(Point p) const {
        // A zero-size rect passed through viewRect gives the view position of p, and toWidget then
        // flips the view's upward y into widget coordinates.
        const CanvasMapping map = canvas->mapping();
        const Rect v = map.viewRect({p.x, p.y, 0, 0});
        return map.toWidget(Point{v.x, v.y});
    }

    // Presses and releases name the left button; moves name none. The left button counts as held
    // on every event except the release. sendEvent delivers the event synchronously, so each call
    // has taken effect when it returns.
    void mouse(QEvent::Type type, Point p, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const QPointF local = at(p);
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, local, canvas->mapToGlobal(local), button, held, modifiers);
        QApplication::sendEvent(canvas, &event);
    }
    void press(Point p, Qt::KeyboardModifiers m = Qt::NoModifier) { mouse(QEvent::MouseButtonPress, p, m); }
    void move(Point p, Qt::KeyboardModifiers m = Qt::NoModifier) { mouse(QEvent::MouseMove, p, m); }
    void release(Point p, Qt::KeyboardModifiers m = Qt::NoModifier) { mouse(QEvent::MouseButtonRelease, p, m); }
    // A one-point path presses and releases at the same point with no move in between, which is
    // how the tests make a click.
    void drag(const std::vector<Point>& path, Qt::KeyboardModifiers m = Qt::NoModifier) {
        press(path.front(), m);
        for (std::size_t i = 1; i < path.size(); ++i) move(path[i], m);
        release(path.back(), m);
    }

    // Returns the topmost annotation, which is the last in the list, or null when there is none.
    const Annotation* last() const {
        const auto& list = document->state().annotations;
        return list.empty() ? nullptr : &list[list.size() - 1];
    }

    // The canvas holds document, drawing and text by reference. Members are destroyed in reverse
    // order, so window, and the canvas it owns, goes before all three.
    std::unique_ptr<EditorDocument> document;
    EditorDrawingSettings drawing;
    RecognizedText text;
    // window owns field and canvas through Qt's parent–child ownership, so those two are plain
    // pointers.
    std::unique_ptr<QWidget> window;
    QLineEdit* field = nullptr;
    EditorCanvasView* canvas = nullptr;
};

// Each kept drag must add exactly one undo step. The stroke drops (110.5, 100) because it is under
// 1 from (110, 100). A shape keeps only the final pointer position as its end, not the
// intermediate moves. The redaction dragged from (103, 103) to (100, 100) is normalised to {100,
// 100, 3, 3}. The expected colours and widths are the untouched defaults of drawing: red 4 for
// most tools, yellow 16 for the highlighter.
TEST_F(EditorCanvasTest, EachToolTurnsItsDragIntoOneAnnotationOrNothing) {
    struct Row {
        const char* what;
        EditorTool tool;
        std::vector<Point> path;
        std::optional<Annotation::Kind> expected;
    };
    const PaletteColor red = PaletteColor::red, yellow = PaletteColor::yellow;
    const Row rows[] = {
        {"pen stroke",
         EditorTool::pen,
         {{100, 100}, {110, 100}, {110.5, 100}, {120, 105}},
         Annotation::Pen{{{100, 100}, {110, 100}, {120, 105}}, red, 4}},
        {"pen click: a dot", EditorTool::pen, {{50, 60}}, Annotation::Pen{{{50, 60}}, red, 4}},
        {"highlighter",
         EditorTool::highlighter,
         {{10, 10}, {30, 10}},
         Annotation::Highlighter{{{10, 10}, {30, 10}}, yellow, 16}},
        {"rectangle",
         EditorTool::rectangle,
         {{100, 100}, {130, 120}, {150, 130}},
         Annotation::Shape{ShapeKind::rectangle, {100, 100}, {150, 130}, red, 4}},
        {"rectangle click: nothing", EditorTool::rectangle, {{100, 100}}, std::nullopt},
        {"ellipse",
         EditorTool::ellipse,
         {{200, 200}, {180, 150}},
         Annotation::Shape{ShapeKind::ellipse, {200, 200}, {180, 150}, red, 4}},
        {"arrow",
         EditorTool::arrow,
         {{10, 290}, {300, 20}},
         Annotation::Shape{ShapeKind::arrow, {10, 290}, {300, 20}, red, 4}},
        {"line 2 long: nothing", EditorTool::line, {{10, 10}, {12, 10}}, std::nullopt},
        {"line 3 long",
         EditorTool::line,
         {{10, 10}, {10, 13}},
         Annotation::Shape{ShapeKind::line, {10, 10}, {10, 13}, red, 4}},
        {"redaction 2 wide: nothing", EditorTool::redact, {{100, 100}, {102, 150}}, std::nullopt},
        {"redaction 3 × 3", EditorTool::redact, {{103, 103}, {100, 100}}, Annotation::Redaction{{100, 100, 3, 3}}},
    };
    // The tool is switched before each drag, and inProgress must be empty afterwards whether or
    // not the drag was kept.
    for (const Row& row : rows) {
        drawing.setTool(row.tool);
        const auto before = document->undoStack().size();
        drag(row.path);
        if (row.expected) {
            ASSERT_EQ(document->undoStack().size(), before + 1) << row.what;
            EXPECT_EQ(last()->kind, *row.expected) << row.what;
        } else {
            EXPECT_EQ(document->undoStack().size(), before) << row.what;
        }
        EXPECT_FALSE(canvas->inProgress()) << row.what;
    }
}

// The arrow from (100, 100) to (110, 103) is within 45° of horizontal, so it snaps flat and ends
// at x = 100 + hypot(10, 3). The line to (110, 106) is about 31° from horizontal, so it snaps to
// the diagonal.
TEST_F(EditorCanvasTest, ShiftSnapsWhileDraggingAndKeepsColourAndWidth) {
    drawing.setPenColor(PaletteColor::blue);
    drawing.setLineWidth(2.5);
    drawing.setTool(EditorTool::arrow);
    drag({{100, 100}, {110, 103}}, Qt::ShiftModifier);
    const auto& arrow = std::get<Annotation::Shape>(last()->kind);
    EXPECT_NEAR(arrow.to.x, 100 + std::hypot(10, 3), 1e-9);
    EXPECT_NEAR(arrow.to.y, 100, 1e-9);
    EXPECT_EQ(arrow.color, PaletteColor::blue);
    EXPECT_EQ(arrow.width, 2.5);

    drawing.setTool(EditorTool::line);
    drag({{100, 100}, {110, 106}}, Qt::ShiftModifier);
    const auto& line = std::get<Annotation::Shape>(last()->kind);
    EXPECT_NEAR(line.to.x - 100, line.to.y - 100, 1e-9) << "45°";

    drawing.setTool(EditorTool::rectangle);
    // Shift is read on each move, not only at the press. The move to (95, 102) has dx −5 and dy 2,
    // so with Shift the square's end is (95, 105). A later move without Shift restores the raw
    // end, and the release keeps it.
    press({100, 100});
    move({95, 102}, Qt::ShiftModifier);
    EXPECT_EQ(std::get<Annotation::Shape>(canvas->inProgress()->kind).to, (Point{95, 105}))
        << "a square while Shift is held";
    move({95, 102});
    release({95, 102});
    EXPECT_EQ(std::get<Annotation::Shape>(last()->kind).to, (Point{95, 102})) << "released without Shift";
}

// Along y = 100 the drag crosses the vertical pen at x 100, the rectangle's sides at x 140 and
// 160, and the redaction spanning x 200–210. The dot at (300, 250) stays off the path.
TEST_F(EditorCanvasTest, OneEraserDragAcrossThreeAnnotationsIsOneUndoStep) {
    document->add(pen({{100, 50}, {100, 150}}));
    document->add(shape(ShapeKind::rectangle, {140, 60}, {160, 140}));
    document->add(redaction({200, 90, 10, 20}));
    document->add(pen({{300, 250}}));
    const EditorState before = document->state();
    const auto depth = document->undoStack().size();

    drawing.setTool(EditorTool::eraser);
    press({80, 100});
    // Every move checks that the document is untouched; erasing is only applied on release, as one
    // undo step.
    for (double x = 90; x <= 220; x += 10) {
        move({x, 100});
        EXPECT_EQ(document->state(), before) << "nothing changes before the mouse goes up";
    }
    EXPECT_TRUE(canvas->isErasing());
    release({220, 100});
    EXPECT_FALSE(canvas->isErasing());
    ASSERT_EQ(document->undoStack().size(), depth + 1);
    ASSERT_EQ(document->state().annotations.size(), 1u);
    EXPECT_EQ(std::get<Annotation::Pen>(last()->kind).points, (std::vector<Point>{{300, 250}}));

    document->undo();
    EXPECT_EQ(document->state(), before) << "one undo brings all three back";

    // After the undo, the redo stack holds one entry. A drag that erases nothing must neither push
    // an undo step nor clear that redo entry.
    drag({{20, 280}, {40, 280}}); // hits nothing
    EXPECT_EQ(document->undoStack().size(), depth);
    EXPECT_EQ(document->redoStack().size(), 1u) << "a drag that erased nothing is no edit";
}

TEST_F(EditorCanvasTest, TheCropTrimsToTheImageAndOnlyShrinks) {
    drawing.setTool(EditorTool::crop);
    // The 3 × 100 drag is below the 4-pixel minimum, so nothing is recorded.
    drag({{10, 10}, {13, 110}});
    EXPECT_TRUE(document->undoStack().empty()) << "3 × 100 is too narrow";

    // The press floors to (350, 250), and the drag beyond the image is trimmed at (400, 300),
    // which gives 50 × 50. dragRect shows the rubber band only while the button is down.
    press({350.4, 250.3});
    move({390, 280});
    ASSERT_TRUE(canvas->dragRect());
    move({450, 350});
    release({450, 350});
    EXPECT_EQ(document->state().crop, (Rect{350, 250, 50, 50})) << "trimmed to the image";
    EXPECT_FALSE(canvas->dragRect());

    // The canvas now shows the crop; a drag beyond it is trimmed to it again.
    drag({{340, 240}, {380, 270}});
    EXPECT_EQ(document->state().crop, (Rect{350, 250, 30, 20}));
    document->undo();
    EXPECT_EQ(document->state().crop, (Rect{350, 250, 50, 50})) << "undo restores the larger crop";
}

TEST_F(EditorCanvasTest, ToolKeysWorkOnlyWithoutModifiersAndEscapeDropsTheStroke) {
    // The click with the pen also leaves a dot, which the undo removes so the Escape check at the
    // end starts from an empty document.
    field->setFocus();
    press({5, 5});
    release({5, 5});
    EXPECT_EQ(window->focusWidget(), canvas) << "a click gives the canvas the keyboard";
    document->undo();

    const std::pair<char, EditorTool> keys[] = {
        {'h', EditorTool::highlighter}, {'r', EditorTool::rectangle}, {'o', EditorTool::ellipse},
        {'a', EditorTool::arrow},       {'l', EditorTool::line},      {'c', EditorTool::crop},
        {'e', EditorTool::eraser},      {'x', EditorTool::redact},    {'p', EditorTool::pen},
    };
    for (const auto& [key, tool] : keys) {
        QTest::keyClick(canvas, key);
        EXPECT_EQ(drawing.tool(), tool) << key;
        // For the 'p' row the modified key is 'h', so each check uses a key that would change the
        // tool if the modifier were ignored.
        QTest::keyClick(canvas, key == 'p' ? 'h' : 'p', Qt::ShiftModifier);
        QTest::keyClick(canvas, key == 'p' ? 'h' : 'p', Qt::ControlModifier);
        EXPECT_EQ(drawing.tool(), tool) << "with a modifier the key is not a tool key";
    }
    // 't' opens the text panel and selects the text tool. Pressing it again with the panel open
    // leaves the panel open.
    QTest::keyClick(canvas, 't');
    EXPECT_TRUE(drawing.showTextPanel()) << "T opens the text panel";
    EXPECT_EQ(drawing.tool(), EditorTool::text);
    QTest::keyClick(canvas, 'p');
    QTest::keyClick(canvas, 't');
    EXPECT_TRUE(drawing.showTextPanel()) << "T with the panel open only selects the tool";
    EXPECT_EQ(drawing.tool(), EditorTool::text);

    drawing.setTool(EditorTool::pen);
    press({100, 100});
    move({150, 100});
    // Escape drops the stroke in progress. The following move and release are ignored until the
    // next press.
    QTest::keyClick(canvas, Qt::Key_Escape);
    EXPECT_FALSE(canvas->inProgress());
    move({200, 100});
    release({200, 100});
    EXPECT_TRUE(document->state().annotations.empty()) << "the rest of the drag does nothing";
}

TEST_F(EditorCanvasTest, TheTextToolSelectsLinesByClickOrRectangle) {
    // a spans y 200–220 and b spans y 150–170, both from x 20 to 220.
    const TextBlock a{QUuid::createUuid(), "first", {20, 200, 200, 20}};
    const TextBlock b{QUuid::createUuid(), "second", {20, 150, 200, 20}};
    text.setTextBlocks({a, b});
    drawing.toggleTextPanel();
    ASSERT_EQ(drawing.tool(), EditorTool::text);
    EXPECT_EQ(canvas->cursor().shape(), Qt::PointingHandCursor);

    drag({{50, 210}});
    EXPECT_EQ(text.selectedBlockIDs(), std::set<QUuid>{a.id}) << "a click toggles the line";
    // The 3 × 3 drag counts as a click at the release point (53, 213), which is still inside a, so
    // it toggles a off again.
    drag({{50, 210}, {53, 213}});
    EXPECT_TRUE(text.selectedBlockIDs().empty()) << "a 3 × 3 drag is a click, at the mouse-up point";
    drag({{50, 217}, {55, 218}});
    EXPECT_EQ(text.selectedBlockIDs(), std::set<QUuid>{a.id}) << "a 5 × 1 drag selects by rectangle";
    // The 30 × 20 rectangle from (30, 140) to (60, 160) touches only b, and without Shift it
    // replaces a.
    drag({{30, 140}, {60, 160}});
    EXPECT_EQ(text.selectedBlockIDs(), std::set<QUuid>{b.id}) << "a plain drag replaces the selection";
    drag({{30, 205}, {60, 215}}, Qt::ShiftModifier);
    EXPECT_EQ(text.selectedBlockIDs(), (std::set<QUuid>{a.id, b.id})) << "Shift adds";
    drag({{300, 50}});
    EXPECT_EQ(text.selectedBlockIDs().size(), 2u) << "a click on no line changes nothing";
    // Text selection never touches the undo stack.
    EXPECT_TRUE(document->undoStack().empty());

    drawing.setTool(EditorTool::pen);
    EXPECT_EQ(canvas->cursor().shape(), Qt::CrossCursor);
}

// The left half of the image is transparent and the right half is opaque blue, so the checkerboard
// shows only on the left. A separate, unshown view is used, and its grab is read through colorAt.
// colorAt scales by devicePixelRatio so that it reads the right pixel on a high-density screen.
TEST_F(EditorCanvasTest, DrawsTheCheckerboardTheImageAndTheStrokeInProgress) {
    QImage half(400, 300, QImage::Format_ARGB32);
    half.fill(Qt::transparent);
    for (int y = 0; y < 300; ++y)
        for (int x = 200; x < 400; ++x) half.setPixelColor(x, y, QColor(20, 40, 200));
    EditorDocument seeThrough(half, 1);
    EditorCanvasView view(seeThrough, drawing, text);
    view.resize(432, 332);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();

    const auto colorAt = [&](const QImage& shot, Point p) {
        const CanvasMapping map = view.mapping();
        const QPointF w = map.toWidget(Point{map.viewRect({p.x, p.y, 0, 0}).x, map.viewRect({p.x, p.y, 0, 0}).y});
        return shot.pixelColor(static_cast<int>(w.x() * shot.devicePixelRatio()),
                               static_cast<int>(w.y() * shot.devicePixelRatio()));
    };
    QImage shot = view.grab().toImage();
    const QColor checker = colorAt(shot, {4.5, 4.5});
    // Image points (4.5, 4.5) and (12.5, 4.5) are 8 apart, so they fall in neighbouring squares of
    // the checkerboard.
    EXPECT_TRUE(checker == QColor(242, 242, 242) || checker == QColor(217, 217, 217)) << checker.name().toStdString();
    EXPECT_NE(colorAt(shot, {4.5, 4.5}), colorAt(shot, {12.5, 4.5})) << "8-point squares alternate";
    EXPECT_EQ(colorAt(shot, {300.5, 150.5}), QColor(20, 40, 200));
    // Widget pixel (4, 4) lies in the 16-point margin around the image.
    EXPECT_EQ(shot.pixel(4, 4), view.palette().color(QPalette::Mid).rgb()) << "around the image";

    drawing.setTool(EditorTool::pen);
    // These are view coordinates: the image's (50, 100) plus the 16-point offset at scale 1. No
    // release is sent, so the grab shows the stroke still in progress.
    QMouseEvent down(QEvent::MouseButtonPress, view.mapping().toWidget(Point{16 + 50, 16 + 100}), QPointF(),
                     Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &down);
    QMouseEvent drag(QEvent::MouseMove, view.mapping().toWidget(Point{16 + 150, 16 + 100}), QPointF(), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &drag);
    shot = view.grab().toImage();
    EXPECT_EQ(colorAt(shot, {100.5, 100.5}), PaletteColor(PaletteColor::red).color()) << "the stroke in progress";
}

TEST_F(EditorCanvasTest, AnImageShownSmallerIsAveragedNotSampled) {
    // A one-pixel white line every fourth pixel on black, shown at a quarter of its size: every
    // pixel of the view covers one line and three black columns, so it must come out a dark grey
    // (64), not black where sampling misses the lines.
    QImage stripes(1600, 1200, QImage::Format_RGB32);
    // Every column with x divisible by 4 is white, so a quarter of the columns are white, an
    // average of about 64.
    for (int x = 0; x < stripes.width(); ++x)
        for (int y = 0; y < stripes.height(); ++y) stripes.setPixel(x, y, x % 4 == 0 ? 0xffffffff : 0xff000000);
    EditorDocument large(stripes, 1);
    EditorCanvasView view(large, drawing, text);
    view.resize(432, 332);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    // To fit 1600 × 1200 into 400 × 300 the scale must be 0.25, well under 0.3.
    const CanvasMapping map = view.mapping();
    ASSERT_LT(map.scale, 0.3);

    const QImage shot = view.grab().toImage();
    // The y flip turns the corners around, so the rect is normalised before its edges are read.
    const QRectF shown = QRectF(map.toWidget(Point{map.offset.dx, map.offset.dy}),
                                map.toWidget(Point{map.offset.dx + 1600 * map.scale, map.offset.dy + 1200 * map.scale}))
                             .normalized();
    int far = 0, counted = 0;
    // Samples are taken every 5 columns and every 7 rows, at least 4 points in from the edges, so
    // that blending at the image border is not counted.
    for (int y = static_cast<int>(shown.top()) + 4; y < static_cast<int>(shown.bottom()) - 4; y += 7)
        for (int x = static_cast<int>(shown.left()) + 4; x < static_cast<int>(shown.right()) - 4; x += 5) {
            const int grey = qGray(shot.pixel(static_cast<int>(x * shot.devicePixelRatio()),
                                              static_cast<int>(y * shot.devicePixelRatio())));
            // A sample counts as far when its grey level is more than 24 from 64, which would
            // happen where sampling hit only a white line or only black.
            far += std::abs(grey - 64) > 24;
            ++counted;
        }
    // At least 100 samples are needed, so that a zero count of far pixels means something.
    ASSERT_GT(counted, 100);
    EXPECT_EQ(far, 0) << far << " of " << counted << " pixels are far from the average";
}

} // namespace
