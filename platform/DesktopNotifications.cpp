#include "platform/DesktopNotifications.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QVariantMap>

namespace {

// Servers that announce "body-markup" read the body as a small XML dialect;
// a file name with "&" or "<" in it must reach them as text.
QString escapedMarkup(const QString& text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar character : text) {
        if (character == u'&')
            escaped += u"&amp;";
        else if (character == u'<')
            escaped += u"&lt;";
        else if (character == u'>')
            escaped += u"&gt;";
        else
            escaped += character;
    }
    return escaped;
}

// The image at most DesktopNotifications::maxImageSide pixels on its long
// side, its proportions kept (at least one pixel each way).
QImage thumbnail(const QImage& image) {
    constexpr int side = DesktopNotifications::maxImageSide;
    const int longSide = std::max(image.width(), image.height());
    if (image.isNull() || longSide <= side) return image;
    const auto scaledSide = [longSide](int length, int target) {
        return std::max(1, static_cast<int>(std::lround(static_cast<double>(length) * target / longSide)));
    };
    QImage source = image;
    // A large capture is first thinned out quickly to a few times the size:
    // smoothing all of an 8000-pixel picture would stall the main thread.
    if (longSide > 4 * side)
        source = image.scaled(scaledSide(image.width(), 4 * side), scaledSide(image.height(), 4 * side),
                              Qt::IgnoreAspectRatio, Qt::FastTransformation);
    return source.scaled(scaledSide(image.width(), side), scaledSide(image.height(), side), Qt::IgnoreAspectRatio,
                         Qt::SmoothTransformation);
}

// The "image-data" hint: (iiibiiay) width, height, rowstride, has_alpha,
// bits_per_sample, channels, and the rows of red, green, blue and alpha bytes
// (not premultiplied). Servers refuse any other types.
QDBusArgument imageData(const QImage& image) {
    const QImage pixels = image.convertToFormat(QImage::Format_RGBA8888);
    QDBusArgument argument;
    argument.beginStructure();
    argument << qint32{pixels.width()} << qint32{pixels.height()} << qint32{static_cast<int>(pixels.bytesPerLine())}
             << true << qint32{8} << qint32{4}
             << QByteArray(reinterpret_cast<const char*>(pixels.constBits()), pixels.sizeInBytes());
    argument.endStructure();
    return argument;
}

} // namespace

DesktopNotifications::DesktopNotifications(const QDBusConnection& bus, QObject* parent) : QObject(parent), bus_(bus) {
    // Naming the service (rather than any sender) makes QtDBus deliver these
    // signals only when they come from the current owner of the name.
    bus_.connect(QString::fromLatin1(service), QString::fromLatin1(path), QString::fromLatin1(interface),
                 QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    bus_.connect(QString::fromLatin1(service), QString::fromLatin1(path), QString::fromLatin1(interface),
                 QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint)));

    watcher_ =
        new QDBusServiceWatcher(QString::fromLatin1(service), bus_, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& oldOwner, const QString&) {
                // A server that appears where there was none (started on
                // demand by our own call) answers the calls already sent;
                // only the loss of the server we have heard from makes its
                // ids meaningless. Before any answer there is nothing to
                // forget (calls to a server that leaves fail on their own),
                // and a change for another owner is old news still queued on
                // the connection.
                if (!oldOwner.isEmpty() && oldOwner == serverOwner_) forgetServer();
            });
}

DesktopNotifications::~DesktopNotifications() {
    bus_.disconnect(QString::fromLatin1(service), QString::fromLatin1(path), QString::fromLatin1(interface),
                    QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    bus_.disconnect(QString::fromLatin1(service), QString::fromLatin1(path), QString::fromLatin1(interface),
                    QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint)));
}

void DesktopNotifications::post(const Notification& original, PostedHandler onPosted) {
    Notification notification = original;
    notification.image = thumbnail(original.image);
    // The body's form depends on the server's capabilities: learn them first.
    if (capabilitiesKnown_) {
        send(notification, std::move(onPosted));
        return;
    }
    pendingPosts_.append({std::move(notification), std::move(onPosted)});
    if (!capabilitiesRequested_) requestCapabilities({});
}

void DesktopNotifications::requestCapabilities(CapabilitiesHandler handler) {
    const QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                       QString::fromLatin1(interface), QStringLiteral("GetCapabilities"));
    capabilitiesRequested_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, generation = generation_, handler = std::move(handler)] {
                watcher->deleteLater();
                const QDBusMessage reply = watcher->reply();
                QStringList capabilities;
                QDBusError error;
                if (reply.type() == QDBusMessage::ReplyMessage && reply.signature() == u"as")
                    capabilities = reply.arguments().constFirst().toStringList();
                else if (reply.type() == QDBusMessage::ErrorMessage)
                    error = QDBusError(reply);
                else
                    error = QDBusError(
                        QDBusError::InvalidSignature,
                        QStringLiteral("GetCapabilities answered with signature \"%1\"").arg(reply.signature()));

                if (generation == generation_) {
                    capabilitiesRequested_ = false;
                    if (!error.isValid()) {
                        serverOwner_ = reply.service();
                        capabilitiesKnown_ = true;
                        bodyMarkup_ = capabilities.contains(QStringLiteral("body-markup"));
                    }
                    // Without an answer the posts still go out, as plain text;
                    // the next post asks again.
                    flushPendingPosts();
                }
                if (handler) handler(capabilities, error);
            });
}

void DesktopNotifications::send(const Notification& notification, PostedHandler onPosted) {
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(service), QString::fromLatin1(path),
                                                       QString::fromLatin1(interface), QStringLiteral("Notify"));
    // Notify(s app_name, u replaces_id, s app_icon, s summary, s body, as actions,
    //        a{sv} hints, i expire_timeout) -> u id. Servers check these types.
    QVariantMap hints;
    if (!notification.image.isNull())
        hints.insert(QStringLiteral("image-data"), QVariant::fromValue(imageData(notification.image)));
    call << notification.appName << quint32{0} << notification.appIcon << notification.summary
         << (bodyMarkup_ ? escapedMarkup(notification.body) : notification.body) << notification.actions << hints
         << notification.expireTimeout;

    ++postsInFlight_;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, generation = generation_, onPosted = std::move(onPosted)] {
                watcher->deleteLater();
                const QString early = answered(watcher->reply(), generation, onPosted);
                if (--postsInFlight_ == 0) earlyActions_.clear();
                if (!early.isNull()) emit actionInvoked(watcher->reply().arguments().constFirst().toUInt(), early);
            });
}

QString DesktopNotifications::answered(const QDBusMessage& reply, quint64 generation, const PostedHandler& onPosted) {
    if (generation != generation_) return {}; // answered by a server that is gone
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != u"u") return {};
    const quint32 id = reply.arguments().constFirst().toUInt();
    serverOwner_ = reply.service();
    ownIds_.insert(id);
    if (onPosted) onPosted(id);
    return earlyActions_.take(id);
}

void DesktopNotifications::flushPendingPosts() {
    const QList<PendingPost> posts = std::exchange(pendingPosts_, {});
    for (const PendingPost& pending : posts) send(pending.notification, pending.onPosted);
}

void DesktopNotifications::forgetServer() {
    ownIds_.clear();
    earlyActions_.clear();
    serverOwner_.clear();
    ++generation_;
    capabilitiesKnown_ = false;
    capabilitiesRequested_ = false;
    bodyMarkup_ = false;
    emit serverChanged();
    if (!pendingPosts_.isEmpty()) requestCapabilities({});
}

void DesktopNotifications::onActionInvoked(uint id, const QString& actionKey) {
    if (ownIds_.contains(id))
        emit actionInvoked(id, actionKey);
    else if (postsInFlight_ > 0 && earlyActions_.size() < maxEarlyActions)
        earlyActions_.insert(id, actionKey);
}

void DesktopNotifications::onNotificationClosed(uint id, uint reason) {
    if (ownIds_.remove(id)) emit notificationClosed(id, reason);
}
