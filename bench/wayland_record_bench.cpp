// Recording on Wayland beside a plain GStreamer pipeline reading the same kind of stream, in one
// run on the headless GNOME desktop: the desktop portal's screen cast of the first 1920 x 1080
// monitor while a client of the benchmark's own moves a square on it 60 times a second.
//
//   ours  the recorder (PipeWire frame source, x264 through libavcodec, MP4 on disk): pictures
//         the desktop delivered, frames in the finished movie (ffprobe), their ratio, frames per second, and the CPU of
//         the recording process (100 % = one core);
//   gst   gst-launch-1.0 pipewiresrc ! video/x-raw ! videoconvert ! x264enc ! filesink on a
//         screen-cast session of its own, x264enc as it comes and with the recorder's preset
//         (ultrafast, zerolatency): frames in its file, frames per second, its CPU.
//
// Run from a Release build inside the tests' headless GNOME session, as root:
//   tests/support/wayland-rig/with-gnome.sh -- build-bench/bench/wayland_record_bench [--seconds N]
// The session's first screen-cast permission is seeded (tests/wayland/seed-record-token.py), as
// a user who allowed the first recording once.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/recording/ScreenRecorder.h"
#include "platform/ScreenCaptureService.h"
#include "platform/screencast/PortalFrameSource.h"
#include "platform/screencast/RestoreTokenStore.h"
#include "platform/screencast/ScreenCastSession.h"

namespace {

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

class KeptToken final : public RestoreTokenStore {
public:
    explicit KeptToken(QString token) : token_(std::move(token)) {}
    QString restoreToken() const override { return token_; }
    void setRestoreToken(const QString& token) override { token_ = token; }

private:
    QString token_;
};

// Hands the recorder the portal's frame source and keeps a look at it for the figures.
class PortalService final : public ScreenCaptureService {
public:
    explicit PortalService(std::shared_ptr<RestoreTokenStore> tokens) : tokens_(std::move(tokens)) {}
    ScreenCaptureCapabilities capabilities() const override { return {}; }
    Expected<ShareableContent, ScreenCaptureError> shareableContent() override { return makeUnexpected(no()); }
    Expected<std::vector<CaptureDisplay>, ScreenCaptureError> displays() override { return makeUnexpected(no()); }
    Expected<QImage, ScreenCaptureError> captureDisplay(const CaptureDisplay&) override { return makeUnexpected(no()); }
    Expected<WindowImage, ScreenCaptureError> captureWindow(const CaptureWindow&) override {
        return makeUnexpected(no());
    }
    Expected<std::unique_ptr<FrameSource>, ScreenCaptureError> makeFrameSource(const RecordingTarget& target) override {
        // The rig's primary monitor lies at the layout's origin.
        auto source = std::make_unique<PortalFrameSource>(target, QPointF(), tokens_);
        last = source.get();
        return std::unique_ptr<FrameSource>(std::move(source));
    }
    PortalFrameSource* last = nullptr;

private:
    static ScreenCaptureError no() { return {ScreenCaptureError::notAvailable, QStringLiteral("stills")}; }
    std::shared_ptr<RestoreTokenStore> tokens_;
};

int framesIn(const QString& path) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                 QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=nb_read_frames"), QStringLiteral("-of"), QStringLiteral("json"), path});
    probe.waitForFinished(120'000);
    const QJsonObject root = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
    return root.value(QStringLiteral("streams"))
        .toArray()
        .first()
        .toObject()
        .value(QStringLiteral("nb_read_frames"))
        .toString()
        .toInt();
}

void ours(const std::shared_ptr<KeptToken>& tokens, const QString& folder, int seconds) {
    PortalService service(tokens);
    const QString movie = folder + QStringLiteral("/ours.mp4");
    ScreenRecorder recorder(movie);
    RecordingTarget target;
    target.display = {1, Rect{0, 0, 1920, 1080}, 1.0, QStringLiteral("Meta-0")};
    auto started = recorder.start(service, target, std::nullopt, Size{1920, 1080}, 1.0);
    if (!started) {
        std::printf("ours: the recording did not start: %s\n", qPrintable(started.error().description()));
        return;
    }
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    const double t0 = now();
    const uint64_t pictures0 = service.last->streamPictures();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const uint64_t pictures = service.last->streamPictures() - pictures0;
    const auto stopped = recorder.stop();
    const double wall = now() - t0;
    const double cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    const ScreenRecorder::Stats stats = recorder.stats();
    // The frames of the finished movie as a player reads them, not the recorder's own count.
    const int frames = stopped ? framesIn(movie) : 0;
    std::printf("ours  pictures delivered %4llu  frames in the movie %4d (%.3f of them)  %5.1f fps  dropped %llu  "
                "CPU %5.1f %%  (file %s)\n",
                static_cast<unsigned long long>(pictures), frames, pictures ? double(frames) / double(pictures) : 0.0,
                double(frames) / wall, static_cast<unsigned long long>(stats.framesDropped), 100 * cpu / wall,
                stopped ? "finished" : "failed");
}

void gst(const std::shared_ptr<KeptToken>& tokens, const QString& folder, int seconds, const char* name,
         const char* encoder) {
    ScreenCastSession::Options options;
    options.restoreToken = tokens->restoreToken();
    auto session = ScreenCastSession::open(QDBusConnection::sessionBus(), options);
    if (!session) {
        std::printf("%s: no screen-cast session: %s\n", name, qPrintable(session.error().description));
        return;
    }
    if (!session.value()->restoreToken().isEmpty()) tokens->setRestoreToken(session.value()->restoreToken());
    auto remote = session.value()->openPipeWireRemote();
    if (!remote) return;
    const std::string file = (folder + QStringLiteral("/%1.h264").arg(QLatin1String(name))).toStdString();
    const std::string pipeline = "pipewiresrc fd=3 path=" + std::to_string(session.value()->streams().front().nodeId) +
                                 " do-timestamp=true ! video/x-raw ! videoconvert ! " + encoder +
                                 " ! filesink location=" + file;
    const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
    const double t0 = now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(*remote, 3); // without close-on-exec: the pipeline's fd=3
        execlp("sh", "sh", "-c", ("exec gst-launch-1.0 -q -e " + pipeline).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(*remote);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    kill(child, SIGINT); // -e: the end of the stream flushes the encoder
    int status = 0;
    waitpid(child, &status, 0);
    const double wall = now() - t0;
    const double cpu = cpuSeconds(RUSAGE_CHILDREN) - cpu0;
    const int frames = framesIn(QString::fromStdString(file));
    std::printf("%-5s frames in its file %4d  %5.1f fps  CPU %5.1f %%  (%s)\n", name, frames, frames / wall,
                100 * cpu / wall, encoder);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    int seconds = 20;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
    QTemporaryDir folder;
    const QString source = QStringLiteral(GLIMMERFRAME_SOURCE_DIR);

    QProcess seed;
    seed.start(source + QStringLiteral("/tests/wayland/seed-record-token.py"), QStringList());
    seed.waitForFinished(30'000);
    auto tokens = std::make_shared<KeptToken>(QString::fromLatin1(seed.readAllStandardOutput()).trimmed());
    QProcess animation;
    animation.start(QStringLiteral(GLIMMERFRAME_RECORDING_ANIMATION), {QString::number(seconds * 4 + 60)});
    if (!animation.waitForReadyRead(30'000)) {
        std::printf("the moving-square client did not show\n");
        return 1;
    }
    std::printf("%d s each, a 200 x 200 square moving 60 times a second on a 1920 x 1080 monitor\n", seconds);
    ours(tokens, folder.path(), seconds);
    gst(tokens, folder.path(), seconds, "gst", "x264enc");
    gst(tokens, folder.path(), seconds, "gst-u", "x264enc speed-preset=ultrafast tune=zerolatency");
    ours(tokens, folder.path(), seconds);
    animation.kill();
    animation.waitForFinished();
    return 0;
}
