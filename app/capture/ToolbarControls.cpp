/*
 * Draws the capture toolbar's own controls with QPainter, using colours read from the palette
 * through ToolbarLook: symbol buttons, a divider, a segmented delay picker and the red start
 * button. Each control paints itself from a few flags (selected, hovered, pressed, checked,
 * enabled), so any setter that changes one of them calls update(). Symbols come from SymbolIcons
 * as pixmaps at the widget's device pixel ratio and are centred or placed at fixed point offsets.
 * Every clickable control refuses focus so that keys keep reaching the overlay.
 */
#include "app/capture/ToolbarControls.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPalette>

#include "app/services/SymbolIcons.h"
#include "app/services/SystemColors.h"

namespace ToolbarLook {

QColor red() { return SystemColors::red(); }
// Read from the application palette at each call, so a palette change shows at the next paint.
QColor accent() { return QApplication::palette().color(QPalette::Active, QPalette::Highlight); }
QColor primary() { return QApplication::palette().color(QPalette::Active, QPalette::WindowText); }

// The primary text colour at 60% opacity.
QColor secondary() {
    QColor color = primary();
    color.setAlphaF(0.6f);
    return color;
}

// Starts from the application font so the family follows it; only pixel size and weight are
// forced.
QFont systemFont(int pixelSize, int weight) {
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

QFont captionFont() { return systemFont(11, QFont::Normal); }

} // namespace ToolbarLook

namespace {

QColor withAlpha(QColor color, float alpha) {
    color.setAlphaF(alpha);
    return color;
}

// Clicking a control must not move keyboard focus off the overlay, which needs it for Return and
// Escape.
void takeNoFocus(QWidget* widget) { widget->setFocusPolicy(Qt::NoFocus); }

} // namespace

// ---- ToolbarButton

ToolbarButton::ToolbarButton(std::string symbolName, const QString& help, QWidget* parent)
    : QAbstractButton(parent), symbolName_(std::move(symbolName)) {
    takeNoFocus(this);
    setToolTip(help);
    setAccessibleName(help);
    setCursor(Qt::ArrowCursor);
    // Starts at the default 34 x 28; setMetrics can change it later.
    setFixedSize(buttonSize_);
}

void ToolbarButton::setSelected(bool selected) {
    // Skips the repaint when the state does not change.
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

void ToolbarButton::setTint(const QColor& tint) {
    tint_ = tint;
    update();
}

void ToolbarButton::setMetrics(int symbolSize, QSize buttonSize) {
    symbolSize_ = symbolSize;
    buttonSize_ = buttonSize;
    // setFixedSize pins the widget to the new size; updateGeometry lets a surrounding layout read
    // the new sizeHint.
    setFixedSize(buttonSize_);
    updateGeometry();
    update();
}

void ToolbarButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect());
    // A background is drawn only when something marks the button. Selected wins with accent at
    // 35%; otherwise hover gives primary at 8%, and pressing deepens that to 16%.
    if (selected_ || hovered_ || isDown()) {
        QColor fill = selected_ ? withAlpha(ToolbarLook::accent(), 0.35f) : withAlpha(ToolbarLook::primary(), 0.08f);
        if (isDown() && !selected_) fill = withAlpha(ToolbarLook::primary(), 0.16f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(area, 6, 6);
    }
    // An invalid tint (a default QColor) falls back to the palette's text colour.
    const QColor color = tint_.isValid() ? tint_ : ToolbarLook::primary();
    const QPixmap symbol = SymbolIcons::pixmap(symbolName_, symbolSize_, color, devicePixelRatioF());
    // Centres the symbol: a 34 x 28 button with an 18-point symbol puts its top-left at (8, 5).
    const QPointF origin = area.center() - QPointF(symbolSize_ / 2.0, symbolSize_ / 2.0);
    painter.drawPixmap(origin, symbol);
}

void ToolbarButton::enterEvent(QEnterEvent* event) {
    // hovered_ feeds the fill in paintEvent; the base call keeps QAbstractButton's own handling.
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ToolbarButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---- ToolbarSeparator

ToolbarSeparator::ToolbarSeparator(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ToolbarSeparator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A 1-wide line at x 4 in a 9-wide widget leaves 4 on each side; clicks pass through to what
    // lies beneath.
    painter.fillRect(QRectF(4, 0, 1, 22), withAlpha(ToolbarLook::primary(), 0.2f));
}

// ---- DelayPicker

namespace {

class DelaySegment : public QAbstractButton {
public:
    // Checkable and auto-exclusive, so checking one segment unchecks its siblings under the same
    // parent.
    DelaySegment(CaptureDelay delay, QWidget* parent) : QAbstractButton(parent) {
        takeNoFocus(this);
        const QString label = QString::fromStdString(delay.shortTitle());
        setText(label);
        setAccessibleName(label);
        setAccessibleDescription(QString::fromStdString(delay.title()));
        setCheckable(true);
        setAutoExclusive(true);
        setCursor(Qt::ArrowCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inset by 1.5 so the 1-wide outline falls inside the widget instead of being clipped at
        // its edge.
        const QRectF area = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        if (isChecked()) {
            painter.setPen(QPen(withAlpha(ToolbarLook::primary(), 0.15f), 1));
            painter.setBrush(palette().color(QPalette::Active, QPalette::Base));
            painter.drawRoundedRect(area, 4, 4);
        } else if (isDown()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withAlpha(ToolbarLook::primary(), 0.1f));
            painter.drawRoundedRect(area, 4, 4);
        }
        painter.setPen(ToolbarLook::primary());
        // The checked segment reads as chosen through its base-coloured fill and a demibold label.
        painter.setFont(ToolbarLook::systemFont(11, isChecked() ? QFont::DemiBold : QFont::Normal));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

} // namespace

DelayPicker::DelayPicker(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Delay"));
    // Fixed at 150 x 22; the expanding segments fill what the 1-point margins leave.
    setFixedSize(sizeHint());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    for (const CaptureDelay delay : CaptureDelay::allCases()) {
        auto* segment = new DelaySegment(delay, this);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        layout->addWidget(segment);
        segments_.emplace_back(delay, segment);
        // A click only reports the delay; delay_ changes only when the owner calls setDelay, even
        // though the clicked segment already shows as checked.
        connect(segment, &QAbstractButton::clicked, this, [this, delay] { emit chosen(delay); });
    }
    // Checks the segment for the initial delay, none.
    setDelay(delay_);
}

void DelayPicker::setDelay(CaptureDelay delay) {
    delay_ = delay;
    // Checks the segment whose delay matches; its auto-exclusive siblings lose their check.
    for (const auto& [value, segment] : segments_) segment->setChecked(value == delay);
}

QAbstractButton* DelayPicker::segment(CaptureDelay delay) const {
    for (const auto& [value, segment] : segments_) {
        if (value == delay) return segment;
    }
    // nullptr for a delay that has no segment.
    return nullptr;
}

void DelayPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The picker draws only the track behind its segments; the 1-point layout margin keeps them
    // just inside its rounded edge.
    painter.setBrush(withAlpha(ToolbarLook::primary(), 0.1f));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
}

// ---- StartRecordingButton

namespace {

// Start button metrics in points: symbol size, gap before the text, and padding at each end.
constexpr int startSymbolSize = 13;
constexpr int startSymbolGap = 5;
constexpr int startPadding = 10;

QFont startFont() { return ToolbarLook::systemFont(12, QFont::DemiBold); }

} // namespace

StartRecordingButton::StartRecordingButton(QWidget* parent) : QAbstractButton(parent) {
    takeNoFocus(this);
    setText(QStringLiteral("Start Recording"));
    const QString help = QStringLiteral("Start recording the selected area (Return)");
    setToolTip(help);
    setAccessibleName(help);
    setCursor(Qt::ArrowCursor);
    setFixedSize(sizeHint());
}

QSize StartRecordingButton::sizeHint() const {
    // Measured with the same font that paintEvent draws with, so the fixed size fits the label.
    const int textWidth = QFontMetrics(startFont()).horizontalAdvance(text());
    // For example, text 96 wide gives 10 + 13 + 5 + 96 + 10 = 134 wide; the height is always 28.
    return {startPadding + startSymbolSize + startSymbolGap + textWidth + startPadding, 28};
}

void StartRecordingButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = ToolbarLook::red();
    // Enabled: full red, or 85% while pressed; disabled: 40%.
    fill.setAlphaF(isEnabled() ? (isDown() ? 0.85f : 1.0f) : 0.4f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);

    const QPixmap symbol = SymbolIcons::pixmap("record.circle.fill", startSymbolSize, Qt::white, devicePixelRatioF());
    // The symbol is centred vertically: on the 28-high button its top sits at 7.5.
    painter.drawPixmap(QPointF(startPadding, (height() - startSymbolSize) / 2.0), symbol);
    painter.setPen(Qt::white);
    painter.setFont(startFont());
    // The text starts after padding, symbol and gap, at x 28, and is centred vertically.
    painter.drawText(QRect(startPadding + startSymbolSize + startSymbolGap, 0, width(), height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
}

void StartRecordingButton::changeEvent(QEvent* event) {
    // The fill depends on isEnabled, so a change in enabled state triggers a repaint.
    if (event->type() == QEvent::EnabledChange) update();
    QAbstractButton::changeEvent(event);
}
