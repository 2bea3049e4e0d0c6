/*
 * Registers the program's global shortcut through the desktop portal's GlobalShortcuts interface
 * and turns its signals into pressed() and registrationChanged(). registerHotKey records the
 * wanted combination and, once setOffered says the interface exists, bind() listens for Activated
 * and ShortcutsChanged before createWhenFree waits out any earlier CreateSession or Close.
 * createSession then asks for the session, followed by BindShortcuts unless the answer already
 * lists the shortcuts. accept and refuse set registered_, boundKeys_ and refusalReason_ and
 * announce the outcome. Each closeSession raises generation_, so answers and retries captured
 * under an older count do nothing.
 */
#include "platform/portal/PortalGlobalShortcut.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QList>

#include "core/HotkeyPreset.h"
#include "platform/SystemLog.h"

namespace {

// One entry of the a(sa{sv}) the shortcuts portal takes and gives.
struct ShortcutEntry {
    QString id;
    QVariantMap properties;
};

// Writes one entry as a (sa{sv}) structure; beginStructure and endStructure must pair, or the list
// built from it marshals with the wrong signature.
QDBusArgument& operator<<(QDBusArgument& argument, const ShortcutEntry& entry) {
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

// Reads one entry back; boundIn relies on it through qdbus_cast to read the portal's "shortcuts"
// lists.
const QDBusArgument& operator>>(const QDBusArgument& argument, ShortcutEntry& entry) {
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

} // namespace

// Lets ShortcutEntry travel in a QVariant, which QVariant::fromValue(shortcuts) and the D-Bus
// registration below both need.
Q_DECLARE_METATYPE(ShortcutEntry)

namespace {

using ShortcutList = QList<ShortcutEntry>;

// The only shortcut the session holds; Activated, accept and onShortcutsChanged all match against
// this id.
const QString shortcutId = QStringLiteral("capture");

// A function-local static runs the registration once per process. It is called from the
// constructor and from boundIn, which is static and may run before any instance exists.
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

// The CreateSession in flight is cancelled here because closeSession deliberately leaves creating_
// running; closeSession then closes any session already made.
PortalGlobalShortcut::~PortalGlobalShortcut() {
    if (creating_) creating_->cancel();
    closeSession();
}

QString PortalGlobalShortcut::absentReason() {
    return QStringLiteral("This desktop binds no global shortcuts for other programs. Bind the key to "
                          "\"glimmerframe --toolbar\" as a desktop shortcut: Glimmerframe's settings can add it "
                          "on GNOME, and show the line to add elsewhere.");
}

// Takes the first preset whose keyCode matches and lists the modifiers in a fixed order, CTRL,
// SHIFT, ALT, LOGO, then the key. A preset without a key character becomes "Print". Example:
// keyCode of the "4" preset with ctrl and shift gives "CTRL+SHIFT+4". Modifier bits other than
// these four are ignored.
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

// Each '+'-separated part adds '_' and then only its ASCII letters and digits. Example:
// "CTRL+SHIFT+Print" gives "glimmerframe_CTRL_SHIFT_Print", so one combination always yields one
// token.
QString PortalGlobalShortcut::sessionToken(const QString& trigger) {
    QString token = QStringLiteral("glimmerframe");
    for (const QString& part : trigger.split(u'+', Qt::SkipEmptyParts)) {
        token += u'_';
        for (const QChar c : part)
            if (c.isLetterOrNumber() && c.unicode() < 0x80) token += c;
    }
    return token;
}

// A missing "shortcuts" key gives an empty QVariant, which cannot convert and so yields nothing.
// The first entry with the id wins, and an entry without trigger_description reads as an empty
// string, which counts as listed without keys.
std::optional<QString> PortalGlobalShortcut::boundIn(const QVariant& shortcuts, const QString& id) {
    registerTypes();
    if (!shortcuts.canConvert<QDBusArgument>()) return std::nullopt;
    const ShortcutList listed = qdbus_cast<ShortcutList>(shortcuts.value<QDBusArgument>());
    for (const ShortcutEntry& entry : listed)
        if (entry.id == id) return entry.properties.value(QStringLiteral("trigger_description")).toString();
    return std::nullopt;
}

// The old session is closed first, which also raises generation_. wanted_ is stored before any
// check, so setOffered can carry out a registration made too early. lastStatus_ stays 0 on this
// path.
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
    // A combination with no preset would be sent as an empty trigger and token, so it is refused
    // before any session is made.
    if (portalTrigger(keyCode, modifiers).isEmpty()) {
        refusalReason_ = QStringLiteral("The shortcut's key is not one the desktop portal knows.");
        return false;
    }
    refusalReason_.clear();
    bind();
    // The desktop answers later (and may ask the user); until then the request stands.
    return true;
}

// Clearing wanted_ makes a pending createWhenFree retry return without creating anything.
void PortalGlobalShortcut::unregisterHotKey() {
    wanted_.reset();
    closeSession();
}

void PortalGlobalShortcut::setOffered(bool offered) {
    offered_ = offered;
    if (!wanted_) return;
    // A registration made before the probe answered: carried out now. A refusal is told at
    // once, a binding once the desktop answered.
    if (!registerHotKey(wanted_->first, wanted_->second)) emit registrationChanged();
}

void PortalGlobalShortcut::closeSession() {
    // Raising the count here is what makes every callback or retry captured earlier see itself as
    // stale.
    ++generation_;
    // A session still being made is let finish and then closed (closeStale): cancelled, the
    // portal might make it all the same and keep its token taken.
    const auto requests = requests_.children();
    // Only PortalRequest children are cancelled, which excludes the Close watchers. The pending
    // CreateSession is skipped so that its answer can close the session it made.
    for (QObject* request : requests)
        if (auto* portal = qobject_cast<PortalRequest*>(request); portal && portal != creating_) portal->cancel();
    // Without the session, Activated and ShortcutsChanged are no longer wanted; bind() connects
    // them again for the next session.
    bus_.disconnect(Portal::service, Portal::path, Portal::globalShortcutsInterface, QStringLiteral("Activated"), this,
                    SLOT(onActivated(QDBusMessage)));
    bus_.disconnect(Portal::service, Portal::path, Portal::globalShortcutsInterface, QStringLiteral("ShortcutsChanged"),
                    this, SLOT(onShortcutsChanged(QDBusMessage)));
    if (!session_.isEmpty()) closeStale(session_);
    session_.clear();
    registered_ = false;
    boundKeys_.clear();
}

// Any earlier Close watcher is dropped, so createWhenFree waits only for the latest Close. The
// watcher is a child of requests_ and goes with this object.
void PortalGlobalShortcut::closeStale(const QString& session) {
    QDBusMessage close =
        QDBusMessage::createMethodCall(Portal::service, session, Portal::sessionInterface, QStringLiteral("Close"));
    if (closing_) closing_->deleteLater();
    closing_ = new QDBusPendingCallWatcher(bus_.asyncCall(close), &requests_);
}

void PortalGlobalShortcut::bind() {
    // Presses are listened for before the session exists: none is lost.
    bus_.connect(Portal::service, Portal::path, Portal::globalShortcutsInterface, QStringLiteral("Activated"), this,
                 SLOT(onActivated(QDBusMessage)));
    bus_.connect(Portal::service, Portal::path, Portal::globalShortcutsInterface, QStringLiteral("ShortcutsChanged"),
                 this, SLOT(onShortcutsChanged(QDBusMessage)));
    createWhenFree(generation_);
}

// The retry is queued through this as context. If this object is destroyed the wait is dropped,
// and by the time the retry runs the QPointer creating_ already reads null.
void PortalGlobalShortcut::createWhenFree(std::uint64_t generation) {
    if (generation != generation_ || !wanted_) return;
    // An earlier session, still being made or being closed, may hold this token: the portal
    // refuses a token that is taken.
    const auto retry = [this, generation] { createWhenFree(generation); };
    if (creating_) {
        connect(creating_.data(), &QObject::destroyed, this, retry, Qt::QueuedConnection);
        return;
    }
    if (closing_ && !closing_->isFinished()) {
        connect(closing_.data(), &QDBusPendingCallWatcher::finished, this, retry, Qt::QueuedConnection);
        return;
    }
    createSession();
}

// The finished Close is let go here, since a session is now being made. The generation captured
// below ties the answer to this request.
void PortalGlobalShortcut::createSession() {
    if (closing_) closing_->deleteLater();
    closing_.clear();
    const std::uint64_t generation = generation_;
    const QString trigger = portalTrigger(wanted_->first, wanted_->second);
    const ShortcutList shortcuts{
        {shortcutId,
         {{QStringLiteral("description"), QStringLiteral("Open the Glimmerframe capture toolbar")},
          {QStringLiteral("preferred_trigger"), trigger}}}};
    QVariantMap options{{QStringLiteral("session_handle_token"), sessionToken(trigger)},
                        {QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts)}};
    creating_ = PortalRequest::call(
        bus_, Portal::globalShortcutsInterface, QStringLiteral("CreateSession"), {}, options, &requests_,
        [this, shortcuts, generation](const PortalResponse& created) {
            const QString session = created.results.value(QStringLiteral("session_handle")).toString();
            // No longer wanted (the shortcut was changed or released meanwhile).
            if (generation != generation_) {
                // The session was made for a wish since given up; closing it frees its token for
                // the next CreateSession.
                if (created.ok() && !session.isEmpty()) closeStale(session);
                return;
            }
            // The portal lists the interface even where no backend of the desktop implements
            // it (GNOME before 48): the session is then refused at once.
            if (!created.ok()) return refuse(created.refused() ? absentReason() : created.error);
            // session_ is set before BindShortcuts is sent, so Activated and ShortcutsChanged can
            // match this session while the bind is pending.
            session_ = session;
            // Early versions register the shortcuts named at CreateSession and answer with them.
            if (created.results.contains(QStringLiteral("shortcuts"))) return accept(created);
            // BindShortcuts takes the session path, the same shortcut list and an empty
            // parent-window string.
            PortalRequest::call(
                bus_, Portal::globalShortcutsInterface, QStringLiteral("BindShortcuts"),
                {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts), QString()}, {},
                &requests_, [this](const PortalResponse& bound) {
                    if (!bound.ok())
                        return refuse(bound.refused() ? QStringLiteral("The desktop refused the global shortcut.")
                                                      : bound.error);
                    accept(bound);
                });
        });
}

// When the answer does not list the shortcut at all, keys is nothing: the shortcut still counts as
// bound, boundKeys_ stays empty and the log names the asked trigger instead.
void PortalGlobalShortcut::accept(const PortalResponse& answer) {
    const std::optional<QString> keys = boundIn(answer.results.value(QStringLiteral("shortcuts")), shortcutId);
    const QString asked = portalTrigger(wanted_->first, wanted_->second);
    // Listed without keys: the desktop took the shortcut but gave it none (another program
    // holds the combination). The session stays, so keys the user gives it in the desktop's
    // settings work at once.
    if (keys && keys->isEmpty())
        return refuse(QStringLiteral("The desktop bound no keys to the shortcut: %1 may be taken by another "
                                     "program. Choose other keys here or in the desktop's shortcut settings.")
                          .arg(asked));
    registered_ = true;
    refusalReason_.clear();
    boundKeys_ = keys.value_or(QString());
    SystemLog::write("global shortcut bound through the desktop portal: " +
                     (boundKeys_.isEmpty() ? asked : boundKeys_).toStdString() + " (asked for " + asked.toStdString() +
                     ")");
    emit registrationChanged();
}

// The session is left open, so a later ShortcutsChanged with keys can still turn the state to
// registered.
void PortalGlobalShortcut::refuse(const QString& why) {
    registered_ = false;
    boundKeys_.clear();
    refusalReason_ = why;
    SystemLog::write("global shortcut not registered: " + why.toStdString());
    emit registrationChanged();
}

// The signal reaches every session on the bus, so a press counts only when its session path is
// session_ and its id is "capture". With no session yet, the press is dropped.
void PortalGlobalShortcut::onActivated(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2 || session_.isEmpty()) return;
    if (qvariant_cast<QDBusObjectPath>(arguments.at(0)).path() != session_) return;
    if (arguments.at(1).toString() != shortcutId) return;
    emit pressed();
}

// The same keys while registered are ignored, so repeated signals do not announce anything. New
// keys mark the shortcut registered even after a refusal. Example: accept refused empty keys, then
// the user assigns keys in the desktop's settings, and the state flips to registered here.
void PortalGlobalShortcut::onShortcutsChanged(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2 || session_.isEmpty()) return;
    if (qvariant_cast<QDBusObjectPath>(arguments.at(0)).path() != session_) return;
    const std::optional<QString> keys = boundIn(arguments.at(1), shortcutId);
    if (!keys || (registered_ && *keys == boundKeys_)) return;
    if (keys->isEmpty()) return refuse(QStringLiteral("The desktop's shortcut settings give the shortcut no keys."));
    registered_ = true;
    refusalReason_.clear();
    boundKeys_ = *keys;
    SystemLog::write("global shortcut changed in the desktop's settings: " + boundKeys_.toStdString());
    emit registrationChanged();
}
