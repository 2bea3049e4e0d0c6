/*
 * Builds the action row under a finished recording: copy the movie, show it (or the exported GIF)
 * in its folder, export a GIF, and close. The export runs the injected job on a global pool thread
 * with a shared cancel flag. Progress and the result return as queued calls on the main thread,
 * each checked through a QPointer. While exportProgress_ holds a value an export is under way and
 * the export button is disabled. Every change to the message or the progress emits stateChanged.
 */
#include "app/recording/RecordingActionsView.h"

#include <cmath>
#include <exception>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include "app/recording/FolderReveal.h"
#include "app/services/AppSettings.h"
#include "app/services/OutputManager.h"
#include "app/services/SymbolIcons.h"
#include "platform/SystemLog.h"

namespace {

// With autoDefault off, Enter in a dialog does not press these buttons.
QPushButton* actionButton(const QString& label, const char* symbol, QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    if (symbol) button->setIcon(SymbolIcons::icon(symbol));
    button->setAccessibleName(label);
    button->setAutoDefault(false);
    return button;
}

// Progress fractions become integer steps: 0.4567 shows as 457 of 1000.
constexpr int progressSteps = 1000;

} // namespace

RecordingActionsView::RecordingActionsView(const QString& moviePath, AppSettings& settings, GifExportJob exportGif,
                                           std::function<void()> close, QWidget* parent)
    : QWidget(parent), moviePath_(moviePath), settings_(settings), exportJob_(std::move(exportGif)),
      close_(std::move(close)) {
    setAccessibleName(tr("Recording actions"));
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);

    copy_ = actionButton(tr("Copy"), "doc.on.doc", this);
    showInFolder_ = actionButton(tr("Show in Folder"), "folder", this);
    export_ = actionButton(tr("Export as GIF"), "photo.on.rectangle.angled", this);
    progressBar_ = new QProgressBar(this);
    progressBar_->setAccessibleName(tr("GIF export progress"));
    progressBar_->setRange(0, progressSteps);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedWidth(120);
    progressBar_->hide();
    messageLabel_ = new QLabel(this);
    messageLabel_->setAccessibleName(tr("Message"));
    messageLabel_->setWordWrap(true);
    QFont caption = messageLabel_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    messageLabel_->setFont(caption);
    messageLabel_->setForegroundRole(QPalette::PlaceholderText);
    // Caps the message at two lines of the smaller font, plus two pixels.
    messageLabel_->setMaximumHeight(QFontMetrics(caption).lineSpacing() * 2 + 2);
    messageLabel_->hide();
    closeButton_ = actionButton(tr("Close"), nullptr, this);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(12, 12, 12, 12);
    row->addWidget(copy_);
    row->addWidget(showInFolder_);
    row->addWidget(export_);
    row->addWidget(progressBar_);
    row->addWidget(messageLabel_, 1);
    row->addStretch();
    row->addWidget(closeButton_);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(divider);
    stack->addLayout(row);

    connect(copy_, &QPushButton::clicked, this, &RecordingActionsView::copy);
    connect(showInFolder_, &QPushButton::clicked, this, &RecordingActionsView::showInFolder);
    connect(export_, &QPushButton::clicked, this, &RecordingActionsView::exportGif);
    connect(closeButton_, &QPushButton::clicked, this, [this] {
        if (close_) close_();
    });
    // Quitting does not wait for a long export to run to its end.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (cancel_) cancel_->store(true);
    });
}

RecordingActionsView::~RecordingActionsView() {
    // The worker sees this, stops and removes what it had begun; its results find no view.
    if (cancel_) cancel_->store(true);
}

// Uses the same folder and base name with .gif: /a/clip.v2.mp4 gives /a/clip.v2.gif, because
// completeBaseName drops only the last suffix.
QString RecordingActionsView::gifPathFor(const QString& moviePath) {
    const QFileInfo movie(moviePath);
    return movie.dir().filePath(movie.completeBaseName() + u".gif"_qs);
}

void RecordingActionsView::copy() {
    OutputManager::copyFileToClipboard(moviePath_);
    setMessage(tr("Recording copied to the clipboard."));
}

// Shows the GIF once one was exported, otherwise the movie.
void RecordingActionsView::showInFolder() { FolderReveal::showInFolder(gifPath_.value_or(moviePath_)); }

void RecordingActionsView::exportGif() {
    if (exportProgress_ || !exportJob_) return; // one export at a time
    const QString target = gifPathFor(moviePath_);
    setProgress(0.0);
    setMessage(std::nullopt);
    // A fresh flag for each export. The worker keeps its own shared pointer to it, so resetting
    // cancel_ later does not free it while the worker runs.
    cancel_ = std::make_shared<std::atomic<bool>>(false);

    // Runs on a pool thread; everything it reports is posted to the main thread,
    // where the guard tells whether this view still exists.
    QPointer<RecordingActionsView> guard(this);
    // The job and both paths are captured by value, so the worker reads nothing from the view.
    QThreadPool::globalInstance()->start([guard, job = exportJob_, cancel = cancel_, movie = moviePath_, target] {
        const auto progress = [guard](double value) {
            QMetaObject::invokeMethod(
                qApp,
                [guard, value] {
                    // Progress that arrives after exportFinished cleared exportProgress_ is
                    // ignored, so a late update cannot bring the bar back.
                    if (guard && guard->exportProgress_) guard->setProgress(value);
                },
                Qt::QueuedConnection);
        };
        std::optional<QString> error;
        try {
            error = job(movie, target, progress, *cancel);
        } catch (const std::exception& failure) {
            error = QString::fromUtf8(failure.what());
        }
        QMetaObject::invokeMethod(
            qApp,
            [guard, error, target] {
                if (guard) guard->exportFinished(error, target);
            },
            Qt::QueuedConnection);
    });
}

void RecordingActionsView::exportFinished(const std::optional<QString>& error, const QString& target) {
    // Drops the flag; later cancels from quitting or destruction no longer touch this run.
    cancel_.reset();
    if (error) {
        SystemLog::write("GIF export of " + moviePath_.toStdString() + " failed: " + error->toStdString());
        setMessage(tr("GIF export failed: ") + *error);
    } else {
        gifPath_ = target;
        const QString name = QFileInfo(target).fileName();
        if (settings_.autoCopy.value()) {
            OutputManager::copyFileToClipboard(target);
            setMessage(tr("Saved and copied ") + name);
        } else {
            setMessage(tr("Saved ") + name);
        }
    }
    // Clearing progress last hides the bar and enables the export button again.
    setProgress(std::nullopt);
}

void RecordingActionsView::setMessage(std::optional<QString> message) {
    message_ = std::move(message);
    messageLabel_->setText(message_.value_or(QString()));
    // An empty optional hides the label, whereas an empty string would show a blank one.
    messageLabel_->setVisible(message_.has_value());
    emit stateChanged();
}

void RecordingActionsView::setProgress(std::optional<double> progress) {
    exportProgress_ = progress;
    progressBar_->setVisible(progress.has_value());
    // With no progress, the bar is hidden and reset to 0.
    progressBar_->setValue(static_cast<int>(std::lround(progress.value_or(0.0) * progressSteps)));
    export_->setEnabled(!progress.has_value());
    emit stateChanged();
}
