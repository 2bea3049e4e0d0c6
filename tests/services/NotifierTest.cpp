// Notifications over a real message bus, the alert sink and the screen-capture
// permission helpers. Runs under with-xvfb.sh (a private X server).
//
// The notification tests run their own message bus that starts nothing on
// demand: on the session bus a call to a missing server would start the
// desktop's notification daemon. The server is tests/support/TestNotificationServer
// (strict about argument types, records every call) or, once, the real dunst.
#include <optional>
#include <ostream>
#include <vector>

#include <csignal>

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include "app/services/Alerts.h"
#include "app/services/FileRouter.h"
#include "app/services/Notifier.h"
#include "app/services/Permissions.h"
#include "app/services/SymbolIcons.h"
#include "platform/SystemLog.h"
#include "support/LogCapture.h"
#include "support/QtTestSupport.h"

// Readable QString values in failure messages.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// Runs the application's Notifier against a notification server on a dbus-daemon the suite starts
// itself, then checks the Alerts sink and the Permissions screen-capture helpers. NotifierTest
// makes one PrivateBus for the whole suite. Each test starts a TestServer, a ServerProcess child
// that holds the notification name and logs every call as JSON lines, and posts through a Notifier
// on the same bus. The test then drives clicks through the server's control interface. Clicks
// reach the FileRouter handlers installed in SetUp, which append to the opened vector the tests
// inspect. A server must hold the name before the Notifier posts, and ServerProcess waits for the
// name to appear and to vanish, so two servers never hold it at once.
const QString notificationService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationPath = QStringLiteral("/org/freedesktop/Notifications");
const QString notificationInterface = QStringLiteral("org.freedesktop.Notifications");
// Methods on this interface, InvokeAction and Close, are called only on the test server; they
// stand in for what a user's click or a close on screen would make the server emit.
const QString controlInterface = QStringLiteral("org.glimmerframe.TestNotificationServer");

// Helper processes end with the test binary, even when it crashes.
void endWithParent(QProcess& process) {
    // The modifier runs in the child between fork and exec, so the kernel sends SIGTERM to the
    // child when the thread that started it dies; without it a crashed test run would leave
    // dbus-daemon or a server running.
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

// A QApplication exists only when one was built for a display; with a bare QCoreApplication this
// is false, and the tests that need windows skip.
bool haveDisplay() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// A message bus of our own, without services started on demand.
class PrivateBus {
public:
    // Any failure here (config not writable, daemon not started, no address line within five
    // seconds) leaves address empty, which SetUp turns into a failed assertion in every test.
    PrivateBus() {
        const QString config = directory_.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) return;
        // The policy lets every client own any name and send to any destination, so test servers
        // can claim the notification name and a second client can send a forged signal; no service
        // directory is listed, so the daemon starts nothing on demand.
        file.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        file.close();
        endWithParent(daemon_);
        // --nofork keeps the daemon as this QProcess's own child so terminate() reaches it, and
        // --print-address=1 writes the bus address as one line on standard output, which is read
        // below.
        daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                      QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!daemon_.waitForStarted(5000)) return;
        // The address can arrive some time after the process has started; canReadLine is true only
        // once the whole line, newline included, has been received.
        waitUntil([this] { return daemon_.canReadLine(); }, 5000);
        // trimmed() drops the newline; the result is the address every connection and every child
        // environment uses.
        address = QString::fromUtf8(daemon_.readLine()).trimmed();
    }

    // Both named connections are dropped before the daemon ends, so no Qt connection outlives its
    // bus; daemon_ is destroyed before directory_, so the config file is still there while the
    // daemon shuts down.
    ~PrivateBus() {
        QDBusConnection::disconnectFromBus(connectionName);
        QDBusConnection::disconnectFromBus(QStringLiteral("notifier-tests-other"));
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }

    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // connectToBus with a name already in use returns that existing connection, so every call here
    // shares one client of the private bus.
    QDBusConnection connection() const { return QDBusConnection::connectToBus(address, connectionName); }
    // A second client on the same bus: another program.
    QDBusConnection otherClient() const {
        // A different connection name gives a separate client with its own unique bus name, which
        // is how the tests play another program or a forger.
        return QDBusConnection::connectToBus(address, QStringLiteral("notifier-tests-other"));
    }

    // Children inherit the test's environment with only the session bus address replaced, so
    // servers and tools reach the private bus and not the desktop's.
    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        return environment;
    }

    // Asks the bus daemon synchronously whether any client owns the notification name; an error
    // reply yields the default value, false.
    bool serverPresent() const { return connection().interface()->isServiceRegistered(notificationService).value(); }

    QString address;

private:
    const QString connectionName = QStringLiteral("notifier-tests");
    QTemporaryDir directory_;
    QProcess daemon_;
};

// A child process that holds the notification server's name while it lives.
class ServerProcess {
public:
    // waitForStarted waits only for the program to start; the server claims its bus name later,
    // which waitForName checks. The server's standard error is forwarded to the test's output.
    ServerProcess(const PrivateBus& bus, const QString& program, const QStringList& arguments) : bus_(bus) {
        process_.setProcessEnvironment(bus.environment());
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        endWithParent(process_);
        process_.start(program, arguments);
        process_.waitForStarted(5000);
    }

    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Any owner of the name counts, so this means this server only while no other server is
    // running; it gives up after ten seconds.
    bool waitForName() {
        return waitUntil([this] { return bus_.serverPresent(); }, 10000);
    }

    // Ends the process and waits until the bus has let go of the name.
    void stop() {
        // A process that never started or has already stopped is skipped, so stop() may run twice,
        // once from a test and again from the destructor.
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        process_.waitForFinished(5000);
        // The process having exited does not mean the daemon has released its name; waiting for
        // the name to go keeps the next server from finding it taken.
        waitUntil([this] { return !bus_.serverPresent(); }, 5000);
    }

private:
    const PrivateBus& bus_;
    QProcess process_;
};

// The test notification server and the calls it recorded.
class TestServer {
public:
    // The server program's path comes from the GLIMMERFRAME_NOTIFICATION_SERVER environment
    // variable. Members are built in declaration order: directory_ exists before logPath_ names a
    // file in it, and both exist before process_ passes that path to the server.
    TestServer(const PrivateBus& bus, const QStringList& options = {})
        : logPath_(directory_.filePath(QStringLiteral("calls.jsonl"))),
          process_(bus, qEnvironmentVariable("GLIMMERFRAME_NOTIFICATION_SERVER"),
                   QStringList{QStringLiteral("--log"), logPath_} + options) {}

    bool start() { return process_.waitForName(); }
    void stop() { process_.stop(); }

    // Rereads the whole log on each call, one JSON object per line; blank lines, such as the one
    // after the last newline, are skipped, and a log not yet written gives an empty list.
    QList<QJsonObject> calls() const {
        QList<QJsonObject> result;
        QFile file(logPath_);
        if (!file.open(QIODevice::ReadOnly)) return result;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty()) result.append(QJsonDocument::fromJson(line).object());
        return result;
    }

    // Only accepted Notify calls: an entry with a "rejected" key records a call the server
    // refused, for example over an argument type, and appears in rejections() instead.
    QList<QJsonObject> notifyCalls() const {
        QList<QJsonObject> result;
        for (const QJsonObject& call : calls())
            if (call.value(QStringLiteral("method")).toString() == QLatin1String("Notify") &&
                !call.contains(QStringLiteral("rejected")))
                result.append(call);
        return result;
    }

    // Each refusal reads "method: reason", so a failed expectation prints what the server objected
    // to.
    QStringList rejections() const {
        QStringList result;
        for (const QJsonObject& call : calls())
            if (call.contains(QStringLiteral("rejected")))
                result.append(call.value(QStringLiteral("method")).toString() + QStringLiteral(": ") +
                              call.value(QStringLiteral("rejected")).toString());
        return result;
    }

    // Waits for the count-th Notify (1-based) and returns the id it was given.
    std::optional<quint32> idOfNotify(qsizetype count) const {
        // Waits with waitUntil's default timeout and gives nullopt if fewer than count calls
        // appear; for count 2 it returns the "id" field of the entry at index 1.
        if (!waitUntil([&] { return notifyCalls().size() >= count; })) return std::nullopt;
        return static_cast<quint32>(notifyCalls().at(count - 1).value(QStringLiteral("id")).toInteger());
    }

private:
    // Reverse destruction order ends the server process first, then forgets the log path, then
    // removes the directory holding the log.
    QTemporaryDir directory_;
    QString logPath_;
    ServerProcess process_;
};

// One entry per path a FileRouter handler received: its destination, the path decoded from bytes,
// and whether the handler ran on the application's thread.
struct Opened {
    FileRouter::Destination destination;
    QString path;
    bool onMainThread;
};

class NotifierTest : public ::testing::Test {
protected:
    // One bus serves every test in the suite; each test starts and ends its own server on it.
    static void SetUpTestSuite() { bus_ = new PrivateBus; }
    static void TearDownTestSuite() {
        delete bus_;
        // Cleared so the static never points at the freed bus.
        bus_ = nullptr;
    }

    void SetUp() override {
        // An empty address means PrivateBus could not start the daemon; failing here stops the
        // test before any bus call.
        ASSERT_FALSE(bus_->address.isEmpty()) << "dbus-daemon did not start";
        ASSERT_TRUE(bus_->connection().isConnected());
        // record makes one handler per destination; the handler adds an entry for every path it is
        // given, so a click that opened two files would add two entries.
        auto record = [this](FileRouter::Destination destination) {
            return [this, destination](const QList<QByteArray>& paths) {
                for (const QByteArray& path : paths)
                    opened.push_back({destination, QFile::decodeName(path),
                                      QThread::currentThread() == QCoreApplication::instance()->thread()});
            };
        };
        // The first handler records recordingResult and the second editor; tests compare each
        // entry's destination against these.
        files.setHandlers(record(FileRouter::Destination::recordingResult), record(FileRouter::Destination::editor));
    }

    static const PrivateBus& bus() { return *bus_; }

    // The server's test control: it emits the signal as a click would.
    static void click(quint32 id, const QString& actionKey = QStringLiteral("default")) {
        // A synchronous call to the test server's control method, which emits the signal a click
        // on the notification would; an error reply, for example for an id the server does not
        // know, fails the expectation without stopping the test.
        QDBusMessage call = QDBusMessage::createMethodCall(notificationService, notificationPath, controlInterface,
                                                           QStringLiteral("InvokeAction"));
        call << id << actionKey;
        const QDBusMessage reply = bus_->connection().call(call);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    static void closeOnServer(quint32 id) {
        QDBusMessage call = QDBusMessage::createMethodCall(notificationService, notificationPath, controlInterface,
                                                           QStringLiteral("Close"));
        // The second argument is the close reason the server reports; in the notification
        // specification 2 means dismissed by the user.
        call << id << quint32{2};
        EXPECT_EQ(bus_->connection().call(call).type(), QDBusMessage::ReplyMessage);
    }

    // Collects system-log lines written during the test; several tests require it to stay empty.
    LogCapture log;
    FileRouter files;
    // Filled by the handlers from SetUp; tests wait on its size to learn that a click was handled.
    std::vector<Opened> opened;

private:
    static PrivateBus* bus_;
};

// Set in SetUpTestSuite before any test runs and cleared in TearDownTestSuite.
PrivateBus* NotifierTest::bus_ = nullptr;

TEST_F(NotifierTest, PostsTitleBodyAndTheDefaultActionOnlyWithAFile) {
    TestServer server(bus());
    ASSERT_TRUE(server.start());
    Notifier notifier(bus().connection(), files);
    // The other tests post without calling setUp() first.
    notifier.setUp();

    notifier.notify(QStringLiteral("Glimmer captured"), QStringLiteral("Saved to A & B/<shot>.png"),
                    QStringLiteral("/home/me/A & B/<shot>.png"));
    notifier.notify(QStringLiteral("Glimmer copied to clipboard"), QStringLiteral("Not saved"));
    // Waits until the server has logged two Notify calls; the checks below take the first entry
    // for the first post.
    ASSERT_TRUE(server.idOfNotify(2));

    const QList<QJsonObject> calls = server.notifyCalls();
    for (const QJsonObject& call : calls) {
        EXPECT_EQ(call.value(QStringLiteral("app_name")).toString(), QStringLiteral("Glimmerframe"));
        // replaces_id 0 asks for a new notification, expire_timeout -1 leaves the time on screen
        // to the server, and a post with no picture carries no hints.
        EXPECT_EQ(call.value(QStringLiteral("replaces_id")), 0);
        EXPECT_EQ(call.value(QStringLiteral("app_icon")).toString(), notifier.applicationIconUri());
        EXPECT_EQ(call.value(QStringLiteral("hints")), QJsonObject());
        EXPECT_EQ(call.value(QStringLiteral("expire_timeout")), -1);
    }
    EXPECT_EQ(calls.at(0).value(QStringLiteral("summary")).toString(), QStringLiteral("Glimmer captured"));
    // This server reads no markup: the body goes as it is.
    EXPECT_EQ(calls.at(0).value(QStringLiteral("body")).toString(), QStringLiteral("Saved to A & B/<shot>.png"));
    // Only the post with a file gets the default action, labelled Open; the clipboard post has no
    // actions, so a click on it has nothing to open.
    EXPECT_EQ(calls.at(0).value(QStringLiteral("actions")),
              QJsonArray({QStringLiteral("default"), QStringLiteral("Open")}));
    EXPECT_EQ(calls.at(1).value(QStringLiteral("summary")).toString(), QStringLiteral("Glimmer copied to clipboard"));
    EXPECT_EQ(calls.at(1).value(QStringLiteral("body")).toString(), QStringLiteral("Not saved"));
    EXPECT_EQ(calls.at(1).value(QStringLiteral("actions")), QJsonArray());

    EXPECT_TRUE(server.rejections().isEmpty()) << server.rejections().join(u'\n').toStdString();
    // The message after << is evaluated only when the expectation fails, that is when the vector
    // holds a line, so front() never reads an empty vector.
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

// Every notification names the application icon, a file the server can read;
// a picture goes along as a thumbnail in the "image-data" hint, of exactly the
// types the servers check, its pixels as red, green, blue, alpha bytes.
TEST_F(NotifierTest, CarriesTheApplicationIconAndAThumbnailOfThePicture) {
    // Thumbnails keep the aspect ratio with the longer side scaled to at most 128: 400x200 becomes
    // 128x64, 64x32 is smaller already and stays, 8000x20 would be 128x0.32 and keeps one row, and
    // 30x3000 becomes 1x128.
    const struct {
        const char* what;
        QSize size;
        QImage::Format format;
        QColor color;
        QSize thumbnail;
    } cases[] = {
        {"a wide capture", {400, 200}, QImage::Format_RGB32, QColor(200, 30, 40), {128, 64}},
        {"a small one, translucent", {64, 32}, QImage::Format_ARGB32, QColor(10, 20, 30, 128), {64, 32}},
        {"a long strip", {8000, 20}, QImage::Format_RGB32, QColor(0, 90, 250), {128, 1}},
        {"a tall one", {30, 3000}, QImage::Format_ARGB32_Premultiplied, QColor(250, 250, 0), {1, 128}},
    };
    TestServer server(bus());
    ASSERT_TRUE(server.start());
    Notifier notifier(bus().connection(), files);

    // Counts Notify calls so far; each case waits for its own call before reading it, so the entry
    // at posted - 1 is this case's.
    qsizetype posted = 0;
    for (const auto& example : cases) {
        SCOPED_TRACE(example.what);
        QImage picture(example.size, example.format);
        // A fresh QImage holds no defined pixels until filled; one color everywhere means the
        // first pixel of the scaled thumbnail still has exactly that color.
        picture.fill(example.color);
        notifier.notify(QStringLiteral("Glimmer captured"), QStringLiteral("Saved"), QStringLiteral("/tmp/a.png"),
                        picture);
        ASSERT_TRUE(server.idOfNotify(++posted));
        const QJsonObject image = server.notifyCalls()
                                      .at(posted - 1)
                                      .value(QStringLiteral("hints"))
                                      .toObject()
                                      .value("image-data")
                                      .toObject();
        // The D-Bus signature of the image-data hint: width, height, rowstride, has_alpha, bits
        // per sample, channels, then the pixel bytes.
        EXPECT_EQ(image.value("signature").toString(), QStringLiteral("(iiibiiay)"));
        EXPECT_EQ(QSize(image.value("width").toInt(), image.value("height").toInt()), example.thumbnail);
        // True even for the opaque RGB32 cases: every thumbnail goes out with four channels.
        EXPECT_TRUE(image.value("has_alpha").toBool());
        EXPECT_EQ(image.value("bits_per_sample").toInt(), 8);
        EXPECT_EQ(image.value("channels").toInt(), 4);
        // A row may carry padding beyond four bytes a pixel, but the byte count must be exactly
        // rowstride times height: 128x64 with a 512-byte stride needs 32768 bytes.
        EXPECT_GE(image.value("rowstride").toInt(), example.thumbnail.width() * 4);
        EXPECT_EQ(image.value("bytes").toInteger(),
                  qint64{image.value("rowstride").toInt()} * example.thumbnail.height());
        // The first pixel must equal the fill color in red, green, blue, alpha order, alpha 128
        // for the translucent case and 255 for the opaque ones.
        EXPECT_EQ(image.value("first_pixel"), QJsonArray({example.color.red(), example.color.green(),
                                                          example.color.blue(), example.color.alpha()}));
    }
    EXPECT_TRUE(server.rejections().isEmpty()) << server.rejections().join(u'\n').toStdString();

    // The first test already checked that every call carries the same icon URI, so the first
    // call's URI stands for all.
    const QString icon = server.notifyCalls().at(0).value(QStringLiteral("app_icon")).toString();
    ASSERT_TRUE(icon.startsWith(QStringLiteral("file:///"))) << icon.toStdString();
    // The file behind the URI must hold the 128-pixel application image; converting it to
    // premultiplied ARGB32 compares the two in one pixel format.
    EXPECT_EQ(QImage(QUrl(icon).toLocalFile()).convertToFormat(QImage::Format_ARGB32_Premultiplied),
              SymbolIcons::applicationImage(128));
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

TEST_F(NotifierTest, EscapesTheBodyForAServerThatReadsMarkup) {
    // Announcing body-markup means the Notifier has to escape &, < and > in the body, so "A & B"
    // arrives as "A &amp; B".
    TestServer server(bus(), {QStringLiteral("--capabilities"), QStringLiteral("actions,body,body-markup")});
    ASSERT_TRUE(server.start());
    Notifier notifier(bus().connection(), files);

    notifier.notify(QStringLiteral("Recording <1> & more"), QStringLiteral("Saved to A & B/<b>x</b>.mp4"));
    ASSERT_TRUE(server.idOfNotify(1));
    const QJsonObject call = server.notifyCalls().at(0);
    EXPECT_EQ(call.value(QStringLiteral("body")).toString(),
              QStringLiteral("Saved to A &amp; B/&lt;b&gt;x&lt;/b&gt;.mp4"));
    EXPECT_EQ(call.value(QStringLiteral("summary")).toString(), QStringLiteral("Recording <1> & more")); // never markup
}

// The destination follows the file's last extension without regard to case: .MP4, .mov and .m4v go
// to recording results, while a .jpeg inside a folder named old.mp4, and a name with no extension,
// go to the editor.
TEST_F(NotifierTest, ClickOpensTheFileByItsExtensionOnTheMainThread) {
    const struct {
        const char* path;
        FileRouter::Destination destination;
    } cases[] = {
        {"/home/me/Pictures/Screenshot 1.png", FileRouter::Destination::editor},
        {"/home/me/Movies/Recording.MP4", FileRouter::Destination::recordingResult},
        {"/home/me/Movies/clip.mov", FileRouter::Destination::recordingResult},
        {"/home/me/Movies/clip.m4v", FileRouter::Destination::recordingResult},
        {"/home/me/old.mp4 folder/shot.jpeg", FileRouter::Destination::editor},
        {"/home/me/it's \"quoted\"", FileRouter::Destination::editor},
    };
    TestServer server(bus());
    ASSERT_TRUE(server.start());
    Notifier notifier(bus().connection(), files);

    qsizetype posted = 0;
    for (const auto& example : cases) {
        SCOPED_TRACE(example.path);
        const QString path = QString::fromUtf8(example.path);
        notifier.notify(QStringLiteral("Recording saved"), QStringLiteral("file"), path);
        // Each case posts and then waits for its own id, so ids and paths pair one to one.
        const std::optional<quint32> id = server.idOfNotify(++posted);
        ASSERT_TRUE(id);
        const std::size_t before = opened.size();
        click(*id);
        // Waits for the vector to grow, not for it to be non-empty, because earlier cases have
        // already filled it.
        ASSERT_TRUE(waitUntil([&] { return opened.size() > before; }));
        EXPECT_EQ(opened.back().path, path);
        EXPECT_EQ(opened.back().destination, example.destination);
        EXPECT_TRUE(opened.back().onMainThread);
    }
    // After the last click, a short spin gives any second opening of a file time to show up in the
    // count.
    spinEventLoop(100);
    EXPECT_EQ(opened.size(), std::size(cases));
}

// The bus library hands a signal and a reply to us on separate paths: a click
// may come in before the answer that tells its notification's id.
TEST_F(NotifierTest, AClickThatComesBeforeTheServersAnswerStillOpensTheFile) {
    // The test passes only if a click signal that arrives before the reply to Notify is kept until
    // the reply names its id, and then opens the file.
    TestServer server(bus(), {QStringLiteral("--click-first")});
    ASSERT_TRUE(server.start());
    Notifier notifier(bus().connection(), files);
    notifier.notify(QStringLiteral("Glimmer captured"), QStringLiteral("file"), QStringLiteral("/home/me/early.png"));
    ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened.front().path, QStringLiteral("/home/me/early.png"));
    // The spin gives a second handling of the early click time to appear before the count is
    // checked.
    spinEventLoop(100);
    EXPECT_EQ(opened.size(), 1u) << "opened once";
}

TEST_F(NotifierTest, OnlyTheDefaultActionOfItsOwnFileNotificationsOpensAnything) {
    TestServer server(bus());
    ASSERT_TRUE(server.start());
    Notifier notifier(bus().connection(), files);
    const QString path = QStringLiteral("/home/me/shot.png");

    notifier.notify(QStringLiteral("Glimmer captured"), QStringLiteral("Saved to me/shot.png"), path);
    const std::optional<quint32> withFile = server.idOfNotify(1);
    notifier.notify(QStringLiteral("Glimmer captured"), QStringLiteral("not saved"));
    const std::optional<quint32> withoutFile = server.idOfNotify(2);
    ASSERT_TRUE(withFile && withoutFile);

    // Another program's notification on the same server.
    QDBusMessage foreign = QDBusMessage::createMethodCall(notificationService, notificationPath, notificationInterface,
                                                          QStringLiteral("Notify"));
    // Argument types follow the Notify signature: app name, replaces id, icon, summary, body,
    // actions, hints, timeout; the strict test server rejects a call with any other type.
    foreign << QStringLiteral("other") << quint32{0} << QString() << QStringLiteral("theirs") << QString()
            << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << QVariantMap() << qint32{-1};
    // Sent from the second connection, so the server holds this notification under another
    // client's name.
    const QDBusMessage foreignReply = bus().otherClient().call(foreign);
    ASSERT_EQ(foreignReply.type(), QDBusMessage::ReplyMessage) << foreignReply.errorMessage().toStdString();
    // The reply's only argument is the id the server assigned.
    const quint32 foreignId = foreignReply.arguments().at(0).toUInt();

    // Four clicks that must open nothing: another program's notification, the post without a file,
    // a non-default action key on the file post, and the forged signal below.
    click(foreignId);
    click(*withoutFile);
    click(*withFile, QStringLiteral("other"));
    // A signal that claims to come from the server but is sent by another client.
    QDBusMessage forged =
        QDBusMessage::createSignal(notificationPath, notificationInterface, QStringLiteral("ActionInvoked"));
    // The forged signal names the real file notification and its default action, so only who sent
    // it tells it apart from a real click.
    forged << *withFile << QStringLiteral("default");
    ASSERT_TRUE(bus().otherClient().send(forged));
    // 300 ms gives any wrongly accepted signal time to reach a handler before the test checks that
    // none did.
    spinEventLoop(300);
    EXPECT_TRUE(opened.empty());

    // The genuine default click still opens the file: ignoring the others did not make the
    // Notifier forget this notification.
    click(*withFile);
    ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
    // The spin shows that one click opens the file once.
    spinEventLoop(100);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front().path, path);
}

TEST_F(NotifierTest, ForgetsNotificationsThatClosedOrWhoseServerWentAway) {
    auto server = std::make_unique<TestServer>(bus());
    ASSERT_TRUE(server->start());
    Notifier notifier(bus().connection(), files);

    notifier.notify(QStringLiteral("Glimmer captured"), QStringLiteral("one"), QStringLiteral("/tmp/one.png"));
    const std::optional<quint32> closed = server->idOfNotify(1);
    notifier.notify(QStringLiteral("Glimmer captured"), QStringLiteral("two"), QStringLiteral("/tmp/two.png"));
    const std::optional<quint32> stale = server->idOfNotify(2);
    ASSERT_TRUE(closed && stale);
    // The server closes the notification as if the user dismissed it; a click on the same id
    // afterwards must open nothing.
    closeOnServer(*closed);
    click(*closed);
    spinEventLoop(200);
    EXPECT_TRUE(opened.empty());

    // A new server counts its ids afresh: the old ids mean other notifications.
    server.reset();
    server = std::make_unique<TestServer>(bus());
    ASSERT_TRUE(server->start());
    // The new server counts its ids from the start, so this old id may now name another
    // notification or none; opening nothing shows the Notifier dropped the old server's ids.
    click(*stale);
    spinEventLoop(200);
    EXPECT_TRUE(opened.empty());

    notifier.notify(QStringLiteral("Glimmer captured"), QStringLiteral("three"), QStringLiteral("/tmp/three.png"));
    // Counts in the new server's log, which starts empty, so 1 is the post just made.
    const std::optional<quint32> fresh = server->idOfNotify(1);
    ASSERT_TRUE(fresh);
    click(*fresh);
    ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened.front().path, QStringLiteral("/tmp/three.png"));
}

TEST_F(NotifierTest, AClickRunsItsHandlerAndOnlyTheNewestHandlersAreKept) {
    TestServer server(bus());
    ASSERT_TRUE(server.start());
    Notifier notifier(bus().connection(), files);
    // Files hold only their paths: more of them than handlers stay clickable.
    for (int n = 0; n <= Notifier::maxRemembered; ++n)
        notifier.notify(QStringLiteral("Glimmer captured"), QStringLiteral("Saved"),
                        QStringLiteral("/tmp/%1.png").arg(n));
    std::vector<int> clicked;
    // One more than the limit, so exactly one handler, the first posted, is past the bound.
    const int count = static_cast<int>(Notifier::maxRemembered) + 1;
    for (int n = 0; n < count; ++n)
        notifier.notify(QStringLiteral("Glimmer captured"), QStringLiteral("Click to open in the editor."),
                        [&clicked, n] { clicked.push_back(n); });
    std::vector<quint32> ids;
    // ids holds every post in posting order: maxRemembered + 1 file posts, then count handler
    // posts. With a limit of 3, ids 0 to 3 are files and ids 4 to 7 are handlers 0 to 3.
    for (qsizetype n = 1; n <= Notifier::maxRemembered + 1 + count; ++n) {
        const std::optional<quint32> id = server.idOfNotify(n);
        ASSERT_TRUE(id) << n;
        ids.push_back(*id);
    }
    // The server's answers may be handled in any order; "oldest" means posted first.
    click(ids.front());
    ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened.front().path, QStringLiteral("/tmp/0.png"));

    click(ids.at(static_cast<std::size_t>(Notifier::maxRemembered) +
                 1)); // the oldest handler was let go to bound what handlers hold
    // Of the two handler clicks, only the newest, n = count - 1, may run; with a limit of 3
    // clicked must end as {3}.
    click(ids.back());
    ASSERT_TRUE(waitUntil([&] { return !clicked.empty(); }));
    spinEventLoop(100);
    EXPECT_EQ(clicked, std::vector<int>{count - 1});
}

TEST_F(NotifierTest, AServerThatNeverAnswersCostsTheCallerNothing) {
    // The server answers the query for what it supports and logs the Notify calls it receives, but
    // sends no reply to them, so the logged calls carry no usable ids.
    auto server = std::make_unique<TestServer>(bus(), QStringList{QStringLiteral("--silent")});
    ASSERT_TRUE(server->start());
    Notifier notifier(bus().connection(), files);
    notifier.setUp();
    // Nothing is asked of the server before there is something to show: a desktop that starts
    // its daemon on demand would start it for nothing.
    spinEventLoop(200);
    // An empty log shows that setUp() and the event loop sent nothing to the server.
    EXPECT_TRUE(server->calls().isEmpty());
    // It does answer what it supports, so posts go straight out once that is known.
    notifier.notify(QStringLiteral("Glimmer captured"), QStringLiteral("first"), QStringLiteral("/tmp/a.png"));
    // The call is logged although no reply comes.
    ASSERT_TRUE(server->idOfNotify(1));

    // Every post must return within 50 ms while earlier Notify calls still wait for replies; a
    // call that blocked for its reply would hang here until the bus's timeout.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QElapsedTimer timer;
        timer.start();
        notifier.notify(QStringLiteral("Glimmer captured"), QStringLiteral("body"), QStringLiteral("/tmp/a.png"));
        EXPECT_LT(timer.elapsed(), 50) << "attempt " << attempt;
    }
    // Every call went out without waiting for the one before.
    QElapsedTimer timer;
    timer.start();
    // Four posts in all; the fourth being logged within a second shows that posts were not held
    // back behind unanswered ones.
    ASSERT_TRUE(server->idOfNotify(4));
    EXPECT_LT(timer.elapsed(), 1000);
    // Without replies there are no ids, so no file could have been opened.
    EXPECT_TRUE(opened.empty());

    // The hung server goes; a working one takes its place.
    server.reset();
    server = std::make_unique<TestServer>(bus());
    ASSERT_TRUE(server->start());
    notifier.notify(QStringLiteral("Recording saved"), QStringLiteral("movie.mp4"), QStringLiteral("/tmp/movie.mp4"));
    const std::optional<quint32> id = server->idOfNotify(1);
    ASSERT_TRUE(id);
    click(*id);
    ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened.front().destination, FileRouter::Destination::recordingResult);
    // No log lines: calls that were left unanswered when the silent server went away are not
    // reported.
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

TEST_F(NotifierTest, WithoutAServerNotifyReturnsAtOnceAndSetUpLogsTheProblem) {
    // The previous test's server has released the name, and the private bus starts nothing on
    // demand, so no server is there.
    ASSERT_FALSE(bus().serverPresent());
    Notifier notifier(bus().connection(), files);
    notifier.setUp();
    QElapsedTimer timer;
    timer.start();
    notifier.notify(QStringLiteral("Glimmer captured"), QStringLiteral("body"), QStringLiteral("/tmp/a.png"));
    // Posting with no server must not block on the bus.
    EXPECT_LT(timer.elapsed(), 50);

    // The lines come in later, from the event loop; after two arrive, the spin gives a third line
    // time to appear, which the exact count then rules out.
    ASSERT_TRUE(waitUntil([&] { return log.lines.size() >= 2; }));
    spinEventLoop(200);
    ASSERT_EQ(log.lines.size(), 2u);
    const std::string prefix = "Glimmerframe: notification authorization error: ";
    // The first line has a fixed prefix followed by the bus error's text; the second gives the
    // outcome.
    EXPECT_EQ(log.lines[0].substr(0, prefix.size()), prefix);
    EXPECT_GT(log.lines[0].size(), prefix.size()) << "the bus's own words follow";
    EXPECT_EQ(log.lines[1], "Glimmerframe: notifications not authorised");
    EXPECT_TRUE(opened.empty());
}

// Runs a helper program on the private bus and returns what it printed.
QString runTool(const PrivateBus& bus, const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(bus.environment());
    process.start(program, arguments);
    // A program that does not finish within five seconds, or cannot be started at all, gives an
    // empty string; standard error is not read.
    if (!process.waitForFinished(5000)) return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

TEST_F(NotifierTest, WorksWithTheDunstDaemon) {
    const QString dunst = QStandardPaths::findExecutable(QStringLiteral("dunst"));
    // dunst and xdotool are looked up on PATH; without either, or without a display, the test
    // skips instead of failing.
    if (!haveDisplay() || dunst.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "needs a display, dunst and xdotool";

    QTemporaryDir directory;
    const QString config = directory.filePath(QStringLiteral("dunstrc"));
    {
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // markup = full lets dunst read markup in bodies, a left click invokes the default action
        // and then closes the notification, and timeout = 0 keeps it on screen until it is
        // clicked, so the click never races its expiry.
        file.write("[global]\n"
                   "    markup = full\n"
                   "    mouse_left_click = do_action, close_current\n"
                   "[urgency_normal]\n"
                   "    timeout = 0\n");
    }
    // ServerProcess gives dunst the private bus's address; the display comes from the inherited
    // environment.
    ServerProcess daemon(bus(), dunst, {QStringLiteral("-config"), config});
    ASSERT_TRUE(daemon.waitForName());

    Notifier notifier(bus().connection(), files);
    notifier.setUp();
    const QString path = QStringLiteral("/home/me/A & B/Screenshot 1.png");
    notifier.notify(QStringLiteral("Glimmer captured"), QStringLiteral("Saved to A & B/Screenshot 1.png"), path);
    ASSERT_TRUE(waitUntil([&] {
        // dunstctl asks dunst over the private bus how many notifications are on screen; the wait
        // ends when the post is displayed, before its window is searched for.
        return runTool(bus(), QStringLiteral("dunstctl"), {QStringLiteral("count"), QStringLiteral("displayed")}) ==
               u"1";
    }));

    // A real click on dunst's window.
    const QString window = runTool(bus(), QStringLiteral("xdotool"),
                                   {QStringLiteral("search"), QStringLiteral("--classname"), QStringLiteral("dunst")})
                               .split(u'\n')
                               .constFirst();
    ASSERT_FALSE(window.isEmpty());
    // Moves the pointer to 20,10 inside the notification's window and presses button 1, which the
    // config maps to the default action.
    runTool(bus(), QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QStringLiteral("20"),
             QStringLiteral("10"), QStringLiteral("click"), QStringLiteral("1")});
    ASSERT_TRUE(waitUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened.front().path, path);
    EXPECT_EQ(opened.front().destination, FileRouter::Destination::editor);

    // The click closed it: dunst's history holds what it was given.
    const QJsonObject history =
        QJsonDocument::fromJson(runTool(bus(), QStringLiteral("dunstctl"), {QStringLiteral("history")}).toUtf8())
            .object();
    const QJsonArray entries = history.value(QStringLiteral("data")).toArray().at(0).toArray();
    ASSERT_EQ(entries.size(), 1);
    const QJsonObject entry = entries.at(0).toObject();
    auto field = [&](const char* name) {
        // Each field of an entry is an object whose "data" member holds the value.
        return entry.value(QString::fromLatin1(name)).toObject().value(QStringLiteral("data")).toString();
    };
    EXPECT_EQ(field("appname"), QStringLiteral("Glimmerframe"));
    EXPECT_EQ(field("summary"), QStringLiteral("Glimmer captured"));
    EXPECT_EQ(field("body"), QStringLiteral("Saved to A &amp; B/Screenshot 1.png")); // dunst reads markup here
    EXPECT_EQ(field("default_action_name"), QStringLiteral("default"));
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

// --- Alerts -------------------------------------------------------------------

// Acts on the message box as soon as it is shown.
void whenMessageBoxShows(const std::function<void(QMessageBox&)>& action) {
    // Alerts::run blocks in the box's own event loop, and this timer fires inside that loop every
    // 10 ms until the box is shown; stopping it and deleting it later on the first hit makes the
    // action run once.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, action] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // In the first ticks the box may not exist yet or may still be hidden, so the poll tries
        // again.
        if (!box || !box->isVisible()) return;
        poll->stop();
        poll->deleteLater();
        action(*box);
    });
    poll->start(10);
}

TEST(AlertsTest, MessageBoxShowsTheRequestAndReturnsTheChosenButton) {
    if (!haveDisplay()) GTEST_SKIP() << "needs a display";
    // The text holds markup and every part holds ampersands; the checks below expect the text to
    // reach the box unchanged and each button's & to appear doubled as &&.
    const AlertRequest request{
        QStringLiteral("Couldn't save the screenshot"),
        QStringLiteral("The folder <b>Pictures & Co</b> is read-only."),
        {QStringLiteral("Quit & Reopen"), QStringLiteral("Open Folder"), QStringLiteral("Cancel")}};

    QStringList shownButtons;
    QString shownText, shownInformative;
    whenMessageBoxShows([&](QMessageBox& box) {
        shownText = box.text();
        shownInformative = box.informativeText();
        for (QAbstractButton* button : box.buttons()) {
            // The "&" is shown, not taken for a keyboard mnemonic.
            EXPECT_TRUE(QKeySequence::mnemonic(button->text()).isEmpty()) << button->text().toStdString();
            // Turning && back into & gives the request's label, so the labels can be compared with
            // it.
            shownButtons.append(button->text().replace(QStringLiteral("&&"), QStringLiteral("&")));
        }
        // Return presses the box's default button, which the result shows to be the first.
        QTest::keyClick(&box, Qt::Key_Return);
    });
    EXPECT_EQ(Alerts::run(request), 0) << "Return picks the first button";
    EXPECT_EQ(shownText, request.message);
    EXPECT_EQ(shownInformative, request.informativeText);
    // Both lists are sorted, since the box may lay its buttons out in another order than the
    // request's.
    shownButtons.sort();
    QStringList expected = request.buttons;
    expected.sort();
    EXPECT_EQ(shownButtons, expected);

    // Clicking by label shows that run returns the label's index in the request, whatever the
    // layout order.
    for (int index : {1, 2}) {
        whenMessageBoxShows([&](QMessageBox& box) {
            for (QAbstractButton* button : box.buttons())
                if (button->text().replace(QStringLiteral("&&"), QStringLiteral("&")) == request.buttons.at(index))
                    button->click();
        });
        EXPECT_EQ(Alerts::run(request), index);
    }
}

TEST(AlertsTest, ASinkAnswersInsteadOfAPersonUntilRemoved) {
    std::vector<AlertRequest> seen;
    // setSink returns the sink it replaced; putting it back at the end leaves later tests the
    // state they started with.
    Alerts::Sink previous = Alerts::setSink([&](const AlertRequest& request) {
        seen.push_back(request);
        return 1;
    });
    // The sink's answer, 1, comes back with no box shown, so this test needs no display.
    EXPECT_EQ(Alerts::run({QStringLiteral("m"), QStringLiteral("i"), {QStringLiteral("A"), QStringLiteral("B")}}), 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.front().informativeText, QStringLiteral("i"));
    // Restoring hands back the test's own sink, showing the earlier call installed it.
    Alerts::Sink mine = Alerts::setSink(std::move(previous));
    EXPECT_TRUE(mine);
}

// --- Permissions ---------------------------------------------------------------

TEST(PermissionsTest, CheckScreenCaptureSucceedsWhenMonitorsAreListed) {
    if (!haveDisplay()) GTEST_SKIP() << "needs a display";
    // Cleared, so the value checked afterwards was set by this check and not left over from
    // another test.
    Permissions::lastKnownScreenCapture().reset();
    // With a display, listing monitors succeeds and the cached value becomes true.
    EXPECT_TRUE(Permissions::checkScreenCapture());
    EXPECT_EQ(Permissions::lastKnownScreenCapture(), std::optional<bool>(true));
}

TEST(PermissionsTest, AlertSaysWhatBlocksACaptureHereAndCancelChangesNothing) {
    std::vector<AlertRequest> seen;
    int answer = 1;
    // answer changes between calls, so one sink can play Cancel, a dismissed box and an
    // out-of-range choice.
    Alerts::Sink previous = Alerts::setSink([&](const AlertRequest& request) {
        seen.push_back(request);
        return answer;
    });
    LogCapture log;
    // Starts from a known failure; the alert must leave it unchanged.
    Permissions::lastKnownScreenCapture() = false;

    // X11 asks no permission: the alert names what can stop a capture, and
    // offers no settings to open, as there are none.
    ASSERT_FALSE(Permissions::hasScreenCaptureSettings());
    // answer is 1, the second of the two buttons.
    Permissions::showScreenCaptureAlert(); // Cancel
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, QStringLiteral("Glimmerframe can't capture the screen"));
    EXPECT_EQ(seen[0].informativeText,
              QStringLiteral("The X display refused to hand out the screen's contents. X11 asks no permission for "
                             "screen capture, so there is nothing to grant: the display may be unreachable, list no "
                             "monitor, or withhold its pixels.\n\nIf the display has been restarted or reconfigured, "
                             "quit and reopen Glimmerframe so that it connects afresh."));
    EXPECT_EQ(seen[0].buttons, QStringList({QStringLiteral("Quit & Reopen Glimmerframe"), QStringLiteral("Cancel")}));
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(Permissions::lastKnownScreenCapture(), std::optional<bool>(false));

    // Dismissed without a choice, or an answer out of range: nothing happens.
    for (int dismissed : {-1, 2}) {
        answer = dismissed;
        Permissions::showScreenCaptureAlert();
    }
    // Each call still reached the sink, three alerts in all.
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(Permissions::lastKnownScreenCapture(), std::optional<bool>(false));

    // Restores the sink and clears the cache for the tests that follow.
    Alerts::setSink(std::move(previous));
    Permissions::lastKnownScreenCapture().reset();
}

TEST(PermissionsTest, RelaunchStartsExactlyThatPathAfterASecondAndQuits) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    // Blanks, both quotes and shell syntax: if the path were spliced into the
    // script, "$(touch injected)" would run in the working directory.
    const QString folder = directory.filePath(QStringLiteral("it's a \"test\" $(touch injected) `touch injected`"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString marker = directory.filePath(QStringLiteral("started"));
    const QString program = folder + QStringLiteral("/Glimmer frame 'new'");
    {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script writes the path it was started as ($0) into the marker file, so the test can
        // compare it with the path that was asked for.
        script.write("#!/bin/sh\nprintf '%s' \"$0\" > '" + marker.toUtf8() + "'\n");
        // Read, write and execute for the owner, so the script can be run directly.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Puts the working directory back on every way out of the test, a failed ASSERT included.
    struct WorkingDirectory {
        QString previous = QDir::currentPath();
        ~WorkingDirectory() { QDir::setCurrent(previous); }
    } restore;
    ASSERT_TRUE(QDir::setCurrent(directory.path()));

    QElapsedTimer sinceRelaunch;
    // relaunch runs inside the event loop, since it quits the application; the timer starts just
    // before it to measure how long the new start takes.
    QTimer::singleShot(0, [&] {
        sinceRelaunch.start();
        Permissions::relaunch(program);
    });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // If relaunch never quits, the watchdog ends the loop with 7 after five seconds, so the test
    // fails instead of hanging.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(7); });
    watchdog.start(5000);
    // exec returns the code given to quit or exit; 0 means relaunch itself quit the application.
    const int exitCode = QCoreApplication::exec();
    watchdog.stop();
    EXPECT_EQ(exitCode, 0) << "relaunch() quits the application";

    // The delay is taken when the marker first exists, when the new program has started; its
    // content may be written a moment later, which the next wait allows for.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(marker); }, 5000));
    const qint64 delay = sinceRelaunch.elapsed();
    waitUntil([&] { return QFileInfo(marker).size() > 0; }, 1000);
    QFile started(marker);
    ASSERT_TRUE(started.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(started.readAll()), program);
    // The one-second wait must show up as at least 900 ms between the call and the new program's
    // start.
    EXPECT_GE(delay, 900) << "the new instance waits a second";
    // No injected file: the path was handed over as one argument and never evaluated by a shell.
    EXPECT_FALSE(QFile::exists(directory.filePath(QStringLiteral("injected"))));
}

} // namespace
