#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QWidget>

#include "app/recording/GifExportJob.h"

class AppSettings;
class QLabel;
class QProgressBar;
class QPushButton;

// The bar under a recording's player: Copy, Show in Folder, Export as GIF
// (with its progress bar while an export runs), the message line and Close.
// One export at a time; it runs on a worker thread and its progress and
// result come back to this view on the main thread (nothing arrives once the
// view is gone). Destroying the view cancels a running export. Main thread.
class RecordingActionsView : public QWidget {
    Q_OBJECT
public:
    RecordingActionsView(const QString& moviePath, AppSettings& settings, GifExportJob exportGif,
                         std::function<void()> close, QWidget* parent = nullptr);
    ~RecordingActionsView() override;

    void copy();
    void showInFolder();
    void exportGif();

    // The GIF next to the movie: same folder and base name, extension gif.
    static QString gifPathFor(const QString& moviePath);

    const std::optional<double>& exportProgress() const { return exportProgress_; }
    const std::optional<QString>& message() const { return message_; }
    const std::optional<QString>& gifPath() const { return gifPath_; }

signals:
    void stateChanged();

private:
    void setMessage(std::optional<QString> message);
    void setProgress(std::optional<double> progress);
    void exportFinished(const std::optional<QString>& error, const QString& target);

    QString moviePath_;
    AppSettings& settings_;
    GifExportJob exportJob_;
    std::function<void()> close_;
    std::optional<double> exportProgress_;
    std::optional<QString> message_;
    std::optional<QString> gifPath_;
    std::shared_ptr<std::atomic<bool>> cancel_; // of the running export

    QPushButton* copy_ = nullptr;
    QPushButton* showInFolder_ = nullptr;
    QPushButton* export_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    QLabel* messageLabel_ = nullptr;
    QPushButton* closeButton_ = nullptr;
};
