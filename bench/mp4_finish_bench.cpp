// Finishing a recorded movie at stop: a 10-minute fragmented 1080p movie at a recording's bit rate (about
// 12 Mbit/s, 2 fragments a second) is turned into an ordinary MP4 in place, the way the recorder does it when
// the user presses Stop. Reports the time from the call to a finished file on disk (goal ≤ 1 s), with the file
// in the page cache (just written, as at a real stop) and with its pages dropped from the cache first.
//
//   build-bench/bench/mp4_finish_bench [runs] [existing-fragmented-movie.mp4]
// Needs the ffmpeg command (the movie is made once: 10 s encoded, looped 60 times with -c copy). With a file
// given, copies of that file are finished instead.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "BenchReport.h"
#include "platform/Mp4FileFinisher.h"

namespace {

namespace fs = std::filesystem;

bool run(const std::string& command) {
    std::printf("$ %s\n", command.c_str());
    std::fflush(stdout);
    return std::system(command.c_str()) == 0;
}

// Writes the copy to the disk (a recording's data is written back while it runs, so the sync at stop finds
// little left to write) and, when asked, drops its pages from the cache as if the machine had just started.
void settle(const fs::path& file, bool dropFromCache) {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return;
    ::fdatasync(descriptor);
    if (dropFromCache) ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
    ::close(descriptor);
}

double finishCopy(const fs::path& source, const fs::path& copy, bool cold) {
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    settle(copy, cold);
    const auto start = bench::Clock::now();
    const auto error = finishFragmentedMp4(copy);
    const double ms = bench::milliseconds(bench::Clock::now() - start);
    if (error) {
        std::fprintf(stderr, "%s\n", error->c_str());
        std::exit(1);
    }
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const fs::path folder = fs::temp_directory_path() / ("mp4-finish-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    fs::path movie = folder / "ten-minutes.mp4";
    if (argc > 2) {
        movie = argv[2];
    } else {
        const std::string fragmented = "-movflags frag_keyframe+empty_moov+default_base_moof -frag_duration 500000";
        const fs::path part = folder / "ten-seconds.mp4";
        if (!run("ffmpeg -loglevel error -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 10 -c:v libx264 "
                 "-preset ultrafast -b:v 12M -maxrate 12M -bufsize 12M -g 30 -profile:v high -pix_fmt yuv420p " +
                 fragmented + " '" + part.string() + "'") ||
            !run("ffmpeg -loglevel error -nostdin -y -stream_loop 59 -i '" + part.string() + "' -c copy " + fragmented +
                 " '" + movie.string() + "'")) {
            std::fprintf(stderr, "ffmpeg could not make the movie\n");
            return 1;
        }
    }
    std::printf("movie: %.0f MB\n", static_cast<double>(fs::file_size(movie)) / 1e6);

    std::vector<double> warm, cold;
    const fs::path copy = folder / "copy.mp4";
    for (int i = 0; i < runs; ++i) {
        warm.push_back(finishCopy(movie, copy, false));
        cold.push_back(finishCopy(movie, copy, true));
    }
    bench::report("finish 10 min fragmented 1080p, in the page cache", warm);
    bench::report("finish 10 min fragmented 1080p, dropped from cache", cold);
    if (argc <= 2)
        fs::remove_all(folder);
    else
        fs::remove(copy);
    return 0;
}
