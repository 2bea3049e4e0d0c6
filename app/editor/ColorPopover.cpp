/*
 * Builds a popup row of swatch buttons, one per palette colour, and keeps their outlines in step
 * with the drawing settings' current colour through the changed signal. Clicking a swatch sets
 * that colour and closes the popup. popUp places the popup under an anchor widget, and any hide
 * emits closed.
 */
#include "app/editor/ColorPopover.h"

#include <QHBoxLayout>
#include <QScreen>

#include "app/editor/ColorSwatchButton.h"
#include "app/editor/EditorDrawingSettings.h"

ColorPopover::ColorPopover(EditorDrawingSettings& drawing, QWidget* parent)
    : QWidget(parent, Qt::Popup), drawing_(drawing) {
    // The click that closes the popover must not reach the button beneath it
    // again (it would open the popover anew).
    setAttribute(Qt::WA_NoMouseReplay);
    setAccessibleName(QStringLiteral("Colour"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(6);
    for (PaletteColor color : PaletteColor::allCases()) {
        const QString name = QString::fromUtf8(color.displayName());
        auto* swatch = new ColorSwatchButton(22, 22, name, this);
        swatch->setColor(color.color());
        connect(swatch, &QAbstractButton::clicked, this, [this, color] {
            drawing_.setCurrentColor(color);
            close();
        });
        row->addWidget(swatch);
        swatches_.push_back(swatch);
    }
    connect(&drawing_, &EditorDrawingSettings::changed, this, &ColorPopover::refresh);
    refresh();
}

void ColorPopover::refresh() {
    const PaletteColor current = drawing_.currentColor();
    for (PaletteColor color : PaletteColor::allCases()) {
        const bool isCurrent = color == current;
        // Relies on each colour's value matching its position in allCases(), which is the order
        // the constructor appended the swatches in.
        ColorSwatchButton* swatch = swatches_[static_cast<std::size_t>(color)];
        swatch->setOutline(isCurrent ? 2 : 1, isCurrent ? 0.9 : 0.25);
        swatch->setAccessibleDescription(isCurrent ? QStringLiteral("Current colour") : QString());
    }
}

void ColorPopover::popUp(QWidget* anchor) {
    // Sizing comes first so that width() is the laid-out width used for centring.
    adjustSize();
    QPoint position = anchor->mapToGlobal(QPoint(anchor->width() / 2 - width() / 2, anchor->height()));
    if (const QScreen* screen = anchor->screen()) {
        const QRect available = screen->availableGeometry();
        // Clamps x so the right edge stays on the available screen area; the max keeps the upper
        // bound at or above the left edge, so a popover wider than the screen sits at the left.
        position.setX(
            std::clamp(position.x(), available.left(), std::max(available.left(), available.right() - width())));
    }
    move(position);
    show();
}

void ColorPopover::hideEvent(QHideEvent* event) {
    // Emitted on every hide, whether a swatch was chosen or the popup closed some other way.
    QWidget::hideEvent(event);
    emit closed();
}
