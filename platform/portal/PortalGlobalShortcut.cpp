#include "platform/portal/PortalGlobalShortcut.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QList>

#include "core/HotkeyPreset.h"
#include "platform/SystemLog.h"
#include "platform/portal/PortalRequest.h"

namespace {

// One entry of the a(sa{sv}) the shortcuts portal takes and gives.
struct ShortcutEntry {
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const ShortcutEntry& entry) {
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ShortcutEntry& entry) {
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

} // namespace

Q_DECLARE_METATYPE(ShortcutEntry)

namespace {

using ShortcutList = QList<ShortcutEntry>;

const QString shortcutId = QStringLiteral("capture");

void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<ShortcutEntry>();
        qDBusRegisterMetaType<ShortcutList>();
        return true;
    }();
    (void)registered;
}

} // namespace

PortalGlobalShortcut::PortalGlobalShortcut(const QDBusConnection& bus, QObject* parent)
    : GlobalShortcut(parent), bus_(bus) {
    registerTypes();
}

PortalGlobalShortcut::~PortalGlobalShortcut() { closeSession(); }

QString PortalGlobalShortcut::absentReason() {
    return QStringLiteral("This desktop binds no global shortcuts for other programs. Bind the key to "
                          "\"glimmerframe --toolbar\" as a desktop shortcut: Glimmerframe's settings can add it "
                          "on GNOME, and show the line to add elsewhere.");
}

QString PortalGlobalShortcut::portalTrigger(std::uint32_t keyCode, std::uint32_t modifiers) {
    for (const HotkeyPreset preset : HotkeyPreset::allCases()) {
        if (preset.keyCode() != keyCode) continue;
        QStringList parts;
        if (modifiers & HotkeyPreset::ctrlKey) parts << QStringLiteral("CTRL");
        if (modifiers & HotkeyPreset::shiftKey) parts << QStringLiteral("SHIFT");
        if (modifiers & HotkeyPreset::altKey) parts << QStringLiteral("ALT");
        if (modifiers & HotkeyPreset::superKey) parts << QStringLiteral("LOGO");
        const char key = preset.keyCharacter();
        parts << (key ? QString(QChar::fromLatin1(key)).toUpper() : QStringLiteral("Print"));
        return parts.join(u'+');
    }
    return {};
}

bool PortalGlobalShortcut::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers) {
    unregisterHotKey();
    wanted_ = std::make_pair(keyCode, modifiers);
    lastStatus_ = 0;
    if (!offered_) {
        refusalReason_ = QStringLiteral("The desktop portal has not said yet whether it binds global shortcuts.");
        return false;
    }
    if (!*offered_) {
        refusalReason_ = absentReason();
        SystemLog::write("global shortcut not registered: " + refusalReason_.toStdString());
        return false;
    }
    if (portalTrigger(keyCode, modifiers).isEmpty()) {
        refusalReason_ = QStringLiteral("The shortcut's key is not one the desktop portal knows.");
        return false;
    }
    refusalReason_.clear();
    bind();
    // The desktop answers later (and may ask the user); until then the request stands.
    return true;
}

void PortalGlobalShortcut::unregisterHotKey() {
    wanted_.reset();
    closeSession();
}

void PortalGlobalShortcut::setOffered(bool offered) {
    offered_ = offered;
    if (wanted_) registerHotKey(wanted_->first, wanted_->second);
}

void PortalGlobalShortcut::closeSession() {
    const auto requests = requests_.children();
    for (QObject* request : requests)
        if (auto* portal = qobject_cast<PortalRequest*>(request)) portal->cancel();
    if (!session_.isEmpty()) {
        bus_.disconnect(Portal::service, Portal::path, Portal::globalShortcutsInterface, QStringLiteral("Activated"),
                        this, SLOT(onActivated(QDBusMessage)));
        QDBusMessage close = QDBusMessage::createMethodCall(Portal::service, session_, Portal::sessionInterface,
                                                            QStringLiteral("Close"));
        bus_.asyncCall(close);
        session_.clear();
    }
    registered_ = false;
}

void PortalGlobalShortcut::bind() {
    const QString trigger = portalTrigger(wanted_->first, wanted_->second);
    const ShortcutList shortcuts{
        {shortcutId,
         {{QStringLiteral("description"), QStringLiteral("Open the Glimmerframe capture toolbar")},
          {QStringLiteral("preferred_trigger"), trigger}}}};
    const QString token = PortalRequest::newToken();
    QVariantMap options{{QStringLiteral("session_handle_token"), token},
                        {QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts)}};
    // Presses are listened for before the session exists: none is lost.
    bus_.connect(Portal::service, Portal::path, Portal::globalShortcutsInterface, QStringLiteral("Activated"), this,
                 SLOT(onActivated(QDBusMessage)));
    const auto refuse = [this](const QString& why) {
        registered_ = false;
        refusalReason_ = why;
        SystemLog::write("global shortcut not registered: " + why.toStdString());
    };
    PortalRequest::call(
        bus_, Portal::globalShortcutsInterface, QStringLiteral("CreateSession"), {}, options, &requests_,
        [this, shortcuts, refuse](const PortalResponse& created) {
            // The portal lists the interface even where no backend of the desktop implements
            // it (GNOME before 48): the session is then refused at once.
            if (!created.ok()) return refuse(created.refused() ? absentReason() : created.error);
            session_ = created.results.value(QStringLiteral("session_handle")).toString();
            // Early versions register the shortcuts named at CreateSession and answer with them.
            if (created.results.contains(QStringLiteral("shortcuts"))) {
                registered_ = true;
                SystemLog::write("global shortcut bound through the desktop portal");
                return;
            }
            PortalRequest::call(
                bus_, Portal::globalShortcutsInterface, QStringLiteral("BindShortcuts"),
                {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts), QString()}, {},
                &requests_, [this, refuse](const PortalResponse& bound) {
                    if (!bound.ok())
                        return refuse(bound.refused() ? QStringLiteral("The desktop refused the global shortcut.")
                                                      : bound.error);
                    registered_ = true;
                    SystemLog::write("global shortcut bound through the desktop portal");
                });
        });
}

void PortalGlobalShortcut::onActivated(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2 || session_.isEmpty()) return;
    if (qvariant_cast<QDBusObjectPath>(arguments.at(0)).path() != session_) return;
    if (arguments.at(1).toString() != shortcutId) return;
    emit pressed();
}
