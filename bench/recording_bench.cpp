// The screen recorder on a changing screen, beside ffmpeg's own screen grabber with the same x264
// preset, in one run: distinct frames per second in the movie, frames dropped, CPU of the whole
// recording process (100 % = one core), its memory, and the time from stop() to the finished
// file. A painter process of the benchmark's own repaints the whole screen 60 times a second; it
// is stopped (SIGSTOP) for the still-screen figure and for the pipeline alone (frames of the
// benchmark's own, 30 a second, without the X server: what the encoder keeps up with). Run from a Release build under an X server of
// the size to measure, e.g.
//   tests/support/with-xvfb.sh --size 1920x1080 -- build-bench/bench/recording_bench
//   tests/support/with-xvfb.sh --size 3840x2160 -- build-bench/bench/recording_bench
// Options: --seconds N (each changing-screen recording, default 30), --still N (default 20),
// --long N (one more recording of N seconds for the memory after 2 minutes and the stop time;
// default none), --no-ffmpeg. The x264 preset comes from GLIMMERFRAME_X264_PRESET when set.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "app/recording/MovieWriter.h"
#include "app/recording/ScreenRecorder.h"
#include "platform/x11/X11ScreenCaptureService.h"

namespace {

using namespace std::chrono_literals;

// The painter: a full-screen window whose every pixel changes at every repaint, as a video or a
// scrolling page would change it. A picture (gradients, shapes, lines of text) drawn once is
// shown shifted by a few pixels more each time, with a counter, so that painting costs little
// beside the recording.
class Painter : public QWidget {
public:
    // Frameless and bypassing the window manager, so the window covers the whole screen with no
    // decorations or panels on top.
    Painter() {
        setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        // Each repaint draws over every pixel, so Qt need not clear the background first.
        setAttribute(Qt::WA_OpaquePaintEvent);
        connect(&timer_, &QTimer::timeout, this, [this] {
            ++frame_;
            update();
        });
        // 1000 / 60 is 16 in integer arithmetic, so the timer asks for about 62 repaints a second,
        // slightly more than 60.
        timer_.start(1000 / 60);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        // The picture is twice the window's size in each direction, so any window-sized rectangle
        // that paintEvent cuts out at an offset below the window's width and height stays inside
        // it.
        picture_ = QImage(size() * 2, QImage::Format_RGB32);
        QPainter painter(&picture_);
        const int w = picture_.width();
        const int h = picture_.height();
        QLinearGradient gradient(0, 0, w, h);
        gradient.setColorAt(0, QColor(40, 90, 200));
        gradient.setColorAt(0.5, QColor(230, 200, 60));
        gradient.setColorAt(1, QColor(60, 160, 90));
        painter.fillRect(picture_.rect(), gradient);
        for (int i = 0; i < 60; ++i)
            painter.fillRect((i * 397) % w, (i * 211) % h, 220, 160, QColor::fromHsv((i * 37) % 360, 200, 240));
        painter.setPen(Qt::black);
        for (int y = 20; y < h; y += 24)
            painter.drawText(10, y,
                             QStringLiteral("Line %1 of the benchmark's changing screen, with words to compress "
                                            "and a number that moves: %2")
                                 .arg(y / 24)
                                 .arg(y * 7919 % 10007));
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The offsets wrap at the window's size. At 1920 x 1080, frame 300 gives dx = 2100 % 1920
        // = 180 and dy = 900 % 1080 = 900, and the source rectangle (180, 900, 1920, 1080) ends
        // inside the 3840 x 2160 picture.
        const int dx = (frame_ * 7) % width();
        const int dy = (frame_ * 3) % height();
        painter.drawImage(QPoint(0, 0), picture_, QRect(dx, dy, width(), height()));
        // The counter box in the corner changes at every frame, even if two shifted pictures look
        // alike.
        painter.fillRect(0, 0, 300, 40, Qt::black);
        painter.setPen(Qt::white);
        painter.drawText(10, 28, QString::number(frame_));
        ++painted_;
        // Reports the repaint rate only when PAINTER_FPS is set, once the clock has run a second,
        // and then starts counting again.
        if (std::getenv("PAINTER_FPS") && clock_.elapsed() >= 1000) {
            std::fprintf(stderr, "painter: %d repaints a second\n", painted_);
            painted_ = 0;
            clock_.restart();
        }
    }

private:
    QTimer timer_;
    QImage picture_;
    int frame_ = 0;
    int painted_ = 0;
    // Starts the clock when the painter is built, so the first report covers the time since
    // construction.
    QElapsedTimer clock_ = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
};

// User plus system processor time in seconds; the microsecond parts are added before dividing.
double cpuSeconds(const rusage& usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double selfCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}

// Resident memory of this process in megabytes. /proc gives VmRSS in kB, and atof skips the spaces
// after the label. It returns 0 if the line is not found.
double rssMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
    return 0;
}

// Starts a program in a child process and returns its pid without waiting. argv[0] is looked up on
// PATH.
pid_t spawn(const std::vector<std::string>& args) {
    const pid_t child = fork();
    if (child == 0) {
        std::vector<char*> argv;
        // execvp takes non-const pointers. The strings live in args, which outlives the call.
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only if exec failed. _exit leaves the parent's stdio buffers and exit handlers
        // alone, and 127 is the shell's code for a command that could not run.
        _exit(127);
    }
    return child;
}

// frames counts every decoded picture. distinct counts those that differ from the one before.
// seconds is the movie's duration.
struct MovieFigures {
    int frames = 0;
    int distinct = 0;
    double seconds = 0;
};

// Decodes the movie and counts the frames whose picture differs from the one before.
MovieFigures countFrames(const std::string& path) {
    MovieFigures figures;
    AVFormatContext* format = nullptr;
    // A file that cannot be opened gives all zeros, which print shows as 0 frames a second.
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return figures;
    avformat_find_stream_info(format, nullptr);
    // Only the first stream is read; the movies written here have a single video stream.
    AVStream* stream = format->streams[0];
    // Uses the stream's own duration when known, otherwise the container's, which is in
    // AV_TIME_BASE units.
    if (stream->duration != AV_NOPTS_VALUE)
        figures.seconds = double(stream->duration) * av_q2d(stream->time_base);
    else
        figures.seconds = double(format->duration) / AV_TIME_BASE;
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(context, stream->codecpar);
    context->thread_count = 2;
    avcodec_open2(context, decoder, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    uint64_t previous = 0;
    // Drains every frame the decoder has ready. Each frame is hashed from every second row and
    // every eighth byte of plane 0, so a frame counts as distinct when that sample differs from
    // the previous frame's. The first frame always counts.
    auto receive = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            uint64_t hash = 1469598103934665603ull;
            for (int y = 0; y < frame->height; y += 2) {
                const uint8_t* row = frame->data[0] + y * frame->linesize[0];
                for (int x = 0; x < frame->width; x += 8) hash = (hash ^ row[x]) * 1099511628211ull;
            }
            ++figures.frames;
            if (figures.frames == 1 || hash != previous) ++figures.distinct;
            previous = hash;
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        // Packets of other streams are dropped, but each packet is unreferenced either way.
        if (packet->stream_index == 0) avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        receive();
    }
    // A null packet switches the decoder to draining, so the frames it still holds come out in the
    // last receive().
    avcodec_send_packet(context, nullptr);
    receive();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return figures;
}

// Negative values mean the figure was not taken, and print shows them as "-". dropped comes only
// from our recorder, rssAt2Min only from recordings of 120 s or more, and stopMs only from our
// recorder.
struct Row {
    std::string what;
    MovieFigures movie;
    long long dropped = -1;
    double cpuPercent = 0;
    double rss = 0;
    double rssAt2Min = -1;
    double stopMs = -1;
};

void print(const Row& row) {
    // The first figure is distinct frames per second of movie, e.g. 870 distinct frames in 29.0 s
    // give 30.00. The std::to_string temporaries live until printf returns.
    std::printf("%-34s %7.2f %8d %8.1f %7s %7.1f %8.0f %9s %8s\n", row.what.c_str(),
                row.movie.seconds > 0 ? row.movie.distinct / row.movie.seconds : 0, row.movie.frames, row.movie.seconds,
                row.dropped >= 0 ? std::to_string(row.dropped).c_str() : "-", row.cpuPercent, row.rss,
                row.rssAt2Min >= 0 ? std::to_string(int(row.rssAt2Min)).c_str() : "-",
                row.stopMs >= 0 ? std::to_string(int(row.stopMs)).c_str() : "-");
    // Rows come from several processes that share stdout, so each is flushed at once to keep them
    // in order.
    std::fflush(stdout);
}

Row recordOurs(ScreenCaptureService& service, const CaptureDisplay& display, const std::string& path, int seconds,
               const char* what) {
    Row row;
    row.what = what;
    ScreenRecorder recorder(QString::fromStdString(path));
    RecordingTarget target;
    target.kind = RecordingTarget::Kind::display;
    target.display = display;
    // CPU is measured from before start() to after stop(), stop included, so encoder work left
    // over at the end counts too.
    const double cpuBefore = selfCpuSeconds();
    QElapsedTimer wall;
    wall.start();
    auto started = recorder.start(service, target, std::nullopt, Size{display.frame.width, display.frame.height},
                                  display.pointPixelScale);
    if (!started) {
        std::printf("%s: %s\n", what, qPrintable(started.error().description()));
        return row;
    }
    for (int s = 0; s < seconds; ++s) {
        std::this_thread::sleep_for(1s);
        // Memory is sampled after the 120th second, only when the recording lasts that long.
        if (s + 1 == 120) row.rssAt2Min = rssMegabytes();
    }
    row.rss = rssMegabytes();
    QElapsedTimer stopping;
    stopping.start();
    auto stopped = recorder.stop();
    row.stopMs = double(stopping.nsecsElapsed()) / 1e6;
    // Processor seconds over wall seconds, so 100 % is one core, e.g. 45 s of CPU over 30 s gives
    // 150 %.
    row.cpuPercent = (selfCpuSeconds() - cpuBefore) / (double(wall.nsecsElapsed()) / 1e9) * 100;
    if (!stopped) {
        std::printf("%s: %s\n", what, qPrintable(stopped.error().description()));
        return row;
    }
    // The movie is counted only after stop() succeeded, when the file is finished.
    row.dropped = static_cast<long long>(recorder.stats().framesDropped);
    row.movie = countFrames(path);
    return row;
}

Row recordFfmpeg(const CaptureDisplay& display, const std::string& path, int seconds, const char* preset) {
    Row row;
    row.what = std::string("ffmpeg x11grab, preset ") + preset;
    const char* displayName = std::getenv("DISPLAY");
    // ffmpeg grabs in pixels, so the display's point size is scaled, e.g. 960 x 540 points at
    // scale 2 become 1920x1080.
    const std::string size = std::to_string(int(display.frame.width * display.pointPixelScale)) + "x" +
                             std::to_string(int(display.frame.height * display.pointPixelScale));
    QElapsedTimer wall;
    wall.start();
    const pid_t child = spawn({"ffmpeg",
                               "-nostdin",
                               "-loglevel",
                               "error",
                               "-y",
                               "-f",
                               "x11grab",
                               "-framerate",
                               "30",
                               "-video_size",
                               size,
                               "-i",
                               std::string(displayName ? displayName : ":0") + "+0,0",
                               "-t",
                               std::to_string(seconds),
                               "-c:v",
                               "libx264",
                               "-preset",
                               preset,
                               "-pix_fmt",
                               "yuv420p",
                               path});
    int status = 0;
    rusage usage{};
    // wait4 blocks until ffmpeg exits and returns that child's resource usage, so its CPU and
    // memory are measured apart from this process.
    wait4(child, &status, 0, &usage);
    row.cpuPercent = cpuSeconds(usage) / (double(wall.nsecsElapsed()) / 1e9) * 100;
    // ru_maxrss is in kilobytes on Linux.
    row.rss = double(usage.ru_maxrss) / 1024; // the peak
    row.movie = countFrames(path);
    return row;
}

// Runs the painter in a process of its own, so its work is not counted in a recorder's CPU and it
// can be stopped and killed by signal.
int paint(int argc, char** argv) {
    QApplication application(argc, argv);
    Painter painter;
    painter.setGeometry(QGuiApplication::primaryScreen()->geometry());
    painter.show();
    return application.exec();
}

// The pipeline alone, without the X server: a source of the benchmark's own hands over a
// picture 30 times a second from its own thread (each picture the painter's, shifted), so that
// what the encoder keeps up with shows apart from what the X server and the painter manage.
class PictureSource final : public FrameSource {
public:
    // The picture is twice the output size, so every shifted frame the thread points into has a
    // full output size of pixels.
    PictureSource(PixelSize size) : size_(size) {
        picture_ = QImage(size.width * 2, size.height * 2, QImage::Format_RGB32);
        QPainter painter(&picture_);
        QLinearGradient gradient(0, 0, picture_.width(), picture_.height());
        gradient.setColorAt(0, QColor(40, 90, 200));
        gradient.setColorAt(1, QColor(230, 200, 60));
        painter.fillRect(picture_.rect(), gradient);
        painter.setPen(Qt::black);
        for (int y = 20; y < picture_.height(); y += 24)
            painter.drawText(10, y, QStringLiteral("Line %1 of a changing screen with words to compress").arg(y));
    }
    // Joins the thread before picture_ is destroyed, since every frame points into it.
    ~PictureSource() override { stop(); }
    Expected<bool, ScreenCaptureError> start(FrameHandler onFrame, EndHandler) override {
        // The end handler is ignored. The thread runs until stop() sets stopping_.
        thread_ = std::thread([this, onFrame = std::move(onFrame)] {
            auto next = std::chrono::steady_clock::now();
            for (int n = 0; !stopping_; ++n) {
                auto frame = std::make_shared<VideoFrame>();
                frame->width = size_.width;
                frame->height = size_.height;
                frame->bytesPerLine = picture_.bytesPerLine();
                // Each frame points into picture_ without copying it, shifted 3 rows and 7 pixels
                // further each time. Frame 10 starts at row 30 and byte 280 of that row.
                // bytesPerLine is the large picture's, so rows step through it.
                frame->pixels = picture_.constScanLine((n * 3) % size_.height) + (n * 7 % size_.width) * 4;
                frame->grabbedAtNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count();
                onFrame(std::move(frame));
                // The deadline advances by a fixed step and sleep_until waits for it, so a late
                // frame does not push back the ones after it.
                next += std::chrono::nanoseconds(1'000'000'000 / maxFramesPerSecond);
                std::this_thread::sleep_until(next);
            }
        });
        return true;
    }
    void stop() override {
        // stopping_ is atomic because the frame thread reads it.
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    FrameSourceStats stats() const override { return {}; }

private:
    PixelSize size_;
    QImage picture_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A capture service whose one working call is makeFrameSource, which hands out a PictureSource of
// the target's output size. Every other call returns a notAvailable error.
class PictureService final : public ScreenCaptureService {
public:
    ScreenCaptureCapabilities capabilities() const override { return {}; }
    Expected<ShareableContent, ScreenCaptureError> shareableContent() override { return makeUnexpected(no()); }
    Expected<std::vector<CaptureDisplay>, ScreenCaptureError> displays() override { return makeUnexpected(no()); }
    Expected<QImage, ScreenCaptureError> captureDisplay(const CaptureDisplay&) override { return makeUnexpected(no()); }
    Expected<WindowImage, ScreenCaptureError> captureWindow(const CaptureWindow&) override {
        return makeUnexpected(no());
    }
    Expected<std::unique_ptr<FrameSource>, ScreenCaptureError> makeFrameSource(const RecordingTarget& target) override {
        return std::unique_ptr<FrameSource>(std::make_unique<PictureSource>(target.outputSize));
    }

private:
    static ScreenCaptureError no() { return {ScreenCaptureError::notAvailable, QStringLiteral("none")}; }
};

// One recording of ours in a process of its own, so that its memory is its own: prints its row.
int recordInChild(int argc, char** argv) {
    // The arguments arrive in the order runChild passes them: name, seconds, path.
    const std::string what = argv[2];
    const int seconds = std::atoi(argv[3]);
    const std::string path = argv[4];
    QGuiApplication application(argc, argv);
    auto service = X11ScreenCaptureService::create();
    if (!service) return 1;
    auto displays = (*service)->displays();
    if (!displays || displays->empty()) return 1;
    // A name starting with "pipeline" records frames from PictureService instead of the screen.
    // The X display still supplies the display's geometry.
    if (what.rfind("pipeline", 0) == 0) {
        PictureService pictures;
        print(recordOurs(pictures, displays->front(), path, seconds, what.c_str()));
        return 0;
    }
    print(recordOurs(**service, displays->front(), path, seconds, what.c_str()));
    return 0;
}

void runChild(const std::string& self, const std::string& what, int seconds, const std::string& path) {
    // Each recording of ours runs as a child of this same program, which prints its own row, and
    // the parent waits for it to finish before going on.
    const pid_t child = spawn({self, "--record", what, std::to_string(seconds), path});
    waitpid(child, nullptr, 0);
}

} // namespace

int main(int argc, char** argv) {
    // The modes used by child processes are taken before any option parsing.
    if (argc > 1 && std::strcmp(argv[1], "--painter") == 0) return paint(argc, argv);
    if (argc > 4 && std::strcmp(argv[1], "--record") == 0) return recordInChild(argc, argv);
    int seconds = 30;
    int still = 20;
    int longSeconds = 0;
    bool ffmpeg = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (arg == "--still" && i + 1 < argc)
            still = std::atoi(argv[++i]);
        else if (arg == "--long" && i + 1 < argc)
            longSeconds = std::atoi(argv[++i]);
        else if (arg == "--no-ffmpeg")
            ffmpeg = false;
    }
    CaptureDisplay display;
    {
        QGuiApplication application(argc, argv);
        auto service = X11ScreenCaptureService::create();
        if (!service) {
            std::printf("no X display: %s\n", qPrintable(service.error().description));
            return 1;
        }
        auto displays = (*service)->displays();
        if (!displays || displays->empty()) {
            std::printf("no display\n");
            return 1;
        }
        display = displays->front();
    }
    // The same preset is passed to ffmpeg, so both encoders do the same work.
    const char* preset = MovieWriter::preset();
    QTemporaryDir folder;
    const std::string dir = folder.path().toStdString();

    char self[4096] = {};
    // readlink does not write a terminating null; the zeroed buffer and the size less one leave
    // one in place.
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
    const pid_t painter = spawn({self, "--painter"});
    // Gives the painter time to show its window and start repainting before the first recording.
    std::this_thread::sleep_for(2s);

    std::printf("screen %gx%g, x264 preset %s, %d s a recording, %u cores\n",
                display.frame.width * display.pointPixelScale, display.frame.height * display.pointPixelScale, preset,
                seconds, std::thread::hardware_concurrency());
    std::printf("%-34s %7s %8s %8s %7s %7s %8s %9s %8s\n", "", "dist/s", "frames", "movie s", "dropped", "CPU %",
                "RSS MB", "RSS@2min", "stop ms");
    std::fflush(stdout);
    runChild(self, "recorder, changing screen", seconds, dir + "/ours.mp4");
    if (ffmpeg) print(recordFfmpeg(display, dir + "/ffmpeg.mp4", seconds, preset));
    if (longSeconds > 0) runChild(self, "recorder, long", longSeconds, dir + "/long.mp4");
    // SIGSTOP freezes the painter, so the screen stops changing for the runs that follow; the
    // second lets a last repaint settle.
    kill(painter, SIGSTOP);
    std::this_thread::sleep_for(1s);
    runChild(self, "pipeline alone (painter stopped)", seconds, dir + "/pipeline.mp4");
    if (still > 0) runChild(self, "recorder, still screen", still, dir + "/still.mp4");
    // SIGKILL also ends a stopped process, and waitpid reaps it.
    kill(painter, SIGKILL);
    waitpid(painter, nullptr, 0);
    std::printf("(ffmpeg's RSS is its peak; CPU %% of one core over the whole recording, stop included)\n");
    return 0;
}
