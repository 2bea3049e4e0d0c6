// A movie turned into a GIF the way the result window does it (10 frames per second, at most 960
// pixels on either side), beside ffmpeg's two-pass palette filters and gifski (when the `gifski`
// command or the npm package's binary is there). For each: the wall time until the GIF is complete
// on disk, its size, and its quality as PSNR (RGB, over all frames) of the GIF's frames against the
// source frames it sampled (see below), scaled to the same size: by its own decoding and scaling
// ("own": what the palettes lost) and by ffmpeg's lanczos ("ffmpeg", which also counts the small
// differences between two YUV-to-RGB conversions).
//
//   build-bench/bench/gif_bench [movie.mp4]
// Without a movie, makes a 10-second 1920x1080 H.264 one (a still test card with a moving, busy
// window on it, about a recording's bit rate) with the ffmpeg command. Needs ffmpeg and ffprobe.
// GIF_BENCH_KEEP=1 keeps the GIFs for a look.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/recording/GIFExporter.h"
#include "app/recording/MovieFrameSampler.h"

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

// PSNR over all frames, comparing frame by frame as far as both go.
double psnr(const fs::path& gif, int width, int height, const FrameSource& reference, int* frames) {
    const std::string gifFrames =
        "ffmpeg -loglevel error -i " + quoted(gif) + " -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -";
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

// Source frames sampled by an ffmpeg filter and scaled with ffmpeg's lanczos.
double psnrAgainstFfmpeg(const fs::path& gif, const fs::path& movie, const std::string& sampling, int width, int height,
                         int* frames) {
    const std::string size = std::to_string(width) + ":" + std::to_string(height);
    const std::string command = "ffmpeg -loglevel error -i " + quoted(movie) + " -vf \"" + sampling + ",scale=" + size +
                                ":flags=lanczos\" -fps_mode passthrough -f rawvideo -pix_fmt rgb24 -";
    FILE* b = popen(command.c_str(), "r");
    const double result = psnr(
        gif, width, height,
        [&](std::vector<unsigned char>& rgb) {
            return b != nullptr && std::fread(rgb.data(), 1, rgb.size(), b) == rgb.size();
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

// The source frames each encoder shows: ours the frame nearest to i / 10 s (for a movie of constant
// frame rate, the frames within half a source interval of the 10 fps grid); ffmpeg's fps filter (also
// gifski's input here) the last frame before (i + 0.5) / 10 s.
std::string nearestSampling(const fs::path& movie) {
    const std::string rate =
        output("ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 " + quoted(movie));
    double num = 30;
    double den = 1;
    std::sscanf(rate.c_str(), "%lf/%lf", &num, &den);
    const double halfSourceInterval = 5.0 * den / num; // in tenths of a second
    char expression[128];
    std::snprintf(expression, sizeof expression, "select='lte(abs(t*10-round(t*10)),%.6f)'", halfSourceInterval);
    return expression;
}
const std::string fpsFilterSampling = "fps=10";

struct Row {
    std::string name;
    double seconds = -1;
    fs::path gif;
    std::string sampling = fpsFilterSampling;
    bool ours = false;
};

} // namespace

int main(int argc, char** argv) {
    const fs::path dir = fs::temp_directory_path() / ("gif_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path movie = argc > 1 ? fs::path(argv[1]) : dir / "movie.mp4";
    if (argc <= 1) {
        std::printf("making a 10 s 1920x1080 movie...\n");
        std::fflush(stdout);
        if (!run("ffmpeg -loglevel error -y -f lavfi -i smptehdbars=s=1920x1080:r=30:d=10 -f lavfi -i "
                 "testsrc2=s=640x400:r=30:d=10 -filter_complex \"[0][1]overlay=x='mod(t*120,1280)':"
                 "y='300+200*sin(t)'\" -c:v libx264 -preset veryfast -b:v 12M -g 60 -pix_fmt yuv420p " +
                 quoted(movie))) {
            std::fprintf(stderr, "ffmpeg could not make the movie\n");
            return 1;
        }
    }

    std::vector<Row> rows;
    {
        Row row{"glimmerframe (libimagequant + giflib)", -1, dir / "ours.gif", nearestSampling(movie), true};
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
    {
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
    std::string gifski = output("command -v gifski");
    if (gifski.empty() && fs::exists("/usr/lib/node_modules/gifski/bin/debian/gifski"))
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
    } else {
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
        const double againstFfmpeg = psnrAgainstFfmpeg(row.gif, movie, row.sampling, width, height, &frames);
        // ffmpeg and gifski's own frames are ffmpeg's.
        const double own = row.ours ? psnrAgainstOwnFrames(row.gif, movie, width, height, &frames) : againstFfmpeg;
        std::printf("%-44s %8.2f %8.2f %14.2f %14.2f %7d\n", row.name.c_str(), row.seconds,
                    static_cast<double>(fs::file_size(row.gif)) / 1e6, own, againstFfmpeg, frames);
    }
    if (std::getenv("GIF_BENCH_KEEP") != nullptr)
        std::printf("kept in %s\n", dir.c_str());
    else
        fs::remove_all(dir);
    return 0;
}
