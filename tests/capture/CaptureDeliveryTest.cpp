// The delivery of a still capture on its own: what the four "after capture"
// settings make of one image (file, clipboard, notification, editor), and a
// save that fails. The notifications go to the tests' own server on the
// private session bus.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QWindow>

#include "app/services/AppSettings.h"
#include "app/services/CaptureDelivery.h"
#include "app/services/FileRouter.h"
#include "app/services/Notifier.h"
#include "support/AlertRecorder.h"
#include "support/NotificationLog.h"
#include "support/QtTestSupport.h"
#include "support/XclipReader.h"

namespace {

// One record per call of the editor opener that SetUp installs: the image's size, the pixel scale,
// the saved path (empty when nothing was saved) and the screen's name, which is empty when the
// opener got no screen.
struct Opened {
    QSize imageSize;
    double pixelScale;
    QString savedPath;
    QString screenName;
};

// Each test gets its own temporary folder, a notification server process that logs into it, and a
// save folder "shots" inside it. The delivery's editor opener only records an Opened entry, so no
// editor window appears unless a test installs its own opener.
class CaptureDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // The server program's path comes from the environment, and every call it receives is
        // written to "log"; notifications() parses that file back.
        server.start(qEnvironmentVariable("GLIMMERFRAME_NOTIFICATION_SERVER"), {"--log", folder.filePath("log")});
        // The first output on the server's standard output counts as ready, within 10 s; on
        // timeout the failure shows its standard error.
        ASSERT_TRUE(server.waitForReadyRead(10000)) << server.readAllStandardError().toStdString();
        settings.saveFolder.set(folder.filePath("shots"));
        delivery.setEditorOpener(
            [this](const QImage& shown, double scale, const QString& path, const std::optional<Screen>& on) {
                opened.push_back({shown.size(), scale, path, on ? on->name : QString()});
            });
    }
    void TearDown() override {
        server.terminate();
        server.waitForFinished(5000);
    }

    // Sets all four after-capture switches at once, so no value is left over from an earlier row
    // or step.
    void choose(bool save, bool copy, bool notify, bool openEditor) {
        settings.autoSave.set(save);
        settings.autoCopy.set(copy);
        settings.showNotifications.set(notify);
        settings.openEditorAfterCapture.set(openEditor);
    }
    QStringList savedFiles() const { return QDir(folder.filePath("shots")).entryList(QDir::Files); }
    // Only "image/png" counts as an image; missing mime data counts as no image.
    static bool clipboardHoldsAnImage() {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return data && data->formats().contains("image/png");
    }
    // Every notification the server was asked to show, in order.
    std::vector<QJsonObject> notifications() const { return notifyCallsInLog(folder.filePath("log")); }

    QTemporaryDir folder;
    QProcess server;
    // Both settings files sit under the temporary folder and are removed with it.
    AppSettings settings{folder.filePath("config/Glimmerframe.conf"), folder.filePath("config/Tavelin.conf")};
    FileRouter router;
    // Members are built in declaration order: the notifier needs the router, and the delivery
    // needs the settings and the notifier, so this order must stay.
    Notifier notifier{QDBusConnection::sessionBus(), router};
    CaptureDelivery delivery{settings, notifier};
    std::vector<Opened> opened;
    AlertRecorder alerts;
    // A 64 x 32 image in one colour, so the thumbnail's first pixel can be checked exactly.
    const QImage image = [] {
        QImage picture(64, 32, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        return picture;
    }();
    // The name "RIGHT" must come back through the editor opener, which proves the capture's own
    // screen is passed on.
    const Screen screen{{1920, 0, 1920, 1080}, 1, std::nullopt, "RIGHT", {}};
};

} // namespace

TEST_F(CaptureDeliveryTest, EachSettingDecidesItsOwnStep) {
    struct Row {
        const char* what;
        bool save, copy, notify, openEditor;
        const char* title; // of the notification; none when null
    };
    // The title shows whether the copy was made: "copied to clipboard" when copy is on, "captured"
    // otherwise. Rows with notifications off expect no notification at all.
    const Row rows[] = {
        {"everything", true, true, true, true, "Glimmer copied to clipboard"},
        {"only a notification", false, false, true, false, "Glimmer captured"},
        {"saved and announced, not copied", true, false, true, false, "Glimmer captured"},
        {"nothing at all", false, false, false, false, nullptr},
        {"only the editor", false, false, false, true, nullptr},
    };
    std::vector<QString> expectedTitles, expectedBodies;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The clipboard and editor records are reset for each row, and files are counted before
        // delivery, because earlier rows leave saved files behind.
        QGuiApplication::clipboard()->clear();
        opened.clear();
        const QStringList before = savedFiles();
        choose(row.save, row.copy, row.notify, row.openEditor);
        QStringList delivered;
        // Connected for each row and disconnected right after delivery, so that delivered holds
        // only this row's emission. It is expected exactly once, even with an empty path when
        // nothing was saved.
        const auto connection =
            QObject::connect(&delivery, &CaptureDelivery::delivered, [&](const QString& path) { delivered << path; });
        const QString saved = delivery.deliverImage(image, 2, screen);
        QObject::disconnect(connection);

        EXPECT_EQ(delivered, QStringList{saved});
        EXPECT_EQ(savedFiles().size(), before.size() + (row.save ? 1 : 0));
        EXPECT_EQ(saved.isEmpty(), !row.save);
        if (row.save) {
            EXPECT_TRUE(saved.startsWith(folder.filePath("shots/Screenshot "))) << saved.toStdString();
            EXPECT_EQ(QImage(saved).size(), image.size());
        }
        EXPECT_EQ(clipboardHoldsAnImage(), row.copy);
        ASSERT_EQ(opened.size(), row.openEditor ? 1u : 0u);
        if (row.openEditor) {
            EXPECT_EQ(opened[0].imageSize, image.size());
            EXPECT_EQ(opened[0].pixelScale, 2.0);
            EXPECT_EQ(opened[0].savedPath, saved);
            EXPECT_EQ(opened[0].screenName, "RIGHT") << "the capture's own screen";
        }
        if (row.title) {
            expectedTitles.push_back(row.title);
            // With a save, the body names the file relative to its folder; without one, it offers
            // the editor instead.
            expectedBodies.push_back(row.save ? "Saved to shots/" + QFileInfo(saved).fileName()
                                              : QStringLiteral("Click to open in the editor."));
        }
    }
    // Notifications travel over D-Bus and arrive later. The test waits for at least the expected
    // count, then spins 200 ms so an unexpected extra one would be counted too.
    EXPECT_TRUE(waitUntil([&] { return notifications().size() >= expectedTitles.size(); }));
    spinEventLoop(200); // and no more than those
    const auto calls = notifications();
    ASSERT_EQ(calls.size(), expectedTitles.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].value("summary").toString(), expectedTitles[i]);
        EXPECT_EQ(calls[i].value("body").toString(), expectedBodies[i]);
        // The capture itself is shown in the notification.
        const QJsonObject thumbnail = calls[i].value("hints").toObject().value("image-data").toObject();
        EXPECT_EQ(QSize(thumbnail.value("width").toInt(), thumbnail.value("height").toInt()), image.size());
        // Qt::darkCyan is (0, 128, 128), given as RGBA with full alpha.
        EXPECT_EQ(thumbnail.value("first_pixel"), QJsonArray({0, 128, 128, 255}));
        EXPECT_TRUE(calls[i].value("app_icon").toString().startsWith("file:///"));
    }
    EXPECT_TRUE(alerts.requests.empty());
}

TEST_F(CaptureDeliveryTest, AFailedSaveAlertsOnceAndTheOtherStepsGoOnWithoutAFile) {
    // A plain file named "blocked" takes the place of the folder, so "blocked/inside" cannot be
    // created and the save fails.
    settings.saveFolder.set(folder.filePath("blocked/inside"));
    QFile blocker(folder.filePath("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    QGuiApplication::clipboard()->clear();
    choose(true, true, true, true);

    // An empty return means no file; no screen is passed here.
    EXPECT_EQ(delivery.deliverImage(image, 1, std::nullopt), QString());
    ASSERT_EQ(alerts.requests.size(), 1u);
    EXPECT_EQ(alerts.requests[0].message, "Couldn't save the screenshot");
    EXPECT_FALSE(alerts.requests[0].informativeText.isEmpty());
    EXPECT_TRUE(clipboardHoldsAnImage());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].savedPath, QString());
    // With no screen passed, the opener still gets a named screen.
    EXPECT_FALSE(opened[0].screenName.isEmpty()) << "without a screen of its own, the one under the pointer";

    // The notification carries no file: a click opens the capture itself.
    ASSERT_TRUE(waitUntil([&] { return notifications().size() == 1; }));
    const QJsonObject call = notifications()[0];
    EXPECT_EQ(call.value("summary").toString(), "Glimmer copied to clipboard");
    EXPECT_EQ(call.value("body").toString(), "Click to open in the editor.");
    // Asks the test server, through its own interface, to invoke the notification's "default"
    // action as a click would. The delivery then opens the editor a second time with the image in
    // memory.
    QDBusMessage click =
        QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                       "org.glimmerframe.TestNotificationServer", "InvokeAction");
    click << uint(call.value("id").toInteger()) << QStringLiteral("default");
    QDBusConnection::sessionBus().call(click);
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened[1].savedPath, QString());
    EXPECT_EQ(opened[1].imageSize, image.size());
}

TEST_F(CaptureDeliveryTest, AMovieIsCopiedAsItsFileAndAnnouncedWithItsNameAndAClickOpensIt) {
    QStringList shown, routed;
    // The movie opener and the router's first handler both only record paths. This tells apart
    // opening after delivery from opening through a notification click.
    delivery.setMovieOpener([&](const QString& path) { shown << path; });
    router.setHandlers(
        [&](const QList<QByteArray>& paths) {
            for (const QByteArray& path : paths) routed << QFile::decodeName(path);
        },
        {});
    QDir().mkpath(folder.filePath("shots"));
    // An empty file is enough, because only its path and name are used.
    const QString movie = folder.filePath("shots/Screen Recording 2026-01-02 at 03.04.05.mp4");
    QFile file(movie);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QByteArray uri = QUrl::fromLocalFile(movie).toEncoded();

    choose(false, true, true, false);
    delivery.deliverMovie(movie);
    EXPECT_EQ(shown, QStringList{movie});
    // xclip reads the clipboard from outside this process, listing the offered targets one per
    // line.
    const QList<QByteArray> targets = readClipboardWithXclip("TARGETS").split('\n');
    EXPECT_TRUE(targets.contains("text/uri-list"));
    EXPECT_FALSE(targets.contains("image/png")) << "the file, not a picture";
    EXPECT_EQ(readClipboardWithXclip("text/uri-list").trimmed(), uri);
    // The file-manager format is the word "copy", a newline, then the file's URI.
    EXPECT_EQ(readClipboardWithXclip("x-special/gnome-copied-files"), "copy\n" + uri);

    ASSERT_TRUE(waitUntil([&] { return notifications().size() == 1; }));
    const QJsonObject call = notifications()[0];
    EXPECT_EQ(call.value("summary").toString(), "Recording saved");
    EXPECT_EQ(call.value("body").toString(), QFileInfo(movie).fileName());
    QDBusMessage click =
        QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                       "org.glimmerframe.TestNotificationServer", "InvokeAction");
    click << uint(call.value("id").toInteger()) << QStringLiteral("default");
    QDBusConnection::sessionBus().call(click);
    // The click routes the movie through the FileRouter, not through the movie opener.
    ASSERT_TRUE(waitUntil([&] { return !routed.isEmpty(); }));
    EXPECT_EQ(routed, QStringList{movie}) << "where movies open";

    // Neither copied nor announced: the clipboard keeps what it had.
    QGuiApplication::clipboard()->setText("kept");
    choose(false, false, false, false);
    delivery.deliverMovie(movie);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
    spinEventLoop(200);
    EXPECT_EQ(notifications().size(), 1u);
    EXPECT_EQ(shown.size(), 2);
    EXPECT_TRUE(alerts.requests.empty());
}

// Where only the focused program may set the clipboard (Wayland) and no window of ours has the
// focus, a capture is never announced as copied: it waits for the editor it opens in and reaches
// the clipboard once that window has the focus; with no editor to open, it stays off the
// clipboard and the notification says why. Once a window of ours has the focus, copies go
// straight through again.
TEST_F(CaptureDeliveryTest, WithoutFocusWhereTheDesktopRequiresItACopyWaitsForTheEditorOrIsReportedMissing) {
    // Simulates a desktop where only the focused program may set the clipboard; no window of this
    // process has the focus at the start.
    delivery.clipboardGate().setFocusRequired(true);
    ASSERT_EQ(QGuiApplication::focusWindow(), nullptr);
    QWindow editor;
    editor.resize(200, 100);
    // The replacement opener shows and activates a real window, so the held copy can reach the
    // clipboard once the window gets the focus.
    delivery.setEditorOpener([&](const QImage&, double, const QString&, const std::optional<Screen>&) {
        editor.show();
        editor.requestActivate();
    });

    QGuiApplication::clipboard()->setText("kept");
    choose(true, true, true, false);
    // The editor is off and there is no focus, so the copy is neither made nor held, and the
    // notification must give the reason.
    const QString alone = delivery.deliverImage(image, 1, screen);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
    EXPECT_FALSE(delivery.clipboardGate().holdsCopy());

    choose(true, true, true, true);
    const QString edited = delivery.deliverImage(image, 1, screen);
    // Gaining the focus depends on the window manager, hence the 10 s wait. The held copy is
    // written once the editor has the focus and is then no longer held.
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == &editor; }, 10000));
    EXPECT_TRUE(clipboardHoldsAnImage());
    EXPECT_FALSE(delivery.clipboardGate().holdsCopy());

    ASSERT_TRUE(waitUntil([&] { return notifications().size() == 2; }));
    const auto calls = notifications();
    EXPECT_EQ(calls[0].value("summary").toString(), "Glimmer captured");
    EXPECT_EQ(calls[0].value("body").toString(),
              "Saved to shots/" + QFileInfo(alone).fileName() + ". " + ClipboardGate::notCopiedReason());
    EXPECT_EQ(calls[1].value("summary").toString(), "Glimmer captured");
    EXPECT_EQ(calls[1].value("body").toString(), "Saved to shots/" + QFileInfo(edited).fileName() +
                                                     ". It goes to the clipboard when the editor has the focus.");

    // With the focus here, the copy is made at once and announced as made.
    QGuiApplication::clipboard()->setText("replaced");
    choose(false, true, true, false);
    delivery.deliverImage(image, 1, screen);
    EXPECT_TRUE(clipboardHoldsAnImage());
    ASSERT_TRUE(waitUntil([&] { return notifications().size() == 3; }));
    EXPECT_EQ(notifications()[2].value("summary").toString(), "Glimmer copied to clipboard");
    EXPECT_TRUE(alerts.requests.empty());
}
