#pragma once

// What GNOME's monitors show, frame by frame, for a benchmark: a screen cast of whole monitors
// or of areas of the desktop through Mutter's own org.gnome.Mutter.ScreenCast interface on the
// session bus (no dialog, no token), each stream read with libpipewire from the session's
// PipeWire. Each picture is kept as a grid of samples (one pixel in every step x step cell) with
// the moment it reached us. The compositor copies every picture it sends: an area costs it
// less than a whole monitor.
//
// Threads: everything public runs on the main thread (it owns the bus connection and the
// Mutter session); the streams' callbacks run on the cast's PipeWire thread loop and hand their
// frames over under a mutex.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

namespace probe {

int64_t monotonicNs();

struct Monitor {
    QString connector; ///< e.g. "Meta-0"
    QPoint position;   ///< its top-left corner in the desktop's logical space
};

/// What one stream shows: a whole monitor (area empty) or an area of the desktop (logical).
struct CastTarget {
    QString connector;
    QRect area;
};

/// The monitors of the session, from org.gnome.Mutter.DisplayConfig (empty when it does not answer).
std::vector<Monitor> currentMonitors(const QDBusConnection& bus);

struct CastFrame {
    int monitor = 0;               ///< index into the monitors given to start()
    int64_t arrivedNs = 0;         ///< CLOCK_MONOTONIC when the buffer reached us
    int64_t stampedNs = 0;         ///< the compositor's own stamp (header pts), 0 without one
    int columns = 0;               ///< samples per row
    int rows = 0;                  ///< rows of samples
    std::vector<uint32_t> samples; ///< 0xRRGGBB, row by row
};

class MonitorCast final : public QObject {
    Q_OBJECT
public:
    explicit MonitorCast(int sampleStep);
    ~MonitorCast() override;
    MonitorCast(const MonitorCast&) = delete;
    MonitorCast& operator=(const MonitorCast&) = delete;

    /// Records every target (without the pointer) and connects to the streams; pictures come
    /// when the screen changes. False with a reason in error when it could not.
    bool start(const std::vector<CastTarget>& targets, QString& error);
    /// Pauses or resumes every stream: paused, the compositor records nothing for us.
    void setActive(bool active);
    /// The frames that arrived since the last call, in arrival order.
    std::vector<CastFrame> take();
    int sampleStep() const { return step_; }

    struct Loop; // the PipeWire side

private slots:
    void onStreamAdded(uint nodeId, const QDBusMessage& message);

private:
    int step_;
    QDBusConnection bus_;
    QString session_;
    std::vector<QString> streamPaths_; ///< per target
    std::vector<int64_t> nodes_;       ///< per target, -1 until Mutter names it
    std::unique_ptr<Loop> loop_;
};

} // namespace probe
