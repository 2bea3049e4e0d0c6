/*
 * Builds the stop pill's content: a red dot, an elapsed-time label and a red capsule Stop button,
 * laid out in a row inside a transparent margin and painted as one capsule with an optional faint
 * shadow. A single-shot timer is re-armed by tick() to fire at each whole second counted from
 * start_, so the text changes exactly when the elapsed seconds do. A click on Stop hands the
 * callback to a later turn of the event loop. Left-button presses that reach the view drag the
 * whole top-level window by keeping the offset between the cursor and the window's position.
 */
#include "app/recording/RecordingPillView.h"

#include <algorithm>
#include <utility>

#include <QAbstractButton>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "app/services/SymbolIcons.h"
#include "core/ElapsedTime.h"

namespace {

// Shared by the dot and the Stop capsule; a pressed button paints it with darker(120).
const QColor stopRed(255, 59, 48);

QFont semibold(const QFont& base, int pixelSize) {
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::DemiBold);
    return font;
}

// A radius of half the height rounds both short ends fully: the 26-pixel Stop button gets 13-pixel
// radii. The same path paints the pill, paints the button and decides where the button takes
// clicks.
QPainterPath capsulePath(const QRectF& bounds) {
    QPainterPath path;
    const double radius = bounds.height() / 2;
    path.addRoundedRect(bounds, radius, radius);
    return path;
}

// A filled red circle.
class RecordingDot : public QWidget {
public:
    explicit RecordingDot(QWidget* parent) : QWidget(parent) { setFixedSize(10, 10); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(stopRed);
        painter.drawEllipse(QRectF(rect()));
    }
};

// Text whose digits all take the width of the widest one, so the pill keeps its size and the
// numbers stay put while the seconds count.
class ClockLabel : public QLabel {
public:
    explicit ClockLabel(QWidget* parent) : QLabel(parent) {}

    // The width comes from textWidth, so "1:05" and "1:11" ask for the same size; the hint grows
    // only when a character is added, as from 9:59 to 10:00.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {textWidth(metrics), metrics.height()};
    }
    // Equal to the hint, so the layout never squeezes the digits below their cells.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::WindowText));
        const QFontMetrics metrics(font());
        double x = (width() - textWidth(metrics)) / 2.0;
        // Centres the font's full height vertically and places the baseline at its ascent within
        // that.
        const int baseline = (height() - metrics.height()) / 2 + metrics.ascent();
        const int cell = digitWidth(metrics);
        for (const QChar c : text()) {
            // Each digit takes a cell as wide as the widest digit and its glyph is centred in it:
            // with an 8-pixel cell and a 5-pixel '1', the '1' is drawn 1.5 pixels into its cell.
            // Other characters, such as the colon, keep their own advance.
            const int advance = c.isDigit() ? cell : metrics.horizontalAdvance(c);
            const int glyph = metrics.horizontalAdvance(c);
            painter.drawText(QPointF(x + (advance - glyph) / 2.0, baseline), QString(c));
            x += advance;
        }
    }

private:
    // Scans '0' to '9' on every call; textWidth calls it once per digit.
    static int digitWidth(const QFontMetrics& metrics) {
        int widest = 0;
        for (char digit = '0'; digit <= '9'; ++digit)
            widest = std::max(widest, metrics.horizontalAdvance(QChar::fromLatin1(digit)));
        return widest;
    }
    int textWidth(const QFontMetrics& metrics) const {
        int width = 0;
        for (const QChar c : text()) width += c.isDigit() ? digitWidth(metrics) : metrics.horizontalAdvance(c);
        return width;
    }
};

// "Stop" with a stop symbol in white on a red capsule, which is also where it takes clicks.
class StopButton : public QAbstractButton {
public:
    explicit StopButton(QWidget* parent) : QAbstractButton(parent) {
        setText(QStringLiteral("Stop"));
        setFont(semibold(font(), 12));
        setCursor(Qt::ArrowCursor);
    }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // For a 30-pixel "Stop": 10 + 10 + 5 + 30 + 10 = 65 wide, always 26 high.
        return {padding + iconSide + iconGap + metrics.horizontalAdvance(text()) + padding, height};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Presses in the corners outside the rounded ends are not taken as clicks.
    bool hitButton(const QPoint& pos) const override { return capsulePath(QRectF(rect())).contains(QPointF(pos)); }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(capsulePath(QRectF(rect())), isDown() ? stopRed.darker(120) : stopRed);
        // Here `height` is the class constant 26, which hides QWidget::height(): the icon sits at
        // the left padding, at y = (26 - 10) / 2 = 8.
        const QRectF icon(padding, (height - iconSide) / 2.0, iconSide, iconSide);
        SymbolIcons::paint(painter, icon, "stop.fill", Qt::white);
        painter.setPen(Qt::white);
        painter.setFont(font());
        // The text fills the width left after the icon and gap, left-aligned and vertically
        // centred.
        painter.drawText(QRectF(icon.right() + iconGap, 0, width() - icon.right() - iconGap, height),
                         Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    static constexpr int padding = 10;
    static constexpr int height = 26;
    static constexpr int iconSide = 10;
    static constexpr int iconGap = 5;
};

} // namespace

RecordingPillView::RecordingPillView(QDateTime start, const QString& shortcutName, std::function<void()> onStop,
                                     QWidget* parent)
    : QWidget(parent), start_(std::move(start)), now_([] { return QDateTime::currentDateTimeUtc(); }) {
    auto* layout = new QHBoxLayout(this);
    // The transparent margin, then the padding inside the capsule: 14 leading, 6 elsewhere.
    layout->setContentsMargins(margin + 14, margin + 6, margin + 6, margin + 6);
    layout->setSpacing(10);
    // The widget takes its layout's size hint, so the window follows the content as the clock text
    // widens.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* dot = new RecordingDot(this);
    layout->addWidget(dot, 0, Qt::AlignVCenter);

    elapsed_ = new ClockLabel(this);
    elapsed_->setFont(semibold(font(), 13));
    elapsed_->setAccessibleName(QStringLiteral("Recording time"));
    layout->addWidget(elapsed_, 0, Qt::AlignVCenter);

    stop_ = new StopButton(this);
    // Names the shortcut that stops too, when there is one.
    const QString help = shortcutName.isEmpty()
                             ? QStringLiteral("Stop recording")
                             : QStringLiteral("Stop recording (") + shortcutName + QStringLiteral(")");
    stop_->setToolTip(help);
    stop_->setAccessibleName(QStringLiteral("Stop recording"));
    stop_->setAccessibleDescription(help);
    layout->addWidget(stop_, 0, Qt::AlignVCenter);
    // Queued: the stop usually hides and deletes the window this button is in.
    connect(stop_, &QAbstractButton::clicked, this, [this, stop = std::move(onStop)] {
        QMetaObject::invokeMethod(
            this,
            [stop] {
                // An empty onStop is tolerated: the click then does nothing.
                if (stop) stop();
            },
            Qt::QueuedConnection);
    });

    setAccessibleName(QStringLiteral("Recording controls"));

    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    // Precise, so each timeout lands close to the whole second that tick() aimed at.
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &RecordingPillView::tick);
    // Shows the first value at once and arms the timer for the next second.
    tick();
}

void RecordingPillView::setClock(std::function<QDateTime()> now) {
    now_ = std::move(now);
    // The timer is restarted by tick(), so the old schedule is dropped and the new clock's seconds
    // are followed.
    tick();
}

void RecordingPillView::setTranslucent(bool translucent) {
    translucent_ = translucent;
    update();
}

// With the margin of 4, a 120×42 view gives a 112×34 capsule at (4, 4).
QRectF RecordingPillView::capsule() const { return QRectF(rect()).adjusted(margin, margin, -margin, -margin); }

void RecordingPillView::tick() {
    // Negative while the start still lies ahead.
    const qint64 elapsedMs = start_.msecsTo(now_());
    elapsed_->setText(QString::fromStdString(elapsedClock(double(elapsedMs) / 1000.0)));
    // Makes the layout ask ClockLabel for its size again when the text length changes.
    elapsed_->updateGeometry();
    // Until the next whole second counted from the start (also while the start lies ahead).
    const qint64 intoSecond = ((elapsedMs % 1000) + 1000) % 1000;
    timer_->start(int(1000 - intoSecond));
}

void RecordingPillView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = capsule();
    if (translucent_) {
        // A faint shadow in the margin, a little below, where a compositor blends it.
        painter.setPen(Qt::NoPen);
        // Two layers, grown by 2 pixels at alpha 0.05 and by 1 pixel at alpha 0.08, both shifted 1
        // pixel down; where they overlap the shadow is darker close to the edge. Both fit within
        // the 4-pixel margin.
        for (const auto& [grow, alpha] : {std::pair{2.0, 0.05f}, std::pair{1.0, 0.08f}})
            painter.fillPath(capsulePath(bounds.adjusted(-grow, -grow + 1, grow, grow + 1)),
                             QColor::fromRgbF(0, 0, 0, alpha));
    }
    QColor fill = palette().color(QPalette::Window);
    // Opaque when nothing composites the window, since the faint edge could not be blended.
    if (translucent_) fill.setAlphaF(0.88f);
    painter.fillPath(capsulePath(bounds), fill);
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.15f);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(Qt::NoBrush);
    // Inset by half a pixel, so the 1-pixel stroke stays inside the filled capsule.
    painter.drawPath(capsulePath(bounds.adjusted(0.5, 0.5, -0.5, -0.5)));
}

void RecordingPillView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    dragging_ = true;
    // The offset from the window's top-left corner to the cursor, both in global coordinates, so
    // the drag keeps the grab point under the cursor.
    dragOffset_ = event->globalPosition().toPoint() - window()->pos();
    event->accept();
}

void RecordingPillView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return QWidget::mouseMoveEvent(event);
    // Moves the top-level window, not this view inside it.
    window()->move(event->globalPosition().toPoint() - dragOffset_);
    event->accept();
}

void RecordingPillView::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left release ends the drag, matching the button that started it.
    if (event->button() == Qt::LeftButton) dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}
