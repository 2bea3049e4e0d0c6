#pragma once

#include <functional>

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// What the desktop portal offers on this desktop: its interfaces, their versions and the
// properties they publish (ScreenCast's AvailableSourceTypes and AvailableCursorModes, ...).
// Asked over the bus, never guessed from the desktop's name.
struct PortalOffer {
    /// The portal answered; when false, error says why (no portal on the bus, no bus, no answer).
    bool reached = false;
    QString error;
    /// The org.freedesktop.portal.* interfaces of the portal object, sorted.
    QStringList interfaces;
    /// Per interface, its properties (version among them) as GetAll gave them.
    QHash<QString, QVariantMap> properties;

    bool offers(const QString& interface) const { return interfaces.contains(interface); }
    /// The interface's "version" property; 0 where it is not offered.
    uint version(const QString& interface) const;
    /// A property of an interface; an invalid QVariant where there is none.
    QVariant property(const QString& interface, const QString& name) const;
    /// One line for the log: "Screenshot 2, ScreenCast 4, ..." or the error.
    QString summary() const;
};

// Asks the portal what it offers: introspects the portal object, then reads the properties of
// each of its interfaces, all asynchronously. `done` runs exactly once on the thread of
// `context` (main thread), on a later turn of the event loop, and not at all once `context` is
// destroyed. A portal that does not answer within timeoutMs counts as not reached.
//
// Main thread.
namespace PortalProbe {

void probe(const QDBusConnection& bus, QObject* context, std::function<void(const PortalOffer&)> done,
           int timeoutMs = 10'000);

/// The org.freedesktop.portal.* interface names in an introspection document, sorted.
QStringList interfacesIn(const QString& introspectionXml);

} // namespace PortalProbe
