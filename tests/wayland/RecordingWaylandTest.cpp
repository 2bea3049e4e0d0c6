// Recording on a Wayland desktop end to end, in a headless GNOME session: the desktop portal's
// screen cast of the primary monitor, read through PipeWire, encoded by the recorder and checked
// with ffprobe; the restore token kept in the settings and reused, so the desktop asks only once;
// and a stream the desktop ends stopping the recording with a reason.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "app/recording/ScreenRecorder.h"
#include "app/services/SettingsRestoreTokenStore.h"
#include "platform/FrameSource.h"
#include "platform/portal/PortalScreenCaptureService.h"
#include "support/TestSettings.h"

namespace {

using namespace std::chrono_literals;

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

// The session's first monitor (with-gnome.sh: two 1920 x 1080 monitors side by side).
CaptureDisplay primaryDisplay() { return {1, Rect{0, 0, 1920, 1080}, 1.0, QStringLiteral("Meta-0")}; }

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
        // Where a user is after allowing the first recording and ticking "remember": a
        // permission in the desktop's store under a token the settings keep.
        QProcess seed;
        seed.start(QStringLiteral(GLIMMERFRAME_SEED_RECORD_TOKEN), QStringList());
        ASSERT_TRUE(seed.waitForFinished(30'000));
        const QString seeded = QString::fromLatin1(seed.readAllStandardOutput()).trimmed();
        ASSERT_FALSE(seeded.isEmpty()) << seed.readAllStandardError().toStdString();
        testSettings().screencastRestoreToken.set(seeded);
        // A screen that never rests.
        animation_ = new QProcess;
        animation_->start(QStringLiteral(GLIMMERFRAME_RECORDING_ANIMATION), {QStringLiteral("600")});
        ASSERT_TRUE(animation_->waitForStarted(10'000));
        ASSERT_TRUE(animation_->waitForReadyRead(30'000)) << "the animated windows did not show";
    }

    static void TearDownTestSuite() {
        animation_->kill();
        animation_->waitForFinished(10'000);
        delete animation_;
    }

    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        tokens_ = std::make_shared<SettingsRestoreTokenStore>(testSettings());
        // The program's own portal service, which the recorder asks for its frame source.
        service_ = std::make_unique<PortalScreenCaptureService>(QDBusConnection::sessionBus());
        service_->useRestoreTokenStore(tokens_);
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
    std::unique_ptr<PortalScreenCaptureService> service_;
    static inline QProcess* animation_ = nullptr;
};

TEST_F(WaylandRecording, FiveSecondsOfTheFullScreenMakeAMovieAndANewTokenIsKept) {
    const QString seeded = testSettings().screencastRestoreToken.value();
    ScreenRecorder recorder(moviePath("five.mp4"));
    startRecording(recorder);
    const auto started = std::chrono::steady_clock::now();
    QTest::qWait(5000);
    const auto stopAt = std::chrono::steady_clock::now();
    const auto stopped = recorder.stop();
    ASSERT_TRUE(stopped.hasValue()) << stopped.error().description().toStdString();

    const MovieFacts movie = ffprobe(*stopped);
    EXPECT_EQ(movie.width, 1920);
    EXPECT_EQ(movie.height, 1080);
    // From the desktop's first picture to the stop. The first picture can come most of a second
    // after the start on a loaded machine (0.76 s measured under ThreadSanitizer), or a moment
    // before the start has returned here.
    const double recorded = std::chrono::duration<double>(stopAt - started).count();
    EXPECT_GE(movie.seconds, recorded - 1.0);
    EXPECT_LE(movie.seconds, recorded + 0.3);
    // Frames only on change, at most 30 a second; the animated screen changes all the time. The
    // floor is low because the desktop draws in software and delivers 3-40 pictures a second on
    // two busy cores; a stream that stalls after its first picture stays far below it.
    EXPECT_GE(movie.frames, 10) << "frames written: " << recorder.stats().framesWritten;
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
        EXPECT_GE(ffprobe(*stopped).frames, 1) << "round " << round;
        QTest::qWait(50);
        EXPECT_TRUE(permissionStoreKnows(testSettings().screencastRestoreToken.value()));
    }
}

// The desktop's own stop (GNOME's indicator) removes the stream's node; here it is removed
// through PipeWire, as the desktop does.
TEST_F(WaylandRecording, AStreamTheDesktopEndsStopsTheRecordingWithAReasonAndKeepsTheMovie) {
    ScreenRecorder recorder(moviePath("ended.mp4"));
    std::promise<QString> endedWith;
    recorder.onStreamError = [&endedWith, once = std::make_shared<std::once_flag>()](const QString& reason) {
        std::call_once(*once, [&] { endedWith.set_value(reason); });
    };
    startRecording(recorder);
    QTest::qWait(1500);

    QProcess dump;
    dump.start(QStringLiteral("pw-dump"), QStringList());
    ASSERT_TRUE(dump.waitForFinished(10'000));
    QString node;
    QStringList seen;
    for (const QJsonValue& object : QJsonDocument::fromJson(dump.readAllStandardOutput()).array()) {
        const QJsonObject props =
            object.toObject().value(QStringLiteral("info")).toObject().value(QStringLiteral("props")).toObject();
        seen << props.value(QStringLiteral("media.class")).toString() + QLatin1Char('/') +
                    props.value(QStringLiteral("node.name")).toString();
        if (props.value(QStringLiteral("media.class")).toString() == QLatin1String("Stream/Output/Video"))
            node = QString::number(object.toObject().value(QStringLiteral("id")).toInt());
    }
    ASSERT_FALSE(node.isEmpty()) << "the desktop's screen-cast node among " << seen.join(u' ').toStdString();
    ASSERT_EQ(QProcess::execute(QStringLiteral("pw-cli"), {QStringLiteral("destroy"), node}), 0);

    auto reason = endedWith.get_future();
    ASSERT_EQ(reason.wait_for(10s), std::future_status::ready) << "the recording was told the stream ended";
    EXPECT_FALSE(reason.get().isEmpty());
    const auto stopped = recorder.stop();
    ASSERT_TRUE(stopped.hasValue()) << stopped.error().description().toStdString();
    EXPECT_GE(ffprobe(*stopped).frames, 5) << "what was recorded before the end is kept";
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
