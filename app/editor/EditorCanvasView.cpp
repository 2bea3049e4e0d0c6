/*
 * Draws the editor's picture and turns left-button gestures into document changes. Each paint
 * reuses a cached scene image holding the under-page colour, the checkerboard, the cropped base
 * image and the committed annotations. scene() rebuilds that image only when the crop, the
 * annotation version, the size or the device pixel ratio differs; the annotation being drawn, the
 * recognised text boxes and the drag rectangle are then painted over it. A press starts a gesture,
 * moves update inProgress_, dragRect_ or the private eraserState_ copy, and the release commits
 * through EditorDocument. The changed signals of all three models update the cursor and repaint.
 */
#include "app/editor/EditorCanvasView.h"

#include <cmath>

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/editor/AnnotationHitTest.h"
#include "app/editor/AnnotationRenderer.h"
#include "app/editor/CanvasGestures.h"
#include "app/editor/EditorDocument.h"
#include "app/editor/EditorDrawingSettings.h"
#include "app/editor/RecognizedText.h"
#include "core/CaptureGeometry.h"

namespace {

// Measured in view units; eraseAt divides it by the mapping scale to get image pixels.
constexpr double eraserToleranceInPoints = 6;

QRectF qt(const Rect& r) { return {r.x, r.y, r.width, r.height}; }

// The look of the area around the image (a neutral grey that lets both light
// and dark screenshots stand out).
QColor underPageColor(const QPalette& palette) { return palette.color(QPalette::Mid); }

// Fills the image rect light grey, then draws dark 8×8 squares every 16 units, shifted by 8 on odd
// rows: row 0 has squares at minX, minX+16, …, and row 1 at minX+8, minX+24, …. Squares that run
// past the edge are cut by the clip, which restore() removes again.
void paintCheckerboard(QPainter& painter, const Rect& imageRect) {
    painter.fillRect(qt(imageRect), QColor::fromRgbF(0.95f, 0.95f, 0.95f));
    painter.save();
    painter.setClipRect(qt(imageRect), Qt::IntersectClip);
    const QColor dark = QColor::fromRgbF(0.85f, 0.85f, 0.85f);
    int row = 0;
    for (double y = imageRect.minY(); y < imageRect.maxY(); y += 8, ++row)
        for (double x = imageRect.minX() + (row % 2 ? 8 : 0); x < imageRect.maxX(); x += 16)
            painter.fillRect(QRectF(x, y, 8, 8), dark);
    painter.restore();
}

} // namespace

EditorCanvasView::EditorCanvasView(EditorDocument& document, EditorDrawingSettings& drawing, RecognizedText& text,
                                   QWidget* parent)
    : QWidget(parent), document_(document), drawing_(drawing), text_(text) {
    // StrongFocus lets both Tab and a click give the canvas the key events that the tool keys and
    // Escape need.
    setFocusPolicy(Qt::StrongFocus);
    // Every paint covers the whole widget, either with the under-page fill or with the full-size
    // scene image, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAccessibleName(QStringLiteral("Image"));
    updateCursor();
    // A change to the document, the settings or the recognised text can change the tool or what is
    // shown, so each one updates the cursor and schedules a repaint.
    const auto refresh = [this] {
        updateCursor();
        update();
    };
    connect(&document_, &EditorDocument::changed, this, refresh);
    connect(&drawing_, &EditorDrawingSettings::changed, this, refresh);
    connect(&text_, &RecognizedText::changed, this, refresh);
}

// Rebuilt on each call from the current crop, widget size and pixel scale, so it follows resizes
// and crops without stored state.
CanvasMapping EditorCanvasView::mapping() const {
    return CanvasMapping(document_.state().crop, {static_cast<double>(width()), static_cast<double>(height())},
                         document_.pixelScale());
}

Point EditorCanvasView::imagePoint(const QMouseEvent* event) const {
    const CanvasMapping map = mapping();
    return map.imagePoint(map.fromWidget(event->position()));
}

void EditorCanvasView::updateCursor() {
    setCursor(drawing_.tool() == EditorTool::text ? Qt::PointingHandCursor : Qt::CrossCursor);
}

// ── mouse ──

void EditorCanvasView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const Point p = imagePoint(event);
    dragStart_ = p;
    const EditorTool tool = drawing_.tool();
    // CanvasGestures decides whether this tool starts an annotation; when it does not, the crop,
    // text and eraser branches below carry the gesture.
    inProgress_ = CanvasGestures::startAnnotation(tool, p, drawing_.currentColor(),
                                                  drawing_.pixelLineWidth(document_.pixelScale()));
    // Crop and text start with a zero-size rectangle at the press point, which mouseMoveEvent
    // grows.
    if (tool == EditorTool::crop || tool == EditorTool::text) dragRect_ = Rect{p.x, p.y, 0, 0};
    // The eraser works on a private copy of the state, so a whole drag becomes one commit at
    // release; until then paintScene and scene() show the copy.
    if (tool == EditorTool::eraser) {
        eraserState_ = document_.state();
        eraseAt(p);
    }
    update();
}

void EditorCanvasView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragStart_) return;
    const Point p = imagePoint(event);
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    if (!inProgress_) {
        const EditorTool tool = drawing_.tool();
        // CaptureGeometry::rect spans the press point and p, whichever way the drag goes.
        if (tool == EditorTool::crop || tool == EditorTool::text)
            dragRect_ = CaptureGeometry::rect(*dragStart_, p);
        else if (tool == EditorTool::eraser)
            eraseAt(p);
    } else if (!CanvasGestures::extendStroke(*inProgress_, p)) {
        // When extendStroke returns false, the annotation is reshaped from the drag start to p
        // instead, with Shift passed along.
        CanvasGestures::dragTo(*inProgress_, *dragStart_, p, shift);
    }
    update();
}

void EditorCanvasView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const Point p = imagePoint(event);
    if (inProgress_) {
        // An annotation is added only if isKept accepts it, and add makes it a single undo step.
        if (CanvasGestures::isKept(*inProgress_)) document_.add(std::move(*inProgress_));
    } else {
        switch (drawing_.tool()) {
        case EditorTool::text:
            finishTextGesture(p, event->modifiers().testFlag(Qt::ShiftModifier));
            break;
        case EditorTool::eraser:
            // The copy is cleared before the commit so later paints read the document's state
            // again. A drag that erased nothing commits an equal state, which commit ignores, so
            // no undo step is added.
            if (eraserState_) {
                EditorState erased = std::move(*eraserState_);
                eraserState_.reset();
                document_.commit(std::move(erased));
            }
            break;
        case EditorTool::crop:
            if (dragRect_) {
                // croppedTo derives any new crop from the dragged rectangle and the current crop;
                // when it gives none, the crop stays.
                if (const auto crop = CanvasGestures::croppedTo(*dragRect_, document_.state().crop)) {
                    EditorState cropped = document_.state();
                    cropped.crop = *crop;
                    document_.commit(std::move(cropped));
                }
            }
            break;
        default:
            break;
        }
    }
    // Every gesture ends here whatever the tool, so the next press starts clean.
    inProgress_.reset();
    dragStart_.reset();
    dragRect_.reset();
    update();
}

void EditorCanvasView::finishTextGesture(Point p, bool shift) {
    // A dragged rectangle selects every visible block it touches, adding to the current selection
    // with Shift and replacing it otherwise. A click toggles the block under p; a click on no
    // block leaves the selection unchanged.
    if (dragRect_ && CanvasGestures::isRectangleSelection(*dragRect_)) {
        std::set<QUuid> selected = shift ? text_.selectedBlockIDs() : std::set<QUuid>();
        for (const QUuid& id : CanvasGestures::blocksTouching(text_.visibleBlocks(document_.state().crop), *dragRect_))
            selected.insert(id);
        text_.setSelectedBlockIDs(std::move(selected));
    } else if (const auto block = CanvasGestures::blockAt(text_.visibleBlocks(document_.state().crop), p)) {
        text_.toggleSelection(*block);
    }
}

void EditorCanvasView::eraseAt(Point p) {
    if (!eraserState_) return;
    // Example: at scale 2 the 6-unit tolerance becomes 3 image pixels; at scale 0.5 it becomes 12.
    const double tolerance = eraserToleranceInPoints / mapping().scale;
    AnnotationHitTest::eraseAt(*eraserState_, p, tolerance); // the callers repaint
}

// ── keys ──

void EditorCanvasView::keyPressEvent(QKeyEvent* event) {
    // Only unmodified keys that carry text pick tools, and only their first character is looked
    // up; lower-casing lets Caps Lock still match.
    if (event->modifiers() == Qt::NoModifier && !event->text().isEmpty()) {
        const QString key = event->text().toLower();
        if (const auto tool = EditorTool::forKey(key.at(0).unicode())) {
            // While the text panel is hidden, the text key opens it, and opening the panel selects
            // the text tool.
            if (*tool == EditorTool::text && !drawing_.showTextPanel())
                drawing_.toggleTextPanel();
            else
                drawing_.setTool(*tool);
            event->accept();
            return;
        }
    }
    // Escape drops the annotation being drawn and the drag rectangle, so the following release
    // adds no annotation.
    if (event->key() == Qt::Key_Escape) {
        inProgress_.reset();
        dragRect_.reset();
        update();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ── drawing ──

void EditorCanvasView::changeEvent(QEvent* event) {
    // These changes alter the under-page colour; forgetting sceneState_ makes the next scene()
    // call repaint the cache.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) sceneState_.reset();
    QWidget::changeEvent(event);
}

void EditorCanvasView::paintScene(QPainter& painter, const CanvasMapping& map, bool withAnnotations) const {
    painter.fillRect(QRectF(0, 0, map.viewSize.width, map.viewSize.height), underPageColor(palette()));
    painter.setTransform(map.viewToWidget(), true);
    const Rect imageRect = map.viewRect(map.crop);
    paintCheckerboard(painter, imageRect);

    // From here on, painting is clipped to the image, and the transform maps image space to view:
    // offset, then scale, then the crop's corner moved to the origin.
    painter.setClipRect(qt(imageRect), Qt::IntersectClip);
    painter.translate(map.offset.dx, map.offset.dy);
    painter.scale(map.scale, map.scale);
    painter.translate(-map.crop.minX(), -map.crop.minY());
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    // Smooth sampling is used only when the image is shown at fewer device pixels than it has.
    // Example: scale 0.5 on a ratio-2 screen gives 1, so the pixels stay sharp.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, map.scale * ratio < 1);
    // The image's rows run downward: flip it back within image space.
    const QImage& base = document_.baseImage();
    painter.save();
    // Translating by the height and mirroring y puts the image's top row at the top of y-up image
    // space.
    painter.translate(0, base.height());
    painter.scale(1, -1);
    // The device-pixel size at which the whole base is shown. Example: a 1000×800 image at scale
    // 0.25 and ratio 2 gives 500×400, so a pre-averaged 500×400 copy is drawn.
    const QSize shownPixels(static_cast<int>(std::lround(base.width() * map.scale * ratio)),
                            static_cast<int>(std::lround(base.height() * map.scale * ratio)));
    const bool minified = map.scale * ratio < 1 && !shownPixels.isEmpty();
    painter.drawImage(QRectF(0, 0, base.width(), base.height()), minified ? minifiedBase(shownPixels) : base);
    painter.restore();
    if (!withAnnotations) return;
    // During an eraser drag the private copy is shown, so erased annotations disappear before the
    // commit.
    const EditorState& shown = eraserState_ ? *eraserState_ : document_.state();
    for (const Annotation& annotation : shown.annotations) AnnotationRenderer::draw(painter, annotation);
}

const QImage& EditorCanvasView::minifiedBase(QSize devicePixels) const {
    const QImage& base = document_.baseImage();
    // The copy is rescaled only when the base image (by cacheKey) or the target size changes.
    if (minifiedBaseKey_ != base.cacheKey() || minifiedBase_.size() != devicePixels) {
        minifiedBase_ = base.scaled(devicePixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        minifiedBaseKey_ = base.cacheKey();
    }
    // If scaling produced a null image, the full base is drawn instead.
    return minifiedBase_.isNull() ? base : minifiedBase_;
}

const QImage& EditorCanvasView::scene(const CanvasMapping& map, qreal ratio) {
    const EditorState& shown = eraserState_ ? *eraserState_ : document_.state();
    // Rounded up so the image covers the widget: 301 wide at ratio 1.5 gives 452 device pixels.
    const QSize pixels(static_cast<int>(std::ceil(width() * ratio)), static_cast<int>(std::ceil(height() * ratio)));
    const bool current = sceneState_ && sceneState_->crop == shown.crop &&
                         sceneState_->annotations.isSameVersion(shown.annotations) && scene_.size() == pixels &&
                         scene_.devicePixelRatio() == ratio;
    if (current) return scene_;
    // The image is reallocated only on a size change; otherwise paintScene paints over all of the
    // old pixels, starting with the under-page fill.
    if (scene_.size() != pixels) scene_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    scene_.setDevicePixelRatio(ratio);
    QPainter painter(&scene_);
    paintScene(painter, map, false);
    painter.end();
    // The annotations go on in bands, on all cores, in device pixels.
    const QTransform toDevice = map.imageToWidget() * QTransform::fromScale(ratio, ratio);
    const QRect clip = toDevice.mapRect(QRectF(map.crop.x, map.crop.y, map.crop.width, map.crop.height)).toRect();
    AnnotationRenderer::drawAnnotations(scene_, toDevice, shown.annotations, AnnotationRenderer::Colors::sRGB(), clip);
    // This copy is what the next call compares against.
    sceneState_ = shown;
    return scene_;
}

void EditorCanvasView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const CanvasMapping map = mapping();
    const QImage& background = scene(map, devicePixelRatioF());
    // A null cache means the image could not be allocated. The scene is then painted directly with
    // its annotations, and the transform and clip that paintScene leaves set are reset before the
    // overlays.
    if (background.isNull()) {
        paintScene(painter, map, true); // no memory for the cache: draw directly
        painter.resetTransform();
        painter.setClipping(false);
    } else {
        painter.drawImage(QPointF(0, 0), background);
    }

    painter.setTransform(map.viewToWidget());
    const Rect imageRect = map.viewRect(map.crop);

    // The annotation being dragged is drawn over the cache on every paint, so dragging never
    // rebuilds the cache.
    if (inProgress_) {
        painter.save();
        painter.setClipRect(qt(imageRect));
        painter.setTransform(map.imageToWidget());
        AnnotationRenderer::draw(painter, *inProgress_);
        painter.restore();
    }

    if (drawing_.showTextPanel()) {
        painter.save();
        painter.setClipRect(qt(imageRect));
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = palette().color(QPalette::Highlight);
        const auto& selected = text_.selectedBlockIDs();
        for (const TextBlock& block : text_.visibleBlocks(document_.state().crop)) {
            const Rect v = map.viewRect(block.rect);
            // Each box grows 2 view units on every side, so its outline does not touch the text.
            const QRectF box(v.x - 2, v.y - 2, v.width + 4, v.height + 4);
            const bool isSelected = selected.count(block.id) > 0;
            QColor fill = accent, stroke = accent;
            fill.setAlphaF(isSelected ? 0.3f : 0.08f);
            stroke.setAlphaF(isSelected ? 1.0f : 0.5f);
            painter.fillRect(box, fill);
            painter.setPen(QPen(stroke, 1));
            painter.drawRect(box);
        }
        painter.restore();
    }

    const EditorTool tool = drawing_.tool();
    if (dragRect_ && (tool == EditorTool::crop || tool == EditorTool::text)) {
        const Rect v = map.viewRect(*dragRect_);
        painter.setRenderHint(QPainter::Antialiasing);
        if (tool == EditorTool::crop) {
            QPainterPath dimmed;
            // Under the odd-even rule, the area inside both rectangles is left unfilled, so only
            // the image outside the dragged crop is dimmed.
            dimmed.setFillRule(Qt::OddEvenFill);
            dimmed.addRect(qt(imageRect));
            dimmed.addRect(qt(v));
            painter.fillPath(dimmed, QColor::fromRgbF(0, 0, 0, 0.45f));
        }
        QPen dashed(Qt::white, 1.5);
        // 4 and 2 pen widths, which at width 1.5 give a 6-unit dash and a 3-unit gap.
        dashed.setDashPattern({6 / 1.5, 3 / 1.5}); // in units of the pen's width
        dashed.setDashOffset(0);
        painter.setPen(dashed);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(qt(v));
    }
}
