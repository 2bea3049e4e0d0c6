// A movie turned into a GIF the way the result window does it (10 frames per second, at most 960
// pixels on either side), beside ffmpeg's two-pass palette filters and gifski (when the `gifski`
// command or the npm package's binary is there), in one run. For each: the wall time until the GIF
// is complete on disk, its size, and its quality as PSNR (RGB, over all frames) of the GIF's
// frames against the source frames it sampled (see below), scaled to the same size: by its own
// decoding and scaling ("own": what the palettes lost; the figure to compare) and by ffmpeg's
// lanczos ("ffmpeg", which also counts the differences between two scalers and YUV-to-RGB
// conversions: ours scales the chroma with lanczos too, which on a recording's coloured text
// alone is worth several dB).
//
//   tests/support/with-xvfb.sh --size 1920x1080 -- build-bench/bench/gif_bench [--ours-only] [movie.mp4]
// Without a movie, records one with the program's own screen recorder: 10 seconds of the whole
// 1920x1080 screen, a desktop (wallpaper, panel, icons) with a text window the benchmark moves
// across it. Needs an X server for that, and ffmpeg and ffprobe. GIF_BENCH_KEEP=1 keeps the
// movie and the GIFs for a look.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <unistd.h>

#include "app/recording/GIFExporter.h"
#include "app/recording/MovieFrameSampler.h"
#include "app/recording/ScreenRecorder.h"
#include "platform/x11/X11ScreenCaptureService.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string output(const std::string& command) {
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
        pclose(pipe);
    }
    return text;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

using FrameSource = std::function<bool(std::vector<unsigned char>& rgb)>; // false at the end

// PSNR over all frames, comparing frame by frame as far as both go. The GIF's frames are taken
// on the 10 fps grid: an encoder that merges two equal frames into one shown twice as long
// (gifski does) is compared at both times.
double psnr(const fs::path& gif, int width, int height, const FrameSource& reference, int* frames) {
    const std::string gifFrames =
        "ffmpeg -loglevel error -i " + quoted(gif) + " -vf fps=10 -f rawvideo -pix_fmt rgb24 -";
    FILE* a = popen(gifFrames.c_str(), "r");
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    std::vector<unsigned char> fa(bytes), fb(bytes);
    double squared = 0;
    double samples = 0;
    *frames = 0;
    while (a != nullptr && std::fread(fa.data(), 1, bytes, a) == bytes && reference(fb)) {
        if (fb.size() != bytes) break;
        for (size_t i = 0; i < bytes; ++i) {
            const double d = static_cast<double>(fa[i]) - static_cast<double>(fb[i]);
            squared += d * d;
        }
        samples += static_cast<double>(bytes);
        ++*frames;
    }
    if (a != nullptr) pclose(a);
    if (samples == 0) return 0;
    const double mse = squared / samples;
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Source frames sampled by an ffmpeg filter, or (sampling empty) the frames numbered in picks
// (rising, repeats allowed), scaled with ffmpeg's lanczos.
double psnrAgainstFfmpeg(const fs::path& gif, const fs::path& movie, const std::string& sampling,
                         const std::vector<int>& picks, int width, int height, int* frames) {
    const std::string size = std::to_string(width) + ":" + std::to_string(height);
    const std::string command = "ffmpeg -loglevel error -i " + quoted(movie) + " -vf \"" +
                                (sampling.empty() ? "" : sampling + ",") + "scale=" + size +
                                ":flags=lanczos\" -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -";
    FILE* b = popen(command.c_str(), "r");
    size_t next = 0;
    int read = -1; // the number of the source frame in the buffer
    const double result = psnr(
        gif, width, height,
        [&](std::vector<unsigned char>& rgb) {
            if (b == nullptr) return false;
            if (sampling.empty()) {
                if (next >= picks.size()) return false;
                const int wanted = picks[next++];
                while (read < wanted) {
                    if (std::fread(rgb.data(), 1, rgb.size(), b) != rgb.size()) return false;
                    ++read;
                }
                return true;
            }
            return std::fread(rgb.data(), 1, rgb.size(), b) == rgb.size();
        },
        frames);
    if (b != nullptr) pclose(b);
    return result;
}

// Source frames as the exporter decodes, samples and scales them (its own lanczos and colour
// conversion): what its GIF lost to the palettes alone.
double psnrAgainstOwnFrames(const fs::path& gif, const fs::path& movie, int width, int height, int* frames) {
    auto sampler = MovieFrameSampler::open(QString::fromStdString(movie.string()), 960);
    if (!sampler) return 0;
    MovieFrameSampler::Picture picture;
    int i = 0;
    const int n = GIFExporter::frameCount(sampler.value()->durationSeconds(), 10.0);
    return psnr(
        gif, width, height,
        [&](std::vector<unsigned char>& rgb) {
            if (i >= n || !sampler.value()->sample(i++ / 10.0, 0.05, picture, nullptr)) return false;
            for (size_t p = 0; p < rgb.size() / 3; ++p)
                for (size_t c = 0; c < 3; ++c) rgb[p * 3 + c] = picture.rgba[p * 4 + c];
            return true;
        },
        frames);
}

// The source frames each encoder shows: ours the frames its sampler picks (the one nearest to
// i / 10 s), found by their times among the movie's frames (a frame picked twice where the
// recording has a gap); ffmpeg's fps
// filter (also gifski's input here) the last frame before (i + 0.5) / 10 s.
std::vector<int> ownPicks(const fs::path& movie) {
    auto sampler = MovieFrameSampler::open(QString::fromStdString(movie.string()), 960);
    if (!sampler) return {};
    std::vector<double> times;
    const std::string listed =
        output("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " + quoted(movie));
    for (const char* p = listed.c_str(); *p != 0;) {
        char* end = nullptr;
        const double t = std::strtod(p, &end);
        if (end == p) break;
        times.push_back(t);
        p = end;
        while (*p == '\n' || *p == ',') ++p;
    }
    MovieFrameSampler::Picture picture;
    std::vector<int> picks;
    const int n = GIFExporter::frameCount(sampler.value()->durationSeconds(), 10.0);
    for (int i = 0; i < n && sampler.value()->sample(i / 10.0, 0.05, picture, nullptr); ++i) {
        size_t nearest = 0;
        for (size_t f = 0; f < times.size(); ++f)
            if (std::abs(times[f] - sampler.value()->lastSampleTime()) <
                std::abs(times[nearest] - sampler.value()->lastSampleTime()))
                nearest = f;
        picks.push_back(static_cast<int>(nearest));
    }
    return picks;
}
const std::string fpsFilterSampling = "fps=10";

struct Row {
    std::string name;
    double seconds = -1;
    fs::path gif;
    std::string sampling = fpsFilterSampling; ///< empty: the source frames in picks
    bool ours = false;
    std::vector<int> picks = {};
};

// The desktop behind: a wallpaper, a panel with a clock and a column of icons, painted once.
class Desktop : public QWidget {
public:
    Desktop() {
        setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setClipRegion(event->region());
        QLinearGradient wallpaper(0, 0, width(), height());
        wallpaper.setColorAt(0, QColor(28, 60, 120));
        wallpaper.setColorAt(0.6, QColor(90, 60, 140));
        wallpaper.setColorAt(1, QColor(200, 120, 80));
        painter.fillRect(rect(), wallpaper);
        painter.fillRect(0, 0, width(), 32, QColor(30, 30, 34));
        painter.setPen(Qt::white);
        painter.drawText(12, 21, QStringLiteral("Activities    Files    Terminal    Browser"));
        painter.drawText(width() - 80, 21, QStringLiteral("10:42"));
        for (int i = 0; i < 6; ++i) {
            const QRect icon(24, 64 + i * 110, 64, 64);
            painter.setBrush(QColor::fromHsv(i * 55 % 360, 160, 220));
            painter.setPen(Qt::NoPen);
            painter.drawRoundedRect(icon, 10, 10);
            painter.setPen(Qt::white);
            painter.drawText(QRect(8, icon.bottom() + 4, 96, 20), Qt::AlignCenter,
                             QStringLiteral("Folder %1").arg(i + 1));
        }
    }
};

// The window that moves: a title bar and a page of text, as an editor or a terminal shows.
class TextWindow : public QWidget {
public:
    TextWindow() {
        setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setAttribute(Qt::WA_OpaquePaintEvent);
        resize(720, 460);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(250, 250, 248));
        painter.fillRect(0, 0, width(), 30, QColor(220, 222, 226));
        painter.setPen(QColor(40, 40, 40));
        painter.drawText(12, 20, QStringLiteral("notes.txt - Editor"));
        for (int i = 0; i < 3; ++i)
            painter.fillRect(width() - 26 - i * 22, 9, 12, 12, QColor::fromHsv(i * 40, 180, 220));
        for (int line = 0; line < 24; ++line)
            painter.drawText(14, 52 + line * 17,
                             QStringLiteral("%1  The quick brown fox jumps over the lazy dog; value = %2;")
                                 .arg(line + 1, 2)
                                 .arg(line * 7919 % 10007));
    }
};

// Records the screen for `seconds` with our recorder while the text window moves across the
// desktop (60 moves a second). The movie is what a user's recording of such a desktop is.
bool recordDesktop(int argc, char** argv, const fs::path& movie, int seconds) {
    QApplication application(argc, argv);
    auto service = X11ScreenCaptureService::create();
    if (!service) {
        std::fprintf(stderr, "no X display: %s\n", qPrintable(service.error().description));
        return false;
    }
    auto displays = (*service)->displays();
    if (!displays || displays->empty()) return false;
    const CaptureDisplay display = displays->front();

    Desktop desktop;
    desktop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    desktop.show();
    TextWindow window;
    window.move(200, 200);
    window.show();
    QElapsedTimer clock;
    QTimer mover;
    QObject::connect(&mover, &QTimer::timeout, [&] {
        const double t = static_cast<double>(clock.elapsed()) / 1000.0;
        const int x = 160 + static_cast<int>(500 + 500 * std::sin(t * 0.9));
        const int y = 100 + static_cast<int>(250 + 250 * std::sin(t * 1.3));
        window.move(x, y);
    });
    const auto spin = [](int milliseconds) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    spin(500); // mapped and painted

    ScreenRecorder recorder(QString::fromStdString(movie.string()));
    RecordingTarget target;
    target.kind = RecordingTarget::Kind::display;
    target.display = display;
    auto started = recorder.start(**service, target, std::nullopt, Size{display.frame.width, display.frame.height},
                                  display.pointPixelScale);
    if (!started) {
        std::fprintf(stderr, "recording failed: %s\n", qPrintable(started.error().description()));
        return false;
    }
    clock.start();
    mover.start(1000 / 60);
    spin(seconds * 1000);
    mover.stop();
    auto stopped = recorder.stop();
    if (!stopped) {
        std::fprintf(stderr, "recording failed: %s\n", qPrintable(stopped.error().description()));
        return false;
    }
    std::printf("recorded %llu frames (%llu dropped)\n",
                static_cast<unsigned long long>(recorder.stats().framesWritten),
                static_cast<unsigned long long>(recorder.stats().framesDropped));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const fs::path dir = fs::temp_directory_path() / ("gif_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // --ours-only leaves out ffmpeg and gifski (for tuning the exporter on one movie).
    bool oursOnly = false;
    fs::path movie;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--ours-only")
            oursOnly = true;
        else
            movie = argv[i];
    }
    const bool record = movie.empty();
    if (record) movie = dir / "movie.mp4";
    if (record) {
        std::printf("recording a 10 s 1920x1080 desktop with a moving window...\n");
        std::fflush(stdout);
        if (!recordDesktop(argc, argv, movie, 10)) return 1;
    }

    std::vector<Row> rows;
    {
        Row row{"glimmerframe (libimagequant + giflib)", -1, dir / "ours.gif", "", true, ownPicks(movie)};
        const auto start = Clock::now();
        auto result = GIFExporter::exportMovie(QString::fromStdString(movie.string()),
                                               QString::fromStdString(row.gif.string()), 10.0, 960);
        row.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!result) {
            std::fprintf(stderr, "export failed: %s\n", qPrintable(result.error().description()));
            return 1;
        }
        rows.push_back(row);
    }
    if (!oursOnly) {
        Row row{"ffmpeg palettegen/paletteuse", -1, dir / "ffmpeg.gif"};
        const auto start = Clock::now();
        if (run("ffmpeg -loglevel error -y -i " + quoted(movie) +
                " -vf \"fps=10,scale=960:-1:flags=lanczos,split[a][b];[a]palettegen=stats_mode=diff[p];"
                "[b][p]paletteuse=dither=sierra2_4a\" " +
                quoted(row.gif))) {
            row.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            rows.push_back(row);
        }
    }
    std::string gifski = oursOnly ? "" : output("command -v gifski");
    if (!oursOnly && gifski.empty() && fs::exists("/usr/lib/node_modules/gifski/bin/debian/gifski"))
        gifski = "/usr/lib/node_modules/gifski/bin/debian/gifski";
    while (!gifski.empty() && gifski.back() == '\n') gifski.pop_back();
    if (!gifski.empty()) {
        Row row{"gifski -Q 90 (frames from ffmpeg as PNG)", -1, dir / "gifski.gif"};
        const fs::path frames = dir / "frames";
        fs::create_directories(frames);
        const auto start = Clock::now();
        if (run("ffmpeg -loglevel error -y -i " + quoted(movie) + " -vf fps=10,scale=960:-1:flags=lanczos " +
                quoted(frames / "f%05d.png")) &&
            run(gifski + " -q -Q 90 --fps 10 -W 960 -o " + quoted(row.gif) + " " + quoted(frames) + "/f*.png")) {
            row.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            rows.push_back(row);
        }
    } else if (!oursOnly) {
        std::printf("gifski not found: left out\n");
    }

    std::printf("\n%-44s %8s %8s %14s %14s %7s\n", "encoder", "time s", "size MB", "PSNR own dB", "PSNR ffmpeg dB",
                "frames");
    for (const Row& row : rows) {
        const std::string probe = output("ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
                                         "-of csv=p=0 " +
                                         quoted(row.gif));
        int width = 0;
        int height = 0;
        std::sscanf(probe.c_str(), "%d,%d", &width, &height);
        int frames = 0;
        const double againstFfmpeg = psnrAgainstFfmpeg(row.gif, movie, row.sampling, row.picks, width, height, &frames);
        // ffmpeg and gifski's own frames are ffmpeg's.
        const double own = row.ours ? psnrAgainstOwnFrames(row.gif, movie, width, height, &frames) : againstFfmpeg;
        std::printf("%-44s %8.2f %8.3f %14.2f %14.2f %7d\n", row.name.c_str(), row.seconds,
                    static_cast<double>(fs::file_size(row.gif)) / 1e6, own, againstFfmpeg, frames);
    }
    if (std::getenv("GIF_BENCH_KEEP") != nullptr)
        std::printf("kept in %s\n", dir.c_str());
    else
        fs::remove_all(dir);
    return 0;
}
