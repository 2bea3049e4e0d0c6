/*
 * Asks the desktop portal what it offers in two steps: Introspect on the portal object yields the
 * org.freedesktop.portal.* interface names, then one Properties.GetAll per interface fills their
 * properties. A Probe object, child of the caller's context, counts the GetAll answers still due
 * and reports once all have come, or fails on an introspection error or when its single timer
 * fires first. reported_ turns every later path into a no-op. PortalOffer's accessors read the
 * gathered hash, giving 0 or an invalid QVariant for anything missing.
 */
#include "platform/portal/PortalProbe.h"

#include <memory>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QPointer>
#include <QTimer>
#include <QXmlStreamReader>

#include "platform/portal/PortalRequest.h"

// toUInt of an invalid QVariant is 0, so an interface that is absent or has no version property
// reads as version 0.
uint PortalOffer::version(const QString& interface) const {
    return property(interface, QStringLiteral("version")).toUInt();
}

QVariant PortalOffer::property(const QString& interface, const QString& name) const {
    const auto found = properties.constFind(interface);
    return found == properties.constEnd() ? QVariant() : found->value(name);
}

QString PortalOffer::summary() const {
    if (!reached) return error;
    QStringList parts;
    const QString prefix = QStringLiteral("org.freedesktop.portal.");
    for (const QString& interface : interfaces) {
        // For example "org.freedesktop.portal.Screenshot" at version 2 becomes "Screenshot 2"; at
        // version 0 the number is left out and it stays "Screenshot".
        QString part = interface.startsWith(prefix) ? interface.mid(prefix.size()) : interface;
        if (const uint v = version(interface)) part += QStringLiteral(" %1").arg(v);
        parts << part;
    }
    return parts.isEmpty() ? QStringLiteral("the desktop portal offers no interfaces") : parts.join(u", ");
}

namespace PortalProbe {

QStringList interfacesIn(const QString& introspectionXml) {
    QStringList found;
    QXmlStreamReader reader(introspectionXml);
    int depth = 0;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            // Only the object's own interfaces (depth 2: <node><interface>), not its children's.
            if (depth == 2 && reader.name() == QLatin1String("interface")) {
                const QString name = reader.attributes().value(QLatin1String("name")).toString();
                // Non-portal interfaces such as org.freedesktop.DBus.Properties are dropped, and a
                // name seen twice is kept once.
                if (name.startsWith(QLatin1String("org.freedesktop.portal.")) && !found.contains(name)) found << name;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    found.sort();
    return found;
}

namespace {

// One probe in flight: owned by the context, deletes itself once it reported.
class Probe final : public QObject {
public:
    Probe(const QDBusConnection& bus, QObject* context, std::function<void(const PortalOffer&)> done)
        : QObject(context), bus_(bus), done_(std::move(done)) {}

    void start(int timeoutMs) {
        // An unconnected bus fails at once, with the empty error name that describeCallError turns
        // into the bus-unreachable sentence; no timer is started.
        if (!bus_.isConnected()) {
            fail(PortalRequest::describeCallError({}, {}, QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                  QStringLiteral("Introspect")));
            return;
        }
        timeoutMsValue_ = timeoutMs;
        // One timer covers the whole probe, the introspection and every GetAll; it is bound to
        // this object, so deleting the Probe stops it from firing.
        QTimer::singleShot(timeoutMs, this, [this] {
            fail(QStringLiteral("The desktop portal (%1) did not answer within %2 seconds.")
                     .arg(Portal::service)
                     .arg(timeoutMsValue_ / 1000));
        });
        const QDBusMessage introspect = QDBusMessage::createMethodCall(
            Portal::service, Portal::path, QStringLiteral("org.freedesktop.DBus.Introspectable"),
            QStringLiteral("Introspect"));
        watch(bus_.asyncCall(introspect, timeoutMs), [this](const QDBusMessage& reply) { onIntrospect(reply); });
    }

private:
    template <typename Handler>
    void watch(const QDBusPendingCall& pending, Handler handler) {
        auto* watcher = new QDBusPendingCallWatcher(pending, this);
        // The watcher is scheduled for deletion before the handler runs; the handler itself checks
        // reported_, since the timer may have reported already.
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [handler](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            handler(call->reply());
        });
    }

    void onIntrospect(const QDBusMessage& reply) {
        if (reported_) return;
        if (reply.type() == QDBusMessage::ErrorMessage) {
            fail(PortalRequest::describeCallError(reply.errorName(), reply.errorMessage(),
                                                  QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                  QStringLiteral("Introspect")));
            return;
        }
        offer_.reached = true;
        offer_.interfaces = interfacesIn(reply.arguments().value(0).toString());
        // waiting_ counts GetAll answers still due: three interfaces start it at 3, and the third
        // answer, success or error, brings it to 0 and reports.
        waiting_ = offer_.interfaces.size();
        if (waiting_ == 0) {
            report();
            return;
        }
        for (const QString& interface : offer_.interfaces) {
            // reply.service() is the unique name of the peer that answered Introspect, so the
            // GetAll calls reach that same portal process.
            QDBusMessage getAll = QDBusMessage::createMethodCall(reply.service(), Portal::path,
                                                                 QStringLiteral("org.freedesktop.DBus.Properties"),
                                                                 QStringLiteral("GetAll"));
            getAll.setArguments({interface});
            watch(bus_.asyncCall(getAll, timeoutMsValue_), [this, interface](const QDBusMessage& answer) {
                if (reported_) return;
                // An interface without properties answers with an error on some portals: kept, version 0.
                if (answer.type() != QDBusMessage::ErrorMessage && !answer.arguments().isEmpty()) {
                    const QVariant map = answer.arguments().first();
                    offer_.properties.insert(interface, map.canConvert<QDBusArgument>()
                                                            ? qdbus_cast<QVariantMap>(map.value<QDBusArgument>())
                                                            : map.toMap());
                }
                // An error answer also counts down, so one failing interface cannot hold back the
                // report.
                if (--waiting_ == 0) report();
            });
        }
    }

    void fail(const QString& error) {
        if (reported_) return;
        // On failure the partial offer is discarded: reached is false, no interfaces or properties
        // remain, only the error.
        offer_ = PortalOffer{};
        offer_.error = error;
        report();
    }

    void report() {
        if (reported_) return;
        reported_ = true;
        // done_ is moved out and the offer copied before deleteLater, so the callback can never
        // run twice; deletion happens on a later event-loop turn, so this object is still valid
        // while done runs.
        const auto done = std::move(done_);
        const PortalOffer offer = offer_;
        deleteLater();
        if (done) done(offer);
    }

    QDBusConnection bus_;
    std::function<void(const PortalOffer&)> done_;
    PortalOffer offer_;
    qsizetype waiting_ = 0;
    int timeoutMsValue_ = 0;
    bool reported_ = false;
};

} // namespace

void probe(const QDBusConnection& bus, QObject* context, std::function<void(const PortalOffer&)> done, int timeoutMs) {
    // The Probe is parented to context, so destroying context deletes it with its watchers and
    // timer, and done never runs.
    auto* probe = new Probe(bus, context, std::move(done));
    // Started on a later turn, so that `done` never runs inside this call.
    QMetaObject::invokeMethod(
        probe, [probe, timeoutMs] { probe->start(timeoutMs); }, Qt::QueuedConnection);
}

} // namespace PortalProbe
