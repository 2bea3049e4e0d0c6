/*
 * Builds the capture toolbar's widgets once and then shows whatever ToolbarModel it is given. The
 * constructor puts the screenshot-mode buttons and the recording controls in one shared row,
 * followed by Cancel, with a centred instruction line below. Every click is forwarded to the
 * current model through the model_ pointer. setModel connects the model's change signals to
 * refresh. refresh decides which half of the row is visible and copies the model's mode, target,
 * delay, start availability and instruction into the controls. paintEvent draws the rounded,
 * optionally translucent bar inside a transparent margin.
 */
#include "app/capture/CaptureToolbarView.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/services/AppSettings.h"
#include "app/services/SymbolIcons.h"

namespace {

// QLabel draws its text in the palette's WindowText colour, so setting that role is what turns the
// caption secondary.
QLabel* captionLabel(const QString& caption, QWidget* parent) {
    auto* label = new QLabel(caption, parent);
    label->setFont(ToolbarLook::captionFont());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ToolbarLook::secondary());
    label->setPalette(palette);
    return label;
}

} // namespace

CaptureToolbarView::CaptureToolbarView(ToolbarModel& model, QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Capture toolbar"));
    // Inner padding of the bar: 10 left and right, 8 top and bottom.
    auto* column = new QVBoxLayout(this);
    // SetFixedSize pins the widget to its layout's size hint, so when refresh hides one row's
    // controls the toolbar shrinks, and it grows again when they are shown.
    column->setSizeConstraint(QLayout::SetFixedSize);
    // The margin is added on every side so the children sit inside the transparent band that
    // paintEvent leaves around the drawn bar.
    column->setContentsMargins(margin + 10, margin + 8, margin + 10, margin + 8);
    column->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    column->addLayout(row);

    // The screenshot row: one button per mode.
    for (const CaptureMode mode : CaptureMode::allCases()) {
        auto* button = new ToolbarButton(std::string(mode.symbolName()), QString::fromUtf8(mode.title()), this);
        if (mode == CaptureMode::record) button->setTint(ToolbarLook::red());
        // This check runs once, against the model passed to the constructor.
        if (mode == CaptureMode::window && !model.windowModeUnavailable().isEmpty()) {
            // Unavailable, and saying why: never a button that does nothing.
            button->setEnabled(false);
            button->setToolTip(model.windowModeUnavailable());
            button->setAccessibleDescription(model.windowModeUnavailable());
        }
        // The lambda reads model_ rather than the constructor's model, so clicks reach whichever
        // model setModel installed last. model_ is a QPointer, so the null test also covers a
        // model that has been destroyed.
        connect(button, &QAbstractButton::clicked, this, [this, mode] {
            if (model_) model_->selectMode(mode);
        });
        row->addWidget(button);
        // modeButtons_ serves refresh's selection marks and modeButton lookups. screenshotRow_ is
        // the set that refresh hides while recording.
        modeButtons_.emplace_back(mode, button);
        screenshotRow_.push_back(button);
    }

    // The recording row.
    back_ = new ToolbarButton("camera.viewfinder", QStringLiteral("Back to screenshots"), this);
    // Nothing happens when the model has no lastStillMode set.
    connect(back_, &QAbstractButton::clicked, this, [this] {
        // The last screenshot mode the user chose, read now.
        if (model_ && model_->lastStillMode) model_->selectMode(model_->lastStillMode());
    });
    row->addWidget(back_);
    recordingRow_.push_back(back_);
    auto* separator = new ToolbarSeparator(this);
    row->addWidget(separator);
    recordingRow_.push_back(separator);

    auto* indicator = new QLabel(this);
    // Not on a screen yet: drawn for the sharpest one, so it is crisp wherever the bar shows.
    indicator->setPixmap(SymbolIcons::pixmap("record.circle", 16, ToolbarLook::red(), qGuiApp->devicePixelRatio()));
    indicator->setToolTip(QStringLiteral("Screen recording"));
    indicator->setAccessibleName(QStringLiteral("Screen recording"));
    indicator->setContentsMargins(2, 0, 2, 0);
    row->addWidget(indicator);
    recordingRow_.push_back(indicator);

    // Target buttons join recordingRow_, so they appear only in record mode; refresh marks the one
    // equal to the model's target.
    for (const RecordTarget target : RecordTarget::allCases()) {
        auto* button = new ToolbarButton(std::string(target.symbolName()), QString::fromUtf8(target.title()), this);
        connect(button, &QAbstractButton::clicked, this, [this, target] {
            if (model_) model_->selectRecordTarget(target);
        });
        row->addWidget(button);
        targetButtons_.emplace_back(target, button);
        recordingRow_.push_back(button);
    }
    separator = new ToolbarSeparator(this);
    row->addWidget(separator);
    recordingRow_.push_back(separator);

    auto* delayGroup = new QWidget(this);
    auto* delayLayout = new QHBoxLayout(delayGroup);
    delayLayout->setContentsMargins(0, 0, 0, 0);
    delayLayout->setSpacing(4);
    QLabel* delayLabel = captionLabel(QStringLiteral("Start delay"), delayGroup);
    const QString delayHelp = QStringLiteral("Wait before recording starts, after you choose what to record");
    delayLabel->setToolTip(delayHelp);
    delayLabel->setAccessibleName(QStringLiteral("Start delay"));
    delayLabel->setAccessibleDescription(delayHelp);
    delayLayout->addWidget(delayLabel);
    delayPicker_ = new DelayPicker(delayGroup);
    delayLayout->addWidget(delayPicker_);
    // The chosen delay goes to the model, and refresh writes the model's delay back into the
    // picker through setDelay.
    connect(delayPicker_, &DelayPicker::chosen, this, [this](CaptureDelay delay) {
        if (model_) model_->chooseDelay(delay);
    });
    row->addWidget(delayGroup);
    recordingRow_.push_back(delayGroup);

    // startSeparator_ and start_ are in neither row list because refresh shows them only for an
    // area recording, not for every recording.
    startSeparator_ = new ToolbarSeparator(this);
    row->addWidget(startSeparator_);
    start_ = new StartRecordingButton(this);
    connect(start_, &QAbstractButton::clicked, this, [this] {
        if (model_) model_->startRecording();
    });
    row->addWidget(start_);

    // Always: a separator and Cancel.
    row->addWidget(new ToolbarSeparator(this));
    cancel_ = new ToolbarButton("xmark", QStringLiteral("Cancel (Esc)"), this);
    cancel_->setMetrics(13, QSize(28, 28));
    connect(cancel_, &QAbstractButton::clicked, this, [this] {
        if (model_) model_->cancel();
    });
    row->addWidget(cancel_);

    // Starts empty; refresh fills it with the model's instruction.
    instruction_ = captionLabel(QString(), this);
    instruction_->setAlignment(Qt::AlignCenter);
    column->addWidget(instruction_, 0, Qt::AlignHCenter);

    // Called last because refresh dereferences startSeparator_, start_, delayPicker_ and
    // instruction_, which must exist by then.
    setModel(model);
}

void CaptureToolbarView::setModel(ToolbarModel& model) {
    // Drops every connection from the old model to this view. Without this, the old model's
    // changes would keep calling refresh, and passing the same model twice would connect each
    // signal twice.
    if (model_) disconnect(model_, nullptr, this, nullptr);
    model_ = &model;
    connect(&model, &ToolbarModel::modeChanged, this, &CaptureToolbarView::refresh);
    connect(&model, &ToolbarModel::recordTargetChanged, this, &CaptureToolbarView::refresh);
    connect(&model, &ToolbarModel::delayChanged, this, &CaptureToolbarView::refresh);
    connect(&model, &ToolbarModel::canStartRecordingChanged, this, &CaptureToolbarView::refresh);
    refresh();
}

void CaptureToolbarView::setTranslucent(bool translucent) {
    translucent_ = translucent;
    // Only schedules a repaint; paintEvent reads translucent_ when it runs.
    update();
}

// Linear search over a handful of pairs; returns nullptr for a mode that has no button.
ToolbarButton* CaptureToolbarView::modeButton(CaptureMode mode) const {
    for (const auto& [value, button] : modeButtons_) {
        if (value == mode) return button;
    }
    return nullptr;
}

ToolbarButton* CaptureToolbarView::recordTargetButton(RecordTarget target) const {
    for (const auto& [value, button] : targetButtons_) {
        if (value == target) return button;
    }
    return nullptr;
}

void CaptureToolbarView::refresh() {
    if (!model_) return;
    const bool recording = model_->mode() == CaptureMode::record;
    // The two rows are exclusive: exactly one of them is visible for any mode.
    for (QWidget* widget : screenshotRow_) widget->setVisible(!recording);
    for (QWidget* widget : recordingRow_) widget->setVisible(recording);
    for (const auto& [mode, button] : modeButtons_) button->setSelected(mode == model_->mode());
    for (const auto& [target, button] : targetButtons_) button->setSelected(target == model_->recordTarget());
    const bool area = recording && model_->recordTarget() == RecordTarget::area;
    startSeparator_->setVisible(area);
    start_->setVisible(area);
    // The enabled state follows the model even while the button is hidden, so it is already right
    // when an area recording shows it.
    start_->setEnabled(model_->canStartRecording());
    delayPicker_->setDelay(model_->delay());
    instruction_->setText(model_->instruction());
}

void CaptureToolbarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar = QRectF(rect()).adjusted(margin, margin, -margin, -margin);
    QColor fill = palette().color(QPalette::Active, QPalette::Window);
    // Only the bar's fill is made translucent; the border below has its own alpha.
    if (translucent_) fill.setAlphaF(0.9f);
    // Source mode replaces pixels instead of blending, so the whole widget, margin included,
    // starts fully transparent. SourceOver is then restored for the bar.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(bar, cornerRadius, cornerRadius);
    // A 1-point border just inside the edge.
    QColor border = ToolbarLook::primary();
    border.setAlphaF(0.15f);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    // A 1-wide pen is centred on its path, so insetting the rectangle and the radius by half a
    // point keeps the whole stroke inside the filled shape.
    painter.drawRoundedRect(bar.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
}
