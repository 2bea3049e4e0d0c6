/*
 * Runs a single portal method call that answers through a Request object. call() builds a
 * PortalRequest, subscribes to Response on the predicted request path, then sends the call and
 * arms a timer; onReply records the answering peer and any different returned path, onResponse
 * buffers signals until that peer is known, and accept() turns a matching signal into a
 * PortalResponse. finish() and cancel() both set finished_, stop the timer, drop the subscriptions
 * and schedule deletion, so at most one outcome is ever delivered. Free helpers build object paths
 * and one-sentence error descriptions from D-Bus error names.
 */
#include "platform/portal/PortalRequest.h"

#include <atomic>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>

namespace {

// The portal's path element for a sender: ":1.42" loses its leading colon and its dots become
// underscores, giving "1_42".
QString senderPart(const QString& uniqueName) {
    QString part = uniqueName;
    if (part.startsWith(u':')) part.remove(0, 1);
    part.replace(u'.', u'_');
    return part;
}

} // namespace

QString PortalRequest::newToken() {
    // Process id plus a counter shared by every call in the process: the third token in process
    // 1234 ends "_1234_3", using only letters, digits and underscores.
    static std::atomic<unsigned> counter{0};
    return QStringLiteral("glimmerframe_%1_%2").arg(QCoreApplication::applicationPid()).arg(++counter);
}

QString PortalRequest::requestPath(const QString& uniqueName, const QString& token) {
    // For example ":1.42" with token "t" gives "/org/freedesktop/portal/desktop/request/1_42/t";
    // sessionPath differs only in "session".
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(senderPart(uniqueName), token);
}

QString PortalRequest::sessionPath(const QString& uniqueName, const QString& token) {
    return QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2").arg(senderPart(uniqueName), token);
}

QString PortalRequest::describeCallError(const QString& errorName, const QString& message, const QString& interface,
                                         const QString& method) {
    // The checks run in order and the first matching group decides the sentence; an empty error
    // name falls to the bus-unreachable case, which is what callers pass for an unconnected bus.
    if (errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        errorName == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        errorName == QLatin1String("org.freedesktop.DBus.Error.Spawn.ServiceNotFound"))
        return QStringLiteral("The desktop portal (%1) is not running on the session bus: install xdg-desktop-portal "
                              "and the portal backend of this desktop.")
            .arg(Portal::service);
    if (errorName == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
        errorName == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
        errorName == QLatin1String("org.freedesktop.DBus.Error.UnknownObject"))
        return QStringLiteral("The desktop portal does not offer %1.%2 on this desktop.").arg(interface, method);
    if (errorName == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        errorName == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        return QStringLiteral("The desktop portal did not answer %1.%2.").arg(interface, method);
    if (errorName == QLatin1String("org.freedesktop.DBus.Error.Disconnected") || errorName.isEmpty())
        return QStringLiteral("The session bus is not reachable, so the desktop portal cannot be asked.");
    if (errorName == QLatin1String("org.freedesktop.portal.Error.NotAllowed") ||
        errorName == QLatin1String("org.freedesktop.DBus.Error.AccessDenied"))
        return QStringLiteral("The desktop portal refused %1.%2: %3").arg(interface, method, message);
    // Any other error keeps its name and message, as "The desktop portal failed X.Y (name):
    // message".
    return QStringLiteral("The desktop portal failed %1.%2 (%3): %4").arg(interface, method, errorName, message);
}

PortalRequest::PortalRequest(const QDBusConnection& bus, QObject* context, Callback done)
    : QObject(context), bus_(bus), done_(std::move(done)) {
    timeout_.setSingleShot(true);
}

PortalRequest* PortalRequest::call(const QDBusConnection& bus, const QString& interface, const QString& method,
                                   const QVariantList& arguments, QVariantMap options, QObject* context, Callback done,
                                   int timeoutMs) {
    auto* request = new PortalRequest(bus, context, std::move(done));
    request->interface_ = interface;
    request->method_ = method;

    // Even on an unconnected bus a live request is returned, which the caller may cancel, and done
    // still runs asynchronously.
    if (!bus.isConnected()) {
        // Reported on a later turn, as every other outcome.
        QMetaObject::invokeMethod(
            request,
            [request] {
                PortalResponse response;
                response.outcome = PortalResponse::Outcome::failed;
                response.errorName = QStringLiteral("org.freedesktop.DBus.Error.Disconnected");
                response.error = describeCallError(response.errorName, {}, request->interface_, request->method_);
                request->finish(response);
            },
            Qt::QueuedConnection);
        return request;
    }

    const QString token = newToken();
    // options is taken by value, so adding handle_token leaves the caller's map unchanged.
    options.insert(QStringLiteral("handle_token"), token);
    // Subscribed before the call: the portal may answer before its reply to the call reaches us.
    request->subscribe(requestPath(bus.baseService(), token));

    QDBusMessage message = QDBusMessage::createMethodCall(Portal::service, Portal::path, interface, method);
    QVariantList all = arguments;
    all << options;
    message.setArguments(all);
    // The bus's own timeout is longer than ours: our timer decides, and closes the request.
    const QDBusPendingCall pending = bus.asyncCall(message, timeoutMs + 5'000);
    auto* watcher = new QDBusPendingCallWatcher(pending, request);
    connect(watcher, &QDBusPendingCallWatcher::finished, request, [request](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        request->onReply(call->reply());
    });

    connect(&request->timeout_, &QTimer::timeout, request, [request] {
        PortalResponse response;
        response.outcome = PortalResponse::Outcome::timedOut;
        response.error = QStringLiteral("The desktop portal did not answer %1.%2 within %3 seconds.")
                             .arg(request->interface_, request->method_)
                             .arg(request->timeout_.interval() / 1000);
        // The Request is closed before finish() unsubscribes, so the portal can dismiss a dialog
        // it still shows; the close is not awaited.
        request->closeAtPortal();
        request->finish(response);
    });
    request->timeout_.start(timeoutMs);
    return request;
}

void PortalRequest::subscribe(const QString& handle) {
    // No service named: the match must already hold when the portal is started by our own call
    // (its unique name is not known before). The sender is checked in accept().
    bus_.connect(QString(), handle, Portal::requestInterface, QStringLiteral("Response"), this,
                 SLOT(onResponse(QDBusMessage)));
    // The first subscription is the predicted path; a second, made only by onReply for a different
    // returned path, is recorded separately so both are dropped later.
    if (handle_.isEmpty())
        handle_ = handle;
    else
        returnedHandle_ = handle;
}

void PortalRequest::unsubscribe() {
    for (const QString& handle : {handle_, returnedHandle_}) {
        if (handle.isEmpty()) continue;
        bus_.disconnect(QString(), handle, Portal::requestInterface, QStringLiteral("Response"), this,
                        SLOT(onResponse(QDBusMessage)));
    }
}

void PortalRequest::onReply(const QDBusMessage& reply) {
    if (finished_) return;
    if (reply.type() == QDBusMessage::ErrorMessage) {
        PortalResponse response;
        response.outcome = PortalResponse::Outcome::failed;
        response.errorName = reply.errorName();
        response.error = describeCallError(reply.errorName(), reply.errorMessage(), interface_, method_);
        finish(response);
        return;
    }
    // Until this point portalOwner_ is empty and onResponse only buffers, since the sender of a
    // Response cannot yet be checked.
    portalOwner_ = reply.service();
    const QVariantList arguments = reply.arguments();
    if (!arguments.isEmpty()) {
        // The call returns the Request's object path; only when it differs from the prediction is
        // it subscribed as well.
        const QString returned = qvariant_cast<QDBusObjectPath>(arguments.first()).path();
        if (!returned.isEmpty() && returned != handle_) subscribe(returned);
    }
    // Buffered Responses are replayed now that the sender can be checked; replay stops at the
    // first one that finishes the request.
    const QList<QDBusMessage> early = std::exchange(early_, {});
    for (const QDBusMessage& response : early) {
        accept(response);
        if (finished_) return;
    }
}

void PortalRequest::onResponse(const QDBusMessage& message) {
    if (finished_) return;
    if (portalOwner_.isEmpty()) {
        early_.append(message);
        return;
    }
    accept(message);
}

void PortalRequest::accept(const QDBusMessage& message) {
    if (message.service() != portalOwner_) return; // not the portal: ignored
    if (message.path() != handle_ && message.path() != returnedHandle_) return;
    const QVariantList arguments = message.arguments();
    // A Response carries a code and a results dictionary; a shorter message is ignored and the
    // request keeps waiting.
    if (arguments.size() < 2) return;
    PortalResponse response;
    response.code = arguments.at(0).toUInt();
    const QVariant results = arguments.at(1);
    // Results may still be wrapped in a QDBusArgument, which is unpacked into a plain map; nested
    // values stay wrapped.
    if (results.canConvert<QDBusArgument>())
        response.results = qdbus_cast<QVariantMap>(results.value<QDBusArgument>());
    else
        response.results = results.toMap();
    switch (response.code) {
    case 0:
        response.outcome = PortalResponse::Outcome::success;
        break;
    case 1:
        response.outcome = PortalResponse::Outcome::cancelled;
        break;
    // Every code above 1 counts as ended, not only 2.
    default:
        response.outcome = PortalResponse::Outcome::ended;
        break;
    }
    finish(response);
}

void PortalRequest::cancel() {
    // Unlike finish(), cancel() never calls done and always closes the Request at the portal.
    if (finished_) return;
    finished_ = true;
    timeout_.stop();
    unsubscribe();
    closeAtPortal();
    deleteLater();
}

void PortalRequest::closeAtPortal() {
    // The returned path is preferred, being the object the portal actually created when it differs
    // from the prediction.
    const QString handle = returnedHandle_.isEmpty() ? handle_ : returnedHandle_;
    if (handle.isEmpty() || !bus_.isConnected()) return;
    // Fire and forget: the Request may be gone already.
    QDBusMessage close =
        QDBusMessage::createMethodCall(Portal::service, handle, Portal::requestInterface, QStringLiteral("Close"));
    // Auto-start is off so that closing a request cannot start a portal that is not running.
    close.setAutoStartService(false);
    bus_.asyncCall(close);
}

void PortalRequest::finish(const PortalResponse& response) {
    if (finished_) return;
    finished_ = true;
    timeout_.stop();
    unsubscribe();
    // done_ is moved out before deleteLater so it runs once; the object is deleted only on a later
    // turn, after done returns.
    const Callback done = std::move(done_);
    deleteLater();
    if (done) done(response);
}
