#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QDBusConnection>
#include <QPoint>
#include <QSize>
#include <QString>

#include "platform/Expected.h"
#include "platform/ScreenCaptureError.h"

class WaitCanceller;

// One session of the desktop portal's ScreenCast interface: CreateSession, SelectSources (a
// monitor or a window, the cursor in the picture or beside it, "until revoked" with the kept
// restore token), Start (the desktop may ask the user here) and OpenPipeWireRemote. Closing the
// session (the destructor) ends the desktop's stream.
//
// Threads: open() blocks the calling thread, which must not be the user interface's (the
// recorder starts on a worker thread): it runs an event loop of its own while the portal
// answers. Another thread ends that wait early through the options' canceller: the session is
// closed, which ends the desktop's question (its dialog or chooser goes), and open() returns
// ScreenCaptureError::cancelled. The session is then used and destroyed on any one thread at a
// time.
class ScreenCastSession {
public:
    enum class Source {
        monitor,
        window,
    };
    enum class CursorMode : uint32_t {
        hidden = 1,
        embedded = 2,
        metadata = 4,
    };

    struct Options {
        Source source = Source::monitor;
        bool showsCursor = true;
        /// Kept from the last session (empty: the desktop asks which monitor or window).
        QString restoreToken;
        /// Asks the desktop to remember the answer until revoked (a new token comes back).
        bool persist = true;
        /// For each portal request; SelectSources and Start wait for the user as long as the
        /// desktop asks (xdg-desktop-portal-wlr shows its chooser at SelectSources, GNOME its
        /// dialog at Start).
        int requestTimeoutMs = 30'000;
        int startTimeoutMs = 300'000;
        /// Where set, cancelling it (from another thread) gives the opening up; it outlives open().
        const WaitCanceller* canceller = nullptr;
    };

    /// One stream of the session, as the portal describes it.
    struct Stream {
        uint32_t nodeId = 0;
        std::optional<QPoint> position; ///< the monitor's place in the desktop's layout, points
        std::optional<QSize> size;      ///< its logical size, points
        uint32_t sourceType = 0;
    };

    static Expected<std::unique_ptr<ScreenCastSession>, ScreenCaptureError> open(const QDBusConnection& bus,
                                                                                 const Options& options);
    ~ScreenCastSession();
    ScreenCastSession(const ScreenCastSession&) = delete;
    ScreenCastSession& operator=(const ScreenCastSession&) = delete;

    const std::vector<Stream>& streams() const noexcept { return streams_; }
    CursorMode cursorMode() const noexcept { return cursorMode_; }
    /// The token that restores this session's choice next time; empty when the desktop gave none.
    const QString& restoreToken() const noexcept { return restoreToken_; }

    /// The PipeWire remote of the session (a new descriptor, the caller's to close), or an error.
    Expected<int, ScreenCaptureError> openPipeWireRemote();

    /// Picks the cursor mode from what the desktop offers (a bit set of CursorMode).
    static CursorMode chooseCursorMode(uint32_t available, bool showsCursor);

private:
    ScreenCastSession(QDBusConnection bus) : bus_(std::move(bus)) {}

    QDBusConnection bus_;
    QString handle_; ///< the Session object's path
    std::vector<Stream> streams_;
    CursorMode cursorMode_ = CursorMode::embedded;
    QString restoreToken_;
};
