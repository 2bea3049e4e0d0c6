/*
 * A borderless 28 × 28 button that paints a symbol through SymbolIcons over an optional rounded
 * fill. setHighlighted keeps the checked state and the highlight flag together, and nextCheckState
 * is left empty so a click never flips the check: only a setHighlighted call changes it.
 * paintEvent draws in layers: the fill (highlight before pressed), then the focus ring, then the
 * symbol, dimmed while disabled.
 */
#include "app/editor/IconButton.h"

#include <QPainter>
#include <QPainterPath>

#include "app/services/SymbolIcons.h"

IconButton::IconButton(std::string_view symbolName, const QString& helpText, QWidget* parent)
    : QAbstractButton(parent), symbolName_(symbolName) {
    setFixedSize(28, 28);
    setFocusPolicy(Qt::TabFocus);
    setToolTip(helpText);
    setAccessibleName(helpText);
    setCursor(Qt::ArrowCursor);
}

void IconButton::setHighlighted(bool highlighted) {
    // A button that shows a state (the current tool) tells assistive tools as a checked button does.
    setCheckable(true);
    setChecked(highlighted);
    // setChecked runs before the early return, so the checked state is set on every call; only a
    // real change of the flag repaints.
    if (highlighted_ == highlighted) return;
    highlighted_ = highlighted;
    update();
}

void IconButton::nextCheckState() {
    // The state follows the document (setHighlighted), not the click.
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = rect();
    QColor accent = palette().color(QPalette::Active, QPalette::Highlight);
    // The highlight wins over the press: a pressed highlighted button keeps the accent fill.
    if (highlighted_) {
        QColor fill = accent;
        fill.setAlphaF(0.3f);
        QPainterPath background;
        background.addRoundedRect(frame, 6, 6);
        painter.fillPath(background, fill);
    } else if (isDown()) {
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.12f);
        QPainterPath background;
        background.addRoundedRect(frame, 6, 6);
        painter.fillPath(background, fill);
    }
    if (hasFocus()) {
        painter.setPen(QPen(accent, 1.5));
        // Inset by half the 1.5 pen width so the whole stroke lies inside the widget rather than
        // being clipped at its edges.
        painter.drawRoundedRect(frame.adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
    }
    painter.setOpacity(isEnabled() ? 1.0 : 0.4);
    // A 16 × 16 symbol at 6, 6 leaves 6 pixels on each side of the 28-pixel frame (6 + 16 + 6); it
    // is painted at the opacity set above.
    SymbolIcons::paint(painter, QRectF(6, 6, 16, 16), symbolName_,
                       palette().color(QPalette::Active, QPalette::WindowText));
}
