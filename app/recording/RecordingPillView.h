#pragma once

#include <functional>

#include <QDateTime>
#include <QPoint>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QTimer;

// The content of the stop pill: a red dot, the time since the recording started (m:ss, minutes
// not wrapped into hours) and the Stop button, on a capsule. Dragging its background moves the
// window it is in. Main thread; its timer runs on the main thread's event loop.
class RecordingPillView : public QWidget {
    Q_OBJECT
public:
    // onStop runs on a later turn of the event loop after a click on Stop (so that it may delete
    // the pill's window), and not at all if the pill is gone by then.
    RecordingPillView(QDateTime start, const QString& shortcutName, std::function<void()> onStop,
                      QWidget* parent = nullptr);

    QLabel* elapsedLabel() const noexcept { return elapsed_; }
    QAbstractButton* stopButton() const noexcept { return stop_; }

    // Where the time shown is read from; the system clock unless a test sets another. Refreshes at
    // once.
    void setClock(std::function<QDateTime()> now);

    // Whether a compositing manager blends the capsule's translucent edge into the screen.
    void setTranslucent(bool translucent);

    // The capsule inside the transparent margin, in the view's coordinates.
    QRectF capsule() const;

    static constexpr int margin = 4;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Shows the time elapsed now and sets the timer for the next whole second after the start, so
    // the text follows the clock and never drifts from it.
    void tick();

    QDateTime start_;
    std::function<QDateTime()> now_;
    QLabel* elapsed_ = nullptr;
    QAbstractButton* stop_ = nullptr;
    QTimer* timer_ = nullptr;
    bool translucent_ = true;
    QPoint dragOffset_;
    bool dragging_ = false;
};
