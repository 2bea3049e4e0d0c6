#pragma once

#include <functional>

#include <QDateTime>
#include <QRect>
#include <QString>
#include <QWidget>

#include "app/services/Screen.h"

class FirstMouseHostingView;
class QAbstractButton;
class QLabel;
class RecordingPillView;
class WindowSystem;

// The floating pill shown while recording: a red dot, the time since the start and a Stop
// button whose tooltip names the shortcut that stops too. It sits centred near the bottom of a
// screen's usable area, can be dragged anywhere by its background, never takes the keyboard focus
// and acts on the first click. Main thread.
class RecordingControlPanel : public QWidget {
    Q_OBJECT
public:
    // startedAt: when the recording started (the time shown counts from it). screen: where the
    // pill goes. shortcutName: the shortcut as people read it, for the tooltip. onStop: run on the
    // main thread after a click on Stop, on a later turn of the event loop (the panel may be
    // deleted by it). windows: the platform's, asked while constructing only.
    RecordingControlPanel(QDateTime startedAt, const Screen& screen, QString shortcutName, std::function<void()> onStop,
                          WindowSystem& windows, QWidget* parent = nullptr);

    QLabel* elapsedLabel() const;
    QAbstractButton* stopButton() const;

    // Where the time is read from; the system clock unless a test sets another.
    void setClock(std::function<QDateTime()> now);

    // The panel's top-left corner (the toolkit's global space) for a screen's usable area:
    // centred, its bottom edge bottomOffset above the area's bottom.
    static QPoint placement(const QRect& usableArea, QSize panelSize);

    // The screen's usable area (without panels and docks) in the toolkit's global space.
    static QRect usableArea(const Screen& screen);

    static constexpr int bottomOffset = 24;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    RecordingPillView* pill_ = nullptr;
    FirstMouseHostingView* host_ = nullptr;
    bool translucent_ = false;
};
