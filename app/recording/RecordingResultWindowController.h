#pragma once

#include <memory>
#include <vector>

#include <QObject>
#include <QString>

#include "app/recording/GifExportJob.h"

class AppSettings;
class MoviePlayerView;
class QWidget;
class RecordingActionsView;

// The window a finished recording opens in: the movie's player over the bar
// of actions (copy, show in the folder, export as GIF, close). One window per
// movie; every open controller is kept alive by the class-wide list until its
// window closes, which pauses and lets go of the player. Main thread only.
class RecordingResultWindowController : public QObject {
    Q_OBJECT
public:
    ~RecordingResultWindowController() override;

    // Opens the movie's window, centred, in front and focused; a movie that
    // already has a window raises that one instead. The only way to open one.
    static RecordingResultWindowController* show(const QString& moviePath, AppSettings& settings,
                                                 GifExportJob exportGif);
    // The controllers whose windows are open, in opening order.
    static std::vector<RecordingResultWindowController*> openControllers();

    const QString& moviePath() const { return moviePath_; }
    QWidget& window() const { return *window_; }
    MoviePlayerView& player() const { return *player_; }
    RecordingActionsView& actions() const { return *actions_; }

    void toggleFullScreen();

    static constexpr int width = 760;
    static constexpr int height = 520;
    static constexpr int minimumWidth = 560;
    static constexpr int minimumHeight = 360;

private:
    RecordingResultWindowController(const QString& moviePath, AppSettings& settings, GifExportJob exportGif);
    // Escape leaves full screen first, and closes the window after.
    void escape();
    void windowWillClose();

    QString moviePath_;
    std::unique_ptr<QWidget> window_;
    MoviePlayerView* player_ = nullptr;
    RecordingActionsView* actions_ = nullptr;
};
