// A notification server for the tests: org.freedesktop.Notifications on the
// session bus, as strict about argument types as the real daemons (a call with
// any other signature gets InvalidArgs, and so does an "image-data" hint of any
// type but (iiibiiay) or with fewer bytes than its size needs), recording every
// call as one JSON line. A structured hint is recorded as an object with its
// D-Bus signature; "image-data" also with its fields, the length of its bytes
// and the bytes of its first pixel.
//
//   test_notification_server --log FILE [--silent] [--click-first] [--capabilities a,b,c]
//
// --silent: Notify is recorded but never answered (a hung daemon).
// --click-first: a notification with actions is clicked ("default") before
//   Notify is answered, so the click reaches the client ahead of the id.
// Prints "ready" on standard output once it owns the name.
//
// Test control, on the same object, interface org.glimmerframe.TestNotificationServer:
//   InvokeAction(u id, s key)     emits ActionInvoked(id, key)
//   Close(u id, u reason)         emits NotificationClosed(id, reason)
#include <algorithm>
#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QVariantMap>

namespace {

// Serves the notifications object from a QDBusVirtualObject that main registers on the session bus
// before it claims the well-known name, then prints "ready" and runs the event loop. Each incoming
// method call goes through handleMessage, which dispatches on interface and member, checks the
// argument signature with expect, and then answers, rejects or (when silent) holds the call.
// Notify turns its hints into JSON with hintValue and lets imageDataProblem veto an image-data
// hint. Its ids come from one counter that starts at 1. Every outcome, rejections included, goes
// to record, which appends one compact JSON line and flushes it at once.
const QString notificationsInterface = QStringLiteral("org.freedesktop.Notifications");
const QString controlInterface = QStringLiteral("org.glimmerframe.TestNotificationServer");
// The virtual object is registered at this path, and every signal is emitted from it, including
// signals raised through the control interface.
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");

// As a virtual object it sees every message sent to its path and answers each one by hand, so its
// methods are not Qt slots and its introspection text is hand-written.
class Server : public QDBusVirtualObject {
public:
    // The server writes through a reference to the log, so the QFile must outlive it; main keeps
    // both in the same scope.
    Server(QFile& log, bool silent, bool clickFirst, QStringList capabilities)
        : log_(log), silent_(silent), clickFirst_(clickFirst), capabilities_(std::move(capabilities)) {}

    // The path argument is ignored, so every introspection request gets the same two interfaces.
    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.Notifications\">"
            "<method name=\"Notify\"><arg type=\"s\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/>"
            "<arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"as\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"in\"/>"
            "<arg type=\"i\" direction=\"in\"/><arg type=\"u\" direction=\"out\"/></method>"
            "<method name=\"GetCapabilities\"><arg type=\"as\" direction=\"out\"/></method>"
            "<method name=\"GetServerInformation\"><arg type=\"s\" direction=\"out\"/>"
            "<arg type=\"s\" direction=\"out\"/><arg type=\"s\" direction=\"out\"/>"
            "<arg type=\"s\" direction=\"out\"/></method>"
            "<method name=\"CloseNotification\"><arg type=\"u\" direction=\"in\"/></method>"
            "<signal name=\"ActionInvoked\"><arg type=\"u\"/><arg type=\"s\"/></signal>"
            "<signal name=\"NotificationClosed\"><arg type=\"u\"/><arg type=\"u\"/></signal>"
            "</interface>"
            "<interface name=\"org.glimmerframe.TestNotificationServer\">"
            "<method name=\"InvokeAction\"><arg type=\"u\" direction=\"in\"/><arg type=\"s\" "
            "direction=\"in\"/></method>"
            "<method name=\"Close\"><arg type=\"u\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/></method>"
            "</interface>");
    }

    // Returning false hands the message back to QtDBus. Returning true means this object has
    // replied, sent an error, or deliberately left the call open.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        // Replies, errors and signals addressed to the path are left alone.
        if (message.type() != QDBusMessage::MethodCallMessage) return false;
        const QString interface = message.interface();
        const QString member = message.member();
        // Introspection and the other standard interfaces are QtDBus's.
        if (interface.startsWith(u"org.freedesktop.DBus.")) return false;

        // A call with no interface is treated as a notifications call, so control methods are
        // reached only with their interface named.
        if (interface.isEmpty() || interface == notificationsInterface) {
            if (member == u"Notify") return notify(message, connection);
            if (member == u"GetCapabilities") {
                // On a mismatch, expect has already recorded the call and sent InvalidArgs, so
                // only the return remains.
                if (!expect(message, connection, QString())) return true;
                record({{QStringLiteral("method"), member}});
                // The QStringList goes out as a single "as" argument.
                connection.send(message.createReply(QVariant(capabilities_)));
                return true;
            }
            if (member == u"GetServerInformation") {
                if (!expect(message, connection, QString())) return true;
                record({{QStringLiteral("method"), member}});
                // The list becomes four separate string out-arguments: name, vendor, version and
                // spec version.
                connection.send(message.createReply(QVariantList{QStringLiteral("glimmerframe-test-server"),
                                                                 QStringLiteral("Glimmerframe tests"),
                                                                 QStringLiteral("1.0"), QStringLiteral("1.2")}));
                return true;
            }
            if (member == u"CloseNotification") {
                if (!expect(message, connection, QStringLiteral("u"))) return true;
                const uint id = message.arguments().at(0).toUInt();
                // The id is widened to qint64 because QJsonValue has no unsigned constructor, and
                // this way any uint fits.
                record({{QStringLiteral("method"), member}, {QStringLiteral("id"), qint64{id}}});
                connection.send(message.createReply());
                // The id is not checked against those handed out. Reason 3 is the spec's "closed
                // by a call to CloseNotification".
                emitSignal(connection, QStringLiteral("NotificationClosed"), {id, uint{3}});
                return true;
            }
        } else if (interface == controlInterface) {
            if (member == u"InvokeAction") {
                if (!expect(message, connection, QStringLiteral("us"))) return true;
                // The reply goes out before the signal, and control calls are not written to the
                // log.
                connection.send(message.createReply());
                emitSignal(connection, QStringLiteral("ActionInvoked"),
                           {message.arguments().at(0).toUInt(), message.arguments().at(1).toString()});
                return true;
            }
            if (member == u"Close") {
                if (!expect(message, connection, QStringLiteral("uu"))) return true;
                connection.send(message.createReply());
                emitSignal(connection, QStringLiteral("NotificationClosed"),
                           {message.arguments().at(0).toUInt(), message.arguments().at(1).toUInt()});
                return true;
            }
        }
        // This is reached for unknown members of either interface and for any other interface.
        record({{QStringLiteral("method"), member}, {QStringLiteral("rejected"), QStringLiteral("unknown method")}});
        connection.send(message.createErrorReply(
            QDBusError::UnknownMethod,
            QStringLiteral("No such method \"%1\" on interface \"%2\"").arg(member, interface)));
        return true;
    }

private:
    bool notify(const QDBusMessage& message, const QDBusConnection& connection) {
        // The signature covers the spec's eight arguments: app_name, replaces_id, app_icon,
        // summary, body, actions, hints and expire_timeout.
        if (!expect(message, connection, QStringLiteral("susssasa{sv}i"))) return true;
        const QVariantList arguments = message.arguments();
        // The id is taken before the image-data check, so a Notify rejected for its image still
        // uses one up. A signature rejection does not.
        const uint id = nextId_++;

        QJsonObject hints;
        // The a{sv} argument can arrive as a QDBusArgument, which qdbus_cast demarshals into a
        // map.
        const QVariantMap hintMap = qdbus_cast<QVariantMap>(arguments.at(6));
        for (auto hint = hintMap.constBegin(); hint != hintMap.constEnd(); ++hint)
            hints.insert(hint.key(), hintValue(hint.value()));
        // Only image-data is validated; any other structured hint is just recorded with its
        // signature.
        if (hints.contains(u"image-data")) {
            if (const QString problem = imageDataProblem(hints.value(u"image-data").toObject()); !problem.isEmpty()) {
                record({{QStringLiteral("method"), message.member()}, {QStringLiteral("rejected"), problem}});
                connection.send(message.createErrorReply(QDBusError::InvalidArgs, problem));
                return true;
            }
        }

        // replaces_id is only recorded. The id given out is always a new one.
        record({
            {QStringLiteral("method"), QStringLiteral("Notify")},
            {QStringLiteral("app_name"), arguments.at(0).toString()},
            {QStringLiteral("replaces_id"), qint64{arguments.at(1).toUInt()}},
            {QStringLiteral("app_icon"), arguments.at(2).toString()},
            {QStringLiteral("summary"), arguments.at(3).toString()},
            {QStringLiteral("body"), arguments.at(4).toString()},
            {QStringLiteral("actions"), QJsonArray::fromStringList(arguments.at(5).toStringList())},
            {QStringLiteral("hints"), hints},
            {QStringLiteral("expire_timeout"), arguments.at(7).toInt()},
            {QStringLiteral("id"), qint64{id}},
            {QStringLiteral("answered"), !silent_},
        });

        // A delayed reply stops QtDBus from answering automatically, so the caller waits until its
        // own timeout.
        if (silent_) {
            // Keep the call open for ever, like a daemon that hangs.
            message.setDelayedReply(true);
            return true;
        }
        // This needs a non-empty actions list. The key is always "default", whether or not the
        // client offered it, and the signal is sent ahead of the reply.
        if (clickFirst_ && !arguments.at(5).toStringList().isEmpty())
            emitSignal(connection, QStringLiteral("ActionInvoked"), {id, QStringLiteral("default")});
        connection.send(message.createReply(QVariant::fromValue(id)));
        return true;
    }

    // Plain values convert directly; structures and other compound types arrive as QDBusArgument.
    static QJsonValue hintValue(const QVariant& value) {
        if (value.userType() != qMetaTypeId<QDBusArgument>()) return QJsonValue::fromVariant(value);
        const QDBusArgument argument = value.value<QDBusArgument>();
        QJsonObject result{{QStringLiteral("signature"), argument.currentSignature()}};
        // Any other structure is recorded by signature alone; imageDataProblem later rejects it if
        // it sits under image-data.
        if (argument.currentSignature() != u"(iiibiiay)") return result;
        int width = 0, height = 0, rowstride = 0, bitsPerSample = 0, channels = 0;
        bool hasAlpha = false;
        QByteArray data;
        argument.beginStructure();
        // The extraction order follows (iiibiiay): width, height, rowstride, has_alpha,
        // bits_per_sample, channels, data.
        argument >> width >> height >> rowstride >> hasAlpha >> bitsPerSample >> channels >> data;
        argument.endStructure();
        QJsonArray firstPixel;
        // This is bounded by both counts. For example, channels 4 with 3 bytes of data yields
        // three entries, and a negative channel count yields none.
        for (int byte = 0; byte < std::min<int>(channels, static_cast<int>(data.size())); ++byte)
            firstPixel.append(static_cast<unsigned char>(data.at(byte)));
        result.insert(QStringLiteral("width"), width);
        result.insert(QStringLiteral("height"), height);
        result.insert(QStringLiteral("rowstride"), rowstride);
        result.insert(QStringLiteral("has_alpha"), hasAlpha);
        result.insert(QStringLiteral("bits_per_sample"), bitsPerSample);
        result.insert(QStringLiteral("channels"), channels);
        result.insert(QStringLiteral("bytes"), static_cast<qint64>(data.size()));
        result.insert(QStringLiteral("first_pixel"), firstPixel);
        return result;
    }

    // What a real daemon would refuse in an image-data hint; empty when it is sound.
    static QString imageDataProblem(const QJsonObject& image) {
        if (image.value(u"signature").toString() != u"(iiibiiay)")
            return QStringLiteral("image-data of type ") + image.value(u"signature").toString();
        // Example: width 2, height 3, no alpha (so 3 channels), rowstride 8. The layout passes
        // because 8 ≥ 6, and the bytes needed are 8·2 + 2·3 = 22, since the last row need not be
        // padded.
        const int width = image.value(u"width").toInt(), height = image.value(u"height").toInt();
        const int channels = image.value(u"channels").toInt();
        if (width <= 0 || height <= 0 || image.value(u"bits_per_sample").toInt() != 8 ||
            channels != (image.value(u"has_alpha").toBool() ? 4 : 3) ||
            image.value(u"rowstride").toInt() < width * channels)
            return QStringLiteral("image-data with an impossible layout");
        const qint64 needed = qint64{image.value(u"rowstride").toInt()} * (height - 1) + qint64{width} * channels;
        // bytes was stored as qint64, so it is read back with toInteger to compare against the
        // 64-bit need.
        if (image.value(u"bytes").toInteger() < needed) return QStringLiteral("image-data with too few bytes");
        return {};
    }

    // Real daemons answer InvalidArgs to any other argument types.
    bool expect(const QDBusMessage& message, const QDBusConnection& connection, const QString& signature) {
        // This is an exact string match. Methods without arguments pass an empty signature, so any
        // argument at all is rejected.
        if (message.signature() == signature) return true;
        record({{QStringLiteral("method"), message.member()},
                {QStringLiteral("rejected"), QStringLiteral("signature ") + message.signature()}});
        connection.send(message.createErrorReply(
            QDBusError::InvalidArgs,
            QStringLiteral("Expected signature \"%1\", got \"%2\"").arg(signature, message.signature())));
        return false;
    }

    void emitSignal(const QDBusConnection& connection, const QString& name, const QVariantList& arguments) {
        // Every signal uses the notifications interface, so clients subscribed to the daemon's
        // signals see control-triggered ones too.
        QDBusMessage signal = QDBusMessage::createSignal(objectPath, notificationsInterface, name);
        signal.setArguments(arguments);
        connection.send(signal);
    }

    void record(const QJsonObject& entry) {
        // The compact form keeps each entry on one line, which line-by-line readers depend on.
        log_.write(QJsonDocument(entry).toJson(QJsonDocument::Compact));
        log_.write("\n");
        // The flush happens after every entry, so a test can read the log while the server keeps
        // running.
        log_.flush();
    }

    QFile& log_;
    bool silent_;
    bool clickFirst_;
    QStringList capabilities_;
    // The counter starts at 1 and is shared by all Notify calls; only calls that pass the
    // signature check advance it.
    uint nextId_ = 1;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);

    QCommandLineParser parser;
    const QCommandLineOption logOption(QStringLiteral("log"), QStringLiteral("File of JSON lines."),
                                       QStringLiteral("file"));
    const QCommandLineOption silentOption(QStringLiteral("silent"), QStringLiteral("Never answer Notify."));
    // When the option is absent, the capabilities are "actions" and "body".
    const QCommandLineOption capabilitiesOption(QStringLiteral("capabilities"),
                                                QStringLiteral("Comma-separated capabilities."), QStringLiteral("list"),
                                                QStringLiteral("actions,body"));
    const QCommandLineOption clickFirstOption(QStringLiteral("click-first"),
                                              QStringLiteral("Click a notification before answering Notify."));
    parser.addOptions({logOption, silentOption, clickFirstOption, capabilitiesOption});
    // process() exits on its own for --help or an unknown option.
    parser.process(application);
    if (!parser.isSet(logOption)) {
        std::fprintf(stderr, "test_notification_server: --log FILE is required\n");
        // Exit code 2 marks a usage error, and 1 marks failures at run time.
        return 2;
    }

    QFile log(parser.value(logOption));
    // The file is opened in append mode, so earlier content stays and new calls follow it.
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) {
        std::fprintf(stderr, "test_notification_server: cannot open %s\n", qPrintable(log.fileName()));
        return 1;
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "test_notification_server: no session bus\n");
        return 1;
    }
    Server server(log, parser.isSet(silentOption), parser.isSet(clickFirstOption),
                  parser.value(capabilitiesOption).split(u',', Qt::SkipEmptyParts));
    // The object first, so that whoever sees the name can call it at once.
    if (!bus.registerVirtualObject(objectPath, &server) ||
        !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
        // The message is the bus's last error, whichever of the two registrations failed.
        std::fprintf(stderr, "test_notification_server: cannot register: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    // "ready" is printed only after both registrations, and stdout is flushed because a pipe is
    // block-buffered.
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
