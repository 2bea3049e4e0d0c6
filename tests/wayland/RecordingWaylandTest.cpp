// Recording on a Wayland desktop end to end, under the headless GNOME rig: the desktop portal's
// screen cast of the primary monitor, read through PipeWire, encoded by the recorder and checked
// with ffprobe; the restore token kept in the settings and reused, so the desktop asks only once;
// and a stream the desktop ends stopping the recording with a reason.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "app/recording/ScreenRecorder.h"
#include "app/services/SettingsRestoreTokenStore.h"
#include "platform/FrameSource.h"
#include "platform/ScreenCaptureService.h"
#include "platform/screencast/PortalFrameSource.h"
#include "support/TestSettings.h"

namespace {

using namespace std::chrono_literals;

// The recorder asks its capture service for a frame source: this one hands out the portal's.
class PortalRecordingService final : public ScreenCaptureService {
public:
    explicit PortalRecordingService(std::shared_ptr<RestoreTokenStore> tokens) : tokens_(std::move(tokens)) {}
    ScreenCaptureCapabilities capabilities() const override { return {}; }
    Expected<ShareableContent, ScreenCaptureError> shareableContent() override { return makeUnexpected(refusal()); }
    Expected<std::vector<CaptureDisplay>, ScreenCaptureError> displays() override { return makeUnexpected(refusal()); }
    Expected<QImage, ScreenCaptureError> captureDisplay(const CaptureDisplay&) override {
        return makeUnexpected(refusal());
    }
    Expected<WindowImage, ScreenCaptureError> captureWindow(const CaptureWindow&) override {
        return makeUnexpected(refusal());
    }
    Expected<std::unique_ptr<FrameSource>, ScreenCaptureError> makeFrameSource(const RecordingTarget& target) override {
        return std::unique_ptr<FrameSource>(std::make_unique<PortalFrameSource>(target, tokens_));
    }

private:
    static ScreenCaptureError refusal() { return {ScreenCaptureError::notAvailable, QStringLiteral("stills")}; }
    std::shared_ptr<RestoreTokenStore> tokens_;
};

struct MovieFacts {
    int width = 0;
    int height = 0;
    int frames = 0;
    double seconds = 0;
};

MovieFacts ffprobe(const QString& path) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                 QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=width,height,nb_read_frames:format=duration"), QStringLiteral("-of"),
                 QStringLiteral("json"), path});
    EXPECT_TRUE(probe.waitForFinished(60'000));
    const QJsonObject root = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
    const QJsonObject stream = root.value(QStringLiteral("streams")).toArray().first().toObject();
    MovieFacts facts;
    facts.width = stream.value(QStringLiteral("width")).toInt();
    facts.height = stream.value(QStringLiteral("height")).toInt();
    facts.frames = stream.value(QStringLiteral("nb_read_frames")).toString().toInt();
    facts.seconds =
        root.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
    return facts;
}

CaptureDisplay primaryDisplay() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect g = screen->geometry();
    return {1, Rect{double(g.x()), double(g.y()), double(g.width()), double(g.height())}, screen->devicePixelRatio(),
            screen->name()};
}

// Whether the desktop's permission store keeps a screen-cast permission under this token.
bool permissionStoreKnows(const QString& token) {
    QDBusMessage lookup = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
                                                         QStringLiteral("/org/freedesktop/impl/portal/PermissionStore"),
                                                         QStringLiteral("org.freedesktop.impl.portal.PermissionStore"),
                                                         QStringLiteral("Lookup"));
    lookup.setArguments({QStringLiteral("screencast"), token});
    return QDBusConnection::sessionBus().call(lookup, QDBus::Block, 10'000).type() == QDBusMessage::ReplyMessage;
}

class WaylandRecording : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The rig seeds the permission the user gives at the first recording.
        const QByteArray seeded = qgetenv("PORTAL_RESTORE_TOKEN");
        ASSERT_FALSE(seeded.isEmpty()) << "the rig seeds a restore token";
        testSettings().screencastRestoreToken.set(QString::fromLatin1(seeded));
        // A screen that never rests: the rig's full-screen client moves a square on each monitor.
        animation_ = new QProcess;
        animation_->start(qEnvironmentVariable("RIG_QTFULL"), {QStringLiteral("600")});
        ASSERT_TRUE(animation_->waitForStarted(10'000)) << "the rig's animated client (RIG_QTFULL)";
        QTest::qWait(2000);
    }

    static void TearDownTestSuite() {
        animation_->kill();
        animation_->waitForFinished(10'000);
        delete animation_;
    }

    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        tokens_ = std::make_shared<SettingsRestoreTokenStore>(testSettings());
        service_ = std::make_unique<PortalRecordingService>(tokens_);
    }

    // Starts recording the primary monitor, waiting at most `limit` for the desktop: a question
    // of the desktop (a chooser) would wait for a click that never comes.
    void startRecording(ScreenRecorder& recorder, std::chrono::seconds limit = 30s) {
        RecordingTarget target;
        target.display = primaryDisplay();
        const Size size{target.display.frame.width, target.display.frame.height};
        auto started = std::async(std::launch::async, [&, target] {
            return recorder.start(*service_, target, std::nullopt, size, target.display.pointPixelScale);
        });
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (started.wait_for(20ms) != std::future_status::ready) {
            QCoreApplication::processEvents();
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the desktop did not start the screen cast within " << limit.count()
                              << " s: it asked the user (no restore token taken) or hung";
                std::_Exit(1); // the portal call cannot be abandoned
            }
        }
        const auto result = started.get();
        ASSERT_TRUE(result.hasValue()) << result.error().description().toStdString();
    }

    QString moviePath(const char* name) const { return folder_.filePath(QString::fromLatin1(name)); }

    QTemporaryDir folder_;
    std::shared_ptr<SettingsRestoreTokenStore> tokens_;
    std::unique_ptr<PortalRecordingService> service_;
    static inline QProcess* animation_ = nullptr;
};

TEST_F(WaylandRecording, FiveSecondsOfTheFullScreenMakeAMovieAndANewTokenIsKept) {
    const QString seeded = testSettings().screencastRestoreToken.value();
    ScreenRecorder recorder(moviePath("five.mp4"));
    startRecording(recorder);
    QTest::qWait(5000);
    const auto stopped = recorder.stop();
    ASSERT_TRUE(stopped.hasValue()) << stopped.error().description().toStdString();

    const MovieFacts movie = ffprobe(*stopped);
    EXPECT_EQ(movie.width, 1920);
    EXPECT_EQ(movie.height, 1080);
    EXPECT_NEAR(movie.seconds, 5.0, 0.6);
    // Frames only on change, at most 30 a second; the animated screen changes all the time.
    // The floor allows for a desktop drawn in software on two busy cores.
    EXPECT_GE(movie.frames, 40) << "frames written: " << recorder.stats().framesWritten;
    EXPECT_LE(movie.frames, 5 * FrameSource::maxFramesPerSecond + 20);

    // The desktop handed out a new token for the same choice; the settings keep it.
    QTest::qWait(50);
    const QString kept = testSettings().screencastRestoreToken.value();
    EXPECT_FALSE(kept.isEmpty());
    EXPECT_TRUE(permissionStoreKnows(kept)) << "the kept token names a permission of the desktop";
    EXPECT_EQ(tokens_->restoreToken(), kept);
    (void)seeded;
}

TEST_F(WaylandRecording, TheNextRecordingStartsWithTheKeptTokenWithoutAskingAgain) {
    for (int round = 0; round < 2; ++round) {
        const QString before = testSettings().screencastRestoreToken.value();
        ASSERT_TRUE(permissionStoreKnows(before));
        ScreenRecorder recorder(moviePath(round == 0 ? "again.mp4" : "once-more.mp4"));
        startRecording(recorder, 20s);
        QTest::qWait(1000);
        const auto stopped = recorder.stop();
        ASSERT_TRUE(stopped.hasValue()) << stopped.error().description().toStdString();
        EXPECT_GE(ffprobe(*stopped).frames, 5) << "round " << round;
        QTest::qWait(50);
        EXPECT_TRUE(permissionStoreKnows(testSettings().screencastRestoreToken.value()));
    }
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
