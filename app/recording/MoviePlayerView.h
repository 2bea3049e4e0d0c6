#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QMediaPlayer;
class QSlider;
class QStackedLayout;
class QToolButton;
class QVideoSink;
class QVideoWidget;

// A movie player for one file: the picture, and under it play/pause, a seek
// bar that follows playback and seeks while dragged, the elapsed and total
// time and a full-screen toggle. The movie is loaded but never starts by
// itself and plays once. A file that cannot be played shows a sentence in
// place of the picture. Main thread only.
class MoviePlayerView : public QWidget {
    Q_OBJECT
public:
    explicit MoviePlayerView(const QString& moviePath, QWidget* parent = nullptr);
    ~MoviePlayerView() override;

    void togglePlayback();
    // Pauses and lets go of the movie and the video output; the view shows nothing after.
    void release();

    QMediaPlayer* player() const { return player_; }
    QVideoWidget* videoWidget() const { return video_; }
    // The sentence shown instead of the picture, empty while the movie plays.
    QString problem() const;

    // "m:ss", or "h:mm:ss" from one hour on.
    static QString formatTime(qint64 milliseconds);

signals:
    void fullScreenToggled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showFirstFrame();
    void showProblem(const QString& text);
    void updateTime();
    void updatePlayButton();

    QMediaPlayer* player_ = nullptr;
    QVideoSink* frames_ = nullptr; // what the player draws into; the picture is handed on to video_
    QVideoWidget* video_ = nullptr;
    QStackedLayout* picture_ = nullptr;
    QLabel* problem_ = nullptr;
    QToolButton* play_ = nullptr;
    QSlider* seek_ = nullptr;
    QLabel* time_ = nullptr;
    QToolButton* fullScreen_ = nullptr;
};
