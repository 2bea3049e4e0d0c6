#include "platform/screencast/ScreenCastSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/SystemLog.h"
#include "platform/portal/PortalRequest.h"
#include "platform/screencast/WaitCanceller.h"

namespace {

ScreenCaptureError portalError(const PortalResponse& response, const QString& step) {
    // Response 1: the user said no (or closed the desktop's question).
    if (response.outcome == PortalResponse::Outcome::cancelled) {
        return {ScreenCaptureError::permissionDenied,
                QStringLiteral("The desktop did not allow recording the screen. Start the recording again and "
                               "choose what to share when the desktop asks.")};
    }
    // Response 2: the portal ended the request itself. Its backend could not share the screen
    // (xdg-desktop-portal-wlr answers so at once where the graphics share no GPU buffers); that
    // is not a refusal of the user's, and no setting of ours changes it.
    if (response.outcome == PortalResponse::Outcome::ended) {
        SystemLog::write("screen cast: " + step.toStdString() + ": the portal ended the request (response 2)");
        return {ScreenCaptureError::notAvailable,
                QStringLiteral("The desktop could not share the screen for recording: its portal ended the request "
                               "without a stream. Where it asked nothing, its screen sharing does not work here "
                               "(on wlroots desktops such as sway, xdg-desktop-portal-wlr needs graphics that share "
                               "GPU buffers, dma-buf). Screenshots are not affected.")};
    }
    SystemLog::write("screen cast: " + step.toStdString() + ": " + response.error.toStdString());
    return {ScreenCaptureError::notAvailable, response.error.isEmpty()
                                                  ? QStringLiteral("The desktop portal could not record the screen.")
                                                  : response.error};
}

/// How a cancelled request is left.
enum class OnCancel {
    closeRequest, ///< Request.Close: no session yet to close instead
    leave,        ///< forgotten here: the caller closes its session, which ends the request's dialog
};

/// One portal request, waited for on this thread's own event loop. A cancel from another thread
/// wakes the loop through the canceller's descriptor and the wait ends (the caller then sees
/// canceller->cancelled()). A request of a session is not closed by itself: Session.Close ends
/// every dialog of the session, while a Request.Close during GNOME's screen-share dialog brings
/// its portal backend (xdg-desktop-portal-gnome 43) down.
PortalResponse ask(const QDBusConnection& bus, const QString& method, const QVariantList& arguments,
                   const QVariantMap& options, int timeoutMs, const WaitCanceller* canceller,
                   OnCancel onCancel = OnCancel::leave) {
    QEventLoop loop;
    QObject context;
    PortalResponse answer;
    const QPointer<PortalRequest> request = PortalRequest::call(
        bus, Portal::screenCastInterface, method, arguments, options, &context,
        [&](const PortalResponse& response) {
            answer = response;
            loop.quit();
        },
        timeoutMs);
    if (!canceller) {
        loop.exec();
        return answer;
    }
    // Either way `done` never runs: the request goes with `context` at the end of this call.
    const auto giveUp = [&] {
        if (onCancel == OnCancel::closeRequest && request) request->cancel();
        loop.quit();
    };
    if (canceller->wakeDescriptor() >= 0) {
        auto* wake = new QSocketNotifier(canceller->wakeDescriptor(), QSocketNotifier::Read, &context);
        QObject::connect(wake, &QSocketNotifier::activated, &context, [wake, giveUp] {
            wake->setEnabled(false); // the descriptor stays readable
            giveUp();
        });
    } else {
        // No descriptor to wake on: the flag is looked at a few times a second.
        auto* poll = new QTimer(&context);
        QObject::connect(poll, &QTimer::timeout, &context, [canceller, giveUp] {
            if (canceller->cancelled()) giveUp();
        });
        poll->start(200);
    }
    // Set before the watch above began: nothing will wake the loop for it.
    if (canceller->cancelled())
        giveUp();
    else
        loop.exec();
    return answer;
}

ScreenCaptureError cancelledError() {
    return {ScreenCaptureError::cancelled, QStringLiteral("The recording was cancelled before the desktop answered.")};
}

QVariantMap portalProperties(const QDBusConnection& bus) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        Portal::service, Portal::path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    call.setArguments({Portal::screenCastInterface});
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10'000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return qdbus_cast<QVariantMap>(reply.arguments().first().value<QDBusArgument>());
}

std::optional<QPoint> pairValue(const QVariant& value) {
    if (!value.canConvert<QDBusArgument>()) return std::nullopt;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::StructureType) return std::nullopt;
    int a = 0;
    int b = 0;
    argument.beginStructure();
    argument >> a >> b;
    argument.endStructure();
    return QPoint(a, b);
}

std::vector<ScreenCastSession::Stream> parseStreams(const QVariant& value) {
    std::vector<ScreenCastSession::Stream> streams;
    if (!value.canConvert<QDBusArgument>()) return streams;
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::ArrayType) return streams;
    argument.beginArray();
    while (!argument.atEnd()) {
        ScreenCastSession::Stream stream;
        QVariantMap properties;
        argument.beginStructure();
        argument >> stream.nodeId >> properties;
        argument.endStructure();
        stream.position = pairValue(properties.value(QStringLiteral("position")));
        if (const auto size = pairValue(properties.value(QStringLiteral("size"))))
            stream.size = QSize(size->x(), size->y());
        stream.sourceType = properties.value(QStringLiteral("source_type")).toUInt();
        streams.push_back(stream);
    }
    argument.endArray();
    return streams;
}

} // namespace

ScreenCastSession::CursorMode ScreenCastSession::chooseCursorMode(uint32_t available, bool showsCursor) {
    const auto offers = [available](CursorMode mode) { return (available & static_cast<uint32_t>(mode)) != 0; };
    if (showsCursor) {
        if (offers(CursorMode::embedded)) return CursorMode::embedded;
        if (offers(CursorMode::metadata)) return CursorMode::metadata;
    }
    return CursorMode::hidden;
}

Expected<std::unique_ptr<ScreenCastSession>, ScreenCaptureError> ScreenCastSession::open(const QDBusConnection& bus,
                                                                                         const Options& options) {
    const auto cancelled = [&options] { return options.canceller && options.canceller->cancelled(); };
    if (cancelled()) return makeUnexpected(cancelledError());
    if (!bus.isConnected()) {
        return makeUnexpected(ScreenCaptureError{
            ScreenCaptureError::connectionFailed,
            QStringLiteral("The session bus is not reachable, so the desktop portal cannot be asked.")});
    }
    const QVariantMap properties = portalProperties(bus);
    if (properties.isEmpty()) {
        return makeUnexpected(ScreenCaptureError{ScreenCaptureError::notAvailable,
                                                 QStringLiteral("The desktop portal offers no screen recording here: "
                                                                "install the portal backend of this desktop.")});
    }
    const uint32_t version = properties.value(QStringLiteral("version")).toUInt();
    const uint32_t sourceTypes = properties.value(QStringLiteral("AvailableSourceTypes")).toUInt();
    const uint32_t cursorModes = properties.value(QStringLiteral("AvailableCursorModes")).toUInt();
    const uint32_t wanted = options.source == Source::monitor ? 1u : 2u;
    if (!(sourceTypes & wanted)) {
        return makeUnexpected(ScreenCaptureError{
            ScreenCaptureError::notAvailable,
            options.source == Source::monitor ? QStringLiteral("This desktop does not let programs record a monitor.")
                                              : QStringLiteral("This desktop does not let programs record a window.")});
    }

    std::unique_ptr<ScreenCastSession> session(new ScreenCastSession(bus));
    const QString sessionToken = PortalRequest::newToken();
    const PortalResponse created =
        ask(bus, QStringLiteral("CreateSession"), {}, {{QStringLiteral("session_handle_token"), sessionToken}},
            options.requestTimeoutMs, options.canceller, OnCancel::closeRequest);
    if (cancelled()) {
        // The portal may have made the session all the same: closed under the name it gets.
        session->handle_ = PortalRequest::sessionPath(bus.baseService(), sessionToken);
        return makeUnexpected(cancelledError());
    }
    if (!created.ok()) return makeUnexpected(portalError(created, QStringLiteral("CreateSession")));
    session->handle_ = created.results.value(QStringLiteral("session_handle")).toString();
    if (session->handle_.isEmpty()) {
        // Some portals answer with an object path rather than a string.
        session->handle_ =
            qvariant_cast<QDBusObjectPath>(created.results.value(QStringLiteral("session_handle"))).path();
    }
    if (session->handle_.isEmpty()) {
        return makeUnexpected(ScreenCaptureError{ScreenCaptureError::notAvailable,
                                                 QStringLiteral("The desktop portal opened no recording session.")});
    }
    const QVariant sessionPath = QVariant::fromValue(QDBusObjectPath(session->handle_));

    session->cursorMode_ = chooseCursorMode(cursorModes, options.showsCursor);
    QVariantMap select{{QStringLiteral("types"), wanted},
                       {QStringLiteral("multiple"), false},
                       {QStringLiteral("cursor_mode"), static_cast<uint32_t>(session->cursorMode_)}};
    // Remembering the choice came with version 4 of the interface.
    if (options.persist && version >= 4) {
        select.insert(QStringLiteral("persist_mode"), 2u);
        if (!options.restoreToken.isEmpty()) select.insert(QStringLiteral("restore_token"), options.restoreToken);
    }
    // The session is closed (its destructor) wherever the opening stops from here on; that also
    // ends a question of the desktop's still open (the chooser, the share dialog).
    const PortalResponse selected =
        ask(bus, QStringLiteral("SelectSources"), {sessionPath}, select, options.startTimeoutMs, options.canceller);
    if (cancelled()) return makeUnexpected(cancelledError());
    if (!selected.ok()) return makeUnexpected(portalError(selected, QStringLiteral("SelectSources")));

    const PortalResponse started =
        ask(bus, QStringLiteral("Start"), {sessionPath, QString()}, {}, options.startTimeoutMs, options.canceller);
    if (cancelled()) return makeUnexpected(cancelledError());
    if (!started.ok()) return makeUnexpected(portalError(started, QStringLiteral("Start")));
    session->streams_ = parseStreams(started.results.value(QStringLiteral("streams")));
    session->restoreToken_ = started.results.value(QStringLiteral("restore_token")).toString();
    if (session->streams_.empty()) {
        return makeUnexpected(ScreenCaptureError{ScreenCaptureError::notAvailable,
                                                 QStringLiteral("The desktop shared nothing to record.")});
    }
    return session;
}

ScreenCastSession::~ScreenCastSession() {
    if (handle_.isEmpty() || !bus_.isConnected()) return;
    // Ends the desktop's stream; fire and forget (the portal may have closed it already).
    QDBusMessage close =
        QDBusMessage::createMethodCall(Portal::service, handle_, Portal::sessionInterface, QStringLiteral("Close"));
    close.setAutoStartService(false);
    bus_.asyncCall(close);
}

Expected<int, ScreenCaptureError> ScreenCastSession::openPipeWireRemote() {
    QDBusMessage call = QDBusMessage::createMethodCall(Portal::service, Portal::path, Portal::screenCastInterface,
                                                       QStringLiteral("OpenPipeWireRemote"));
    call.setArguments({QVariant::fromValue(QDBusObjectPath(handle_)), QVariantMap()});
    const QDBusMessage reply = bus_.call(call, QDBus::Block, 10'000);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        const auto descriptor = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
        if (descriptor.isValid()) {
            const int fd = fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
            if (fd >= 0) return fd;
        }
    }
    SystemLog::write("screen cast: OpenPipeWireRemote: " + reply.errorMessage().toStdString());
    return makeUnexpected(ScreenCaptureError{ScreenCaptureError::connectionFailed,
                                             QStringLiteral("The desktop's screen stream could not be opened.")});
}
