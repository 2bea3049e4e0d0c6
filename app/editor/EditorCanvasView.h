#pragma once

#include <optional>

#include <QImage>
#include <QWidget>

#include "app/editor/Annotation.h"
#include "app/editor/CanvasMapping.h"
#include "app/editor/EditorState.h"

class EditorDocument;
class EditorDrawingSettings;
class RecognizedText;

// The editor's drawing surface: shows the crop of the base image with its
// annotations on a checkerboard, turns mouse gestures into annotations and
// state changes on the document with the tool, colour and width of the drawing
// settings, and shows the recognised text lines while the text panel is open. It never changes the base image; only a mouse release
// changes the document, so every gesture is at most one undo step.
//
// The gesture geometry lives in CanvasGestures, the hit test in
// AnnotationHitTest and the drawing in AnnotationRenderer; this class holds the
// gesture in progress and routes events. Main thread only.
class EditorCanvasView : public QWidget {
    Q_OBJECT
public:
    EditorCanvasView(EditorDocument& document, EditorDrawingSettings& drawing, RecognizedText& text,
                     QWidget* parent = nullptr);

    EditorDocument& document() const { return document_; }
    EditorDrawingSettings& drawing() const { return drawing_; }

    // The current view-to-image mapping (for the window and for tests).
    CanvasMapping mapping() const;

    // The gesture in progress, for tests.
    const std::optional<Annotation>& inProgress() const { return inProgress_; }
    const std::optional<Rect>& dragRect() const { return dragRect_; }
    bool isErasing() const { return eraserState_.has_value(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    Point imagePoint(const QMouseEvent* event) const;
    void eraseAt(Point p);
    void finishTextGesture(Point p, bool shift);
    void updateCursor();

    // Steps that do not change while a stroke is being dragged (background,
    // checkerboard, base image, committed annotations) are drawn once into this
    // image and reused until the state, the size or the look changes.
    void paintScene(QPainter& painter, const CanvasMapping& mapping, bool withAnnotations) const;
    const QImage& scene(const CanvasMapping& mapping, qreal ratio);

    EditorDocument& document_;
    EditorDrawingSettings& drawing_;
    RecognizedText& text_;
    std::optional<Annotation> inProgress_;
    std::optional<Point> dragStart_;
    std::optional<Rect> dragRect_;
    std::optional<EditorState> eraserState_;

    // The base image shown smaller than its pixels: averaged down once for the
    // size it is shown at, so that text does not break up (a plain bilinear
    // draw samples too few pixels below half size).
    const QImage& minifiedBase(QSize devicePixels) const;

    QImage scene_;
    std::optional<EditorState> sceneState_;
    mutable QImage minifiedBase_;
    mutable qint64 minifiedBaseKey_ = 0;
};
