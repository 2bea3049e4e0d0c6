/*
 * Builds a one-file movie player on QMediaPlayer. The player renders into a private QVideoSink,
 * and only its valid frames are passed on to the QVideoWidget's own sink. A stacked layout swaps
 * the picture for a message label when playback cannot happen. Player signals drive the control
 * row: the duration sets the slider range, the position moves the slider unless the user holds it,
 * and state changes swap the play icon. Slider moves seek the player. Once showProblem has set
 * text, togglePlayback does nothing and the controls stay disabled.
 */
#include "app/recording/MoviePlayerView.h"

#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QSlider>
#include <QStackedLayout>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include "app/services/SymbolIcons.h"

namespace {

// Makes a flat icon button whose accessible name also serves as its tooltip; the play and
// full-screen buttons both use it.
QToolButton* controlButton(const char* symbol, const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(SymbolIcons::icon(symbol));
    button->setIconSize(QSize(16, 16));
    button->setAutoRaise(true);
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setFocusPolicy(Qt::NoFocus); // Space plays and pauses wherever the focus is
    return button;
}

} // namespace

MoviePlayerView::MoviePlayerView(const QString& moviePath, QWidget* parent) : QWidget(parent) {
    setAccessibleName(tr("Movie player"));
    player_ = new QMediaPlayer(this);
    frames_ = new QVideoSink(this);
    video_ = new QVideoWidget(this);
    video_->setAccessibleName(tr("Movie"));
    // Lets eventFilter catch double-clicks on the picture and turn them into the full-screen
    // signal.
    video_->installEventFilter(this);
    problem_ = new QLabel(this);
    problem_->setAccessibleName(tr("Playback problem"));
    problem_->setAlignment(Qt::AlignCenter);
    problem_->setWordWrap(true);
    problem_->setMargin(24);

    // Index 0 is the video and index 1 the problem label; showProblem switches to the label.
    picture_ = new QStackedLayout;
    picture_->addWidget(video_);
    picture_->addWidget(problem_);

    play_ = controlButton("play.fill", tr("Play"), this);
    seek_ = new QSlider(Qt::Horizontal, this);
    seek_->setAccessibleName(tr("Position"));
    seek_->setFocusPolicy(Qt::NoFocus);
    // The range stays empty until durationChanged reports the movie's length, so the handle cannot
    // seek before the movie is loaded.
    seek_->setRange(0, 0);
    time_ = new QLabel(this);
    time_->setAccessibleName(tr("Elapsed and total time"));
    fullScreen_ = controlButton("arrow.up.left.and.arrow.down.right", tr("Full Screen"), this);

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(8, 4, 8, 4);
    controls->addWidget(play_);
    controls->addWidget(seek_, 1);
    controls->addWidget(time_);
    controls->addWidget(fullScreen_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(picture_, 1);
    layout->addLayout(controls);

    connect(play_, &QToolButton::clicked, this, &MoviePlayerView::togglePlayback);
    connect(fullScreen_, &QToolButton::clicked, this, &MoviePlayerView::fullScreenToggled);
    connect(player_, &QMediaPlayer::playbackStateChanged, this, &MoviePlayerView::updatePlayButton);
    connect(player_, &QMediaPlayer::durationChanged, this, [this](qint64 duration) {
        // The slider works in milliseconds, so its value is the player position narrowed to int.
        seek_->setRange(0, static_cast<int>(duration));
        updateTime();
    });
    connect(player_, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
        // While the user holds the handle, the slider keeps the hand's value, so playback updates
        // don't pull it back.
        if (!seek_->isSliderDown()) seek_->setValue(static_cast<int>(position));
        updateTime();
    });
    // Dragging seeks as it goes, so the picture follows the hand.
    connect(seek_, &QSlider::sliderMoved, player_, [this](int value) { player_->setPosition(value); });
    // Clicks on the track and keyboard steps arrive as actions, with sliderPosition already moved
    // to the new value. While dragging, sliderMoved does the seeking instead.
    connect(seek_, &QSlider::actionTriggered, this, [this](int) {
        if (!seek_->isSliderDown()) player_->setPosition(seek_->sliderPosition());
    });
    connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& text) {
        // The backend's text is added on a second line only when it gave one.
        showProblem(tr("This movie can't be played.") + (text.isEmpty() ? QString() : u"\n"_qs + text));
    });
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        // InvalidMedia, and a loaded file without video, both end in a problem message. A loaded
        // movie that is stopped is paused at its start so that a frame shows.
        if (status == QMediaPlayer::InvalidMedia)
            showProblem(tr("This movie can't be played: the file is damaged or is not a movie."));
        else if (status == QMediaPlayer::LoadedMedia && !player_->hasVideo())
            showProblem(tr("This file has no picture to show."));
        else if (status == QMediaPlayer::LoadedMedia && player_->playbackState() == QMediaPlayer::StoppedState)
            showFirstFrame();
    });

    // The player draws into a sink of ours that hands the picture on, leaving out the empty
    // frames a flushing seek sends: the backend withdraws the first frame it loaded when the
    // first pause() (or a seek) flushes its pipeline and, while paused, does not always send
    // another. Handed on as is, that empty frame would blank a picture the window may not even
    // have drawn yet. Queued when the backend emits off the main thread.
    connect(frames_, &QVideoSink::videoFrameChanged, video_->videoSink(), [this](const QVideoFrame& frame) {
        if (frame.isValid()) video_->videoSink()->setVideoFrame(frame);
    });
    player_->setVideoOutput(frames_);
    // Plays once; at the end the status becomes EndOfMedia, which togglePlayback uses to restart
    // from 0.
    player_->setLoops(1);
    // A path that is not a regular file shows a message, and the player never gets a source, so no
    // media signals follow.
    if (!QFileInfo(moviePath).isFile())
        showProblem(tr("The movie is no longer there."));
    else
        player_->setSource(QUrl::fromLocalFile(moviePath));
    // Shows 0:00 / 0:00 until the duration and position arrive.
    updateTime();
}

MoviePlayerView::~MoviePlayerView() { release(); }

void MoviePlayerView::togglePlayback() {
    // Any shown problem blocks playback, since problem_ holds text only after showProblem.
    if (!problem_->text().isEmpty()) return;
    if (player_->playbackState() == QMediaPlayer::PlayingState) {
        player_->pause();
        return;
    }
    // At the end, playing starts again from the beginning.
    if (player_->mediaStatus() == QMediaPlayer::EndOfMedia) player_->setPosition(0);
    player_->play();
}

void MoviePlayerView::showFirstFrame() {
    // Stopped shows no picture; paused at the start shows the first frame.
    player_->pause();
}

// The destructor calls this too. Clearing the video output and the source leaves the player
// holding no file.
void MoviePlayerView::release() {
    if (!player_) return;
    player_->pause();
    player_->setVideoOutput(nullptr);
    player_->setSource(QUrl());
}

QString MoviePlayerView::problem() const { return problem_->text(); }

QString MoviePlayerView::formatTime(qint64 milliseconds) {
    // Negative times count as zero, and milliseconds are cut to whole seconds. For example,
    // 3723500 ms gives 3723 s, so h 1, m 2, s 3, shown as 1:02:03; 65000 ms shows as 1:05.
    const qint64 seconds = std::max<qint64>(0, milliseconds) / 1000;
    const qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
    if (h > 0) return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QChar('0')).arg(s, 2, 10, QChar('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QChar('0'));
}

bool MoviePlayerView::eventFilter(QObject* watched, QEvent* event) {
    // Only double-clicks on the video widget are consumed; every other event passes through.
    if (watched == video_ && event->type() == QEvent::MouseButtonDblClick) {
        emit fullScreenToggled();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Disabling both controls, together with the early return in togglePlayback, leaves the view inert
// once a problem is shown.
void MoviePlayerView::showProblem(const QString& text) {
    problem_->setText(text);
    picture_->setCurrentWidget(problem_);
    play_->setEnabled(false);
    seek_->setEnabled(false);
}

void MoviePlayerView::updateTime() {
    // Runs on every position and duration change; the duration reads 0 until the player knows it.
    time_->setText(formatTime(player_->position()) + u" / "_qs + formatTime(player_->duration()));
}

void MoviePlayerView::updatePlayButton() {
    const bool playing = player_->playbackState() == QMediaPlayer::PlayingState;
    // Runs on each playback state change; paused and stopped both show the play symbol.
    play_->setIcon(SymbolIcons::icon(playing ? "pause.fill" : "play.fill"));
    play_->setAccessibleName(playing ? tr("Pause") : tr("Play"));
    play_->setToolTip(play_->accessibleName());
}
