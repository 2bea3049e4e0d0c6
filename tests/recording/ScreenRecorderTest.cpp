// The recorder with a frame source of the test's own: what the movie holds (read back with
// libavformat), when it starts and ends, and what happens when frames, the disk or the program
// give out.
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MovieProbe.h"
#include "TestFrameSource.h"
#include "app/recording/ScreenRecorder.h"
#include "support/LogCapture.h"
#include "support/ReadOnlyFolder.h"

namespace {

using namespace std::chrono_literals;

// A 1920 x 1080 display with ID 1; the recorded size still comes from the content size and scale
// that each test passes to start().
RecordingTarget displayTarget() {
    RecordingTarget target;
    target.display.displayID = 1;
    target.display.frame = Rect{0, 0, 1920, 1080};
    return target;
}

// Nanoseconds to seconds, so that 1'500'000'000 ns between the two times gives 1.5.
double secondsBetween(int64_t fromNs, int64_t toNs) { return double(toNs - fromNs) / 1e9; }

class ScreenRecorderTest : public ::testing::Test {
protected:
    // Each movie lives in the fixture's temporary folder, which goes away with its files at the
    // end of the test.
    QString moviePath(const QString& name = QStringLiteral("movie.mp4")) const { return folder_.filePath(name); }

    // Starts recording a display of 640 x 360 points at one pixel per point.
    void startSmall(ScreenRecorder& recorder) {
        // 640 x 360 at scale 1 gives a 640 x 360 movie, and 640 * 360 * 6 = 1,382,400 bits per
        // second, which is raised to the 2,000,000 floor.
        auto started = recorder.start(capture_, displayTarget(), std::nullopt, Size{640, 360}, 1);
        ASSERT_TRUE(started) << started.error().description().toStdString();
        // The service sets source only when the recorder asks it for a frame source; every later
        // push() goes through this pointer.
        ASSERT_NE(capture_.source, nullptr);
    }

    // Hands over a frame every 33 ms for the given time, or until stopWhen says so.
    void pushFor(std::chrono::milliseconds duration, const std::function<bool()>& stopWhen = {}) {
        const auto end = std::chrono::steady_clock::now() + duration;
        // stopWhen is asked before each frame, so a loop of 300 ms hands over about ten frames,
        // and it stops within one 33 ms step of stopWhen turning true.
        while (std::chrono::steady_clock::now() < end && !(stopWhen && stopWhen())) {
            capture_.source->push();
            std::this_thread::sleep_for(33ms);
        }
    }

    QTemporaryDir folder_;
    TestCaptureService capture_;
};

// A writer failure puts its detail after a fixed sentence, and that sentence keeps its trailing
// space even when the detail is empty; capture and file-system errors show their detail alone.
TEST(RecorderErrorTest, DescriptionsReadAsTheUserSeesThem) {
    using Kind = RecorderError::Kind;
    const struct {
        RecorderError error;
        const char* description;
    } cases[] = {
        {{Kind::writerFailed, {}}, "The video couldn't be written. "},
        {{Kind::writerFailed, QStringLiteral("No space left on device")},
         "The video couldn't be written. No space left on device"},
        {{Kind::noFrames, {}}, "The recording didn't capture any frames."},
        {{Kind::cancelled, {}}, "The recording was cancelled before it started."},
        {{Kind::capture, QStringLiteral("The window is gone.")}, "The window is gone."},
        {{Kind::fileSystem, QStringLiteral("Permission denied")}, "Permission denied"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.description().toStdString(), c.description);
}

// Six bits per pixel, clamped: 1920 * 1080 * 6 = 12,441,600 fits; 4096 * 2304 * 6 = 56,623,104 is
// cut to 40,000,000; 400 * 300 * 6 = 720,000 is raised to 2,000,000.
TEST(RecorderBitRateTest, SixBitsAPixelWithinTwoAndFortyMegabits) {
    EXPECT_EQ(ScreenRecorder::bitRate({1920, 1080}), 12'441'600);
    EXPECT_EQ(ScreenRecorder::bitRate({4096, 2304}), 40'000'000);
    EXPECT_EQ(ScreenRecorder::bitRate({400, 300}), 2'000'000);
    EXPECT_EQ(ScreenRecorder::bitRate({2, 2}), 2'000'000);
}

TEST_F(ScreenRecorderTest, OutputSizeFollowsTheAreaOrTheContentWithinTheLimits) {
    // The odd 301 x 201 area comes out as 300 x 200. Scale 2 doubles 200 x 100 to 400 x 200. A
    // 2560 x 1440 display at scale 2 would be 5120 x 2880; it is cut to 4096 x 2304, which keeps
    // the 16:9 shape.
    const struct {
        const char* name;
        std::optional<Rect> area;
        Size content;
        double scale;
        PixelSize expected;
        int64_t bitRate;
    } cases[] = {
        {"odd area", Rect{10, 20, 301, 201}, Size{1920, 1080}, 1, {300, 200}, 2'000'000},
        {"whole display", std::nullopt, Size{1920, 1080}, 1, {1920, 1080}, 12'441'600},
        {"area at two pixels a point", Rect{0, 0, 200, 100}, Size{1920, 1080}, 2, {400, 200}, 2'000'000},
        {"display beyond the limits", std::nullopt, Size{2560, 1440}, 2, {4096, 2304}, 40'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = moviePath(QString::fromUtf8(c.name) + QStringLiteral(".mp4"));
        ScreenRecorder recorder(path);
        auto started = recorder.start(capture_, displayTarget(), c.area, c.content, c.scale);
        ASSERT_TRUE(started) << started.error().description().toStdString();
        // The size must already be settled when start() returns, because the source is made with
        // it.
        EXPECT_EQ(capture_.source->target.outputSize, c.expected);
        if (c.area) {
            EXPECT_EQ(capture_.source->target.area, c.area);
        }
        // One frame is enough to stop with a movie; without it, stop() would fail with noFrames.
        capture_.source->push();
        auto stopped = recorder.stop();
        ASSERT_TRUE(stopped) << stopped.error().description().toStdString();
        EXPECT_EQ(recorder.stats().outputSize, c.expected);
        EXPECT_EQ(recorder.stats().bitRate, c.bitRate);

        const MovieProbe movie = probeMovie(stopped.value());
        ASSERT_TRUE(movie.opened) << movie.error.toStdString();
        EXPECT_EQ(movie.codec, AV_CODEC_ID_H264);
        EXPECT_EQ(movie.profile, FF_PROFILE_H264_HIGH);
        EXPECT_EQ(movie.width, c.expected.width);
        EXPECT_EQ(movie.height, c.expected.height);
        EXPECT_EQ(movie.framesDecoded, 1);
    }
}

// A window picked in the desktop's own dialog: its size is known only once the stream flows, and
// the movie takes the stream's size, not the one the capture side guessed; the picture the stream
// sent while starting is in it.
TEST_F(ScreenRecorderTest, AWindowSizedByTheDesktopsStreamIsRecordedAtThatSizeFromItsFirstPicture) {
    // The source pushes its first 1000 x 700 frame inside start(), before the recorder has
    // returned.
    capture_.sizedAtStart = {1000, 700};
    RecordingTarget target;
    target.kind = RecordingTarget::Kind::window;
    target.window.frame = Rect{0, 0, 640, 360};
    ScreenRecorder recorder(moviePath());
    auto started = recorder.start(capture_, target, std::nullopt, Size{640, 360}, 1);
    ASSERT_TRUE(started) << started.error().description().toStdString();
    // The stats give the stream's 1000 x 700, not the 640 x 360 of the window's frame.
    EXPECT_EQ(recorder.stats().outputSize, (PixelSize{1000, 700}));
    capture_.source->push(monotonicNs() + 33'000'000);
    auto stopped = recorder.stop();
    ASSERT_TRUE(stopped) << stopped.error().description().toStdString();

    const MovieProbe movie = probeMovie(stopped.value());
    ASSERT_TRUE(movie.opened) << movie.error.toStdString();
    EXPECT_EQ(movie.width, 1000);
    EXPECT_EQ(movie.height, 700);
    // Two frames: the one sent during start() and the one pushed 33 ms later.
    EXPECT_EQ(movie.framesDecoded, 2);
}

TEST_F(ScreenRecorderTest, MovieStartsAtTheFirstFrameAndLastsUntilTheStopOnAStillScreen) {
    ScreenRecorder recorder(moviePath());
    startSmall(recorder);
    // The 300 ms of waiting before the first frame must not appear as lead-in, so the first frame
    // sits at 0 seconds.
    std::this_thread::sleep_for(300ms); // nothing changes yet: no frame
    const int64_t first = monotonicNs();
    capture_.source->push(first);
    capture_.source->push(first + 33'000'000);
    capture_.source->push(first + 66'000'000);
    std::this_thread::sleep_for(1500ms); // a still screen: no frame
    const int64_t stopAt = monotonicNs();
    auto stopped = recorder.stop();
    ASSERT_TRUE(stopped) << stopped.error().description().toStdString();
    EXPECT_TRUE(recorder.interruption().isEmpty());

    const MovieProbe movie = probeMovie(stopped.value());
    ASSERT_TRUE(movie.opened) << movie.error.toStdString();
    EXPECT_GE(movie.framesDecoded, 3);
    EXPECT_DOUBLE_EQ(movie.firstFrameSeconds, 0);
    // The last frame comes 66 ms after the first, but the movie runs on for the 1.5 s still screen
    // to the stop, about 1.57 s in all.
    EXPECT_NEAR(movie.durationSeconds, secondsBetween(first, stopAt), 0.1);

    // Finished into an ordinary MP4: one index of every sample, no fragments.
    const QStringList boxes = topLevelBoxes(stopped.value());
    EXPECT_TRUE(boxes.contains(QStringLiteral("moov"))) << boxes.join(' ').toStdString();
    EXPECT_FALSE(boxes.contains(QStringLiteral("moof"))) << boxes.join(' ').toStdString();
}

// A source that takes seconds to wind down (a desktop closing its screen cast) sends no picture
// meanwhile; the movie still ends at the stop, not at the last picture repeated after it.
TEST_F(ScreenRecorderTest, ASourceSlowToStopDoesNotLengthenTheMovie) {
    ScreenRecorder recorder(moviePath());
    startSmall(recorder);
    // Without this, stop() could time the end by when the source returned; a 2.5 s delay would
    // then miss the 0.1 s tolerance by far.
    capture_.source->stopTakes = 2500ms;
    const int64_t first = monotonicNs();
    capture_.source->push(first);
    capture_.source->push(first + 33'000'000);
    std::this_thread::sleep_for(300ms);
    const int64_t stopAt = monotonicNs();
    auto stopped = recorder.stop();
    ASSERT_TRUE(stopped) << stopped.error().description().toStdString();

    const MovieProbe movie = probeMovie(stopped.value());
    ASSERT_TRUE(movie.opened) << movie.error.toStdString();
    EXPECT_NEAR(movie.durationSeconds, secondsBetween(first, stopAt), 0.1);
}

TEST_F(ScreenRecorderTest, NoFrameBeforeTheStopRemovesTheFile) {
    const QString path = moviePath();
    {
        // start() must replace this file, and the failed stop must then remove it.
        QFile old(path); // a file of an earlier recording in the way is replaced
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    ScreenRecorder recorder(path);
    startSmall(recorder);
    auto stopped = recorder.stop();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, RecorderError::Kind::noFrames);
    EXPECT_EQ(stopped.error().description(), QStringLiteral("The recording didn't capture any frames."));
    // After noFrames, the path is empty again rather than holding the old bytes or an empty movie.
    EXPECT_FALSE(QFileInfo::exists(path));
}

TEST_F(ScreenRecorderTest, StartRefusedWithTheSystemsReasonLeavesNothingBehind) {
    const QString readOnly = folder_.filePath(QStringLiteral("read-only"));
    ASSERT_TRUE(QDir().mkpath(readOnly));
    // The two cases give different reasons from the system: a parent folder that doesn't exist and
    // a folder that can't be written.
    ReadOnlyFolder guard(readOnly);
    const struct {
        QString path;
        const char* description;
    } cases[] = {
        {folder_.filePath(QStringLiteral("missing/movie.mp4")),
         "The video couldn't be written. No such file or directory"},
        {readOnly + QStringLiteral("/movie.mp4"), "The video couldn't be written. Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ScreenRecorder recorder(c.path);
        auto started = recorder.start(capture_, displayTarget(), std::nullopt, Size{640, 360}, 1);
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().kind, RecorderError::Kind::writerFailed);
        EXPECT_EQ(started.error().description().toStdString(), c.description);
        EXPECT_FALSE(QFileInfo::exists(c.path));
    }
    // Hidden entries are counted too, so a temporary file left beside the movie would also fail
    // this check.
    EXPECT_TRUE(QDir(readOnly).isEmpty(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden));
}

// A cancel that comes before the source is even made still reaches it: a source that would wait
// for the desktop gives up and nothing is left; one that waits for nobody starts as ever.
TEST_F(ScreenRecorderTest, ACancelledStartGivesUpOnlyWhereTheSourceWaitsForTheDesktop) {
    const struct {
        const char* what;
        bool waitsForDesktop;
        PixelSize sizedAtStart;
    } cases[] = {
        {"the desktop asks, the movie opened first", true, {}},
        {"the desktop asks and sizes the frames", true, {640, 480}},
        {"nobody to ask", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        capture_.waitsForDesktop = c.waitsForDesktop;
        capture_.sizedAtStart = c.sizedAtStart;
        ScreenRecorder recorder(moviePath());
        // The cancel is given before start(), while no source exists yet, so the recorder must
        // keep it and pass it on to the source it makes.
        recorder.cancelStart();
        auto started = recorder.start(capture_, displayTarget(), std::nullopt, Size{640, 360}, 1);
        // A source that waits for the desktop gives up before it sends any picture, even where it
        // would size its frames at start, and no movie file is left.
        if (c.waitsForDesktop) {
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error().kind, RecorderError::Kind::cancelled);
            EXPECT_FALSE(QFileInfo::exists(moviePath()));
            continue;
        }
        ASSERT_TRUE(started) << started.error().description().toStdString();
        pushFor(300ms);
        auto stopped = recorder.stop();
        ASSERT_TRUE(stopped) << stopped.error().description().toStdString();
        EXPECT_GE(probeMovie(stopped.value()).framesDecoded, 1);
    }
}

TEST_F(ScreenRecorderTest, FramesFindingTheQueueFullAreDroppedAndCounted) {
    ScreenRecorder recorder(moviePath());
    auto started = recorder.start(capture_, displayTarget(), std::nullopt, Size{1280, 720}, 1);
    ASSERT_TRUE(started);
    const int handedOver = 40;
    const int64_t first = monotonicNs();
    // Forty frames are handed over at once with grab times 1 ms apart, faster than 1280 x 720
    // frames can be encoded, so the queue fills.
    for (int i = 0; i < handedOver; ++i) capture_.source->push(first + i * 1'000'000);
    auto stopped = recorder.stop();
    ASSERT_TRUE(stopped);
    const ScreenRecorder::Stats stats = recorder.stats();
    EXPECT_GT(stats.framesDropped, 0u);
    EXPECT_GE(stats.framesWritten, 1u);
    // Every handed-over frame is either written or counted as dropped, never lost without a count.
    EXPECT_EQ(stats.framesWritten + stats.framesDropped, uint64_t(handedOver));
    EXPECT_GE(probeMovie(stopped.value()).framesDecoded, int(stats.framesWritten));
}

TEST_F(ScreenRecorderTest, AStreamThatEndsByItselfIsReportedOnceAndTheMovieKept) {
    LogCapture log;
    ScreenRecorder recorder(moviePath());
    std::vector<QString> reasons;
    // The handler runs on the thread that calls end(), which is the test's own thread here.
    recorder.onStreamError = [&](const QString& reason) { reasons.push_back(reason); };
    startSmall(recorder);
    pushFor(300ms);
    capture_.source->end(QStringLiteral("The window was closed."));
    // A second end with the same reason must not reach onStreamError again.
    capture_.source->end(QStringLiteral("The window was closed."));
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons[0], QStringLiteral("The window was closed."));
    // Both ends are logged, even though only the first is reported.
    EXPECT_EQ(log.count("Glimmerframe: recording stream stopped: The window was closed."), 2);

    auto stopped = recorder.stop();
    ASSERT_TRUE(stopped);
    // A stream that ends on its own is not an interruption, unlike a failed write.
    EXPECT_TRUE(recorder.interruption().isEmpty());
    EXPECT_GT(probeMovie(stopped.value()).framesDecoded, 0);
}

TEST_F(ScreenRecorderTest, QuittingWhileRecordingFinishesTheMovie) {
    const QString path = moviePath();
    int64_t first = 0;
    {
        // The recorder goes out of scope without stop(); its destruction must still finish a
        // readable movie.
        ScreenRecorder recorder(path);
        startSmall(recorder);
        first = monotonicNs();
        capture_.source->push(first);
        pushFor(500ms);
    }
    const MovieProbe movie = probeMovie(path);
    ASSERT_TRUE(movie.opened) << movie.error.toStdString();
    // In 500 ms at one frame per 33 ms, about fifteen frames are pushed, so more than five must
    // survive.
    EXPECT_GT(movie.framesDecoded, 5);
    EXPECT_GE(movie.durationSeconds, 0.45);
}

// Makes every file of this process at most `bytes` long while it lives; a write beyond fails
// with EFBIG instead of killing the process.
class FileSizeLimit {
public:
    // Only the soft limit changes; the hard limit is kept as it was, so the destructor can raise
    // the soft limit back.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous_);
        // With SIGXFSZ ignored, a write past the limit returns EFBIG instead of ending the
        // process.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit is restored before the handler, so no write meets the limit while the signal's
        // default action is back.
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

TEST_F(ScreenRecorderTest, AFailingWriteKeepsThePlayableMovieAndSaysWhy) {
    const QString path = moviePath();
    // 1,048,576 bytes: small enough that the noise frames reach it well within the 15 s allowed.
    const rlim_t limit = 1024 * 1024;
    ScreenRecorder recorder(path);
    std::atomic<int> reports{0};
    QString reason;
    recorder.onStreamError = [&](const QString& why) {
        reason = why; // written before the count, read after it
        // The atomic increment publishes the string written before it to the thread that sees the
        // new count.
        reports.fetch_add(1);
    };
    startSmall(recorder);
    {
        FileSizeLimit full(limit);
        pushFor(15s, [&] { return reports.load() > 0; });
        // Leaving this scope lifts the limit again; the recorder must still have stopped writing
        // and keep the movie it had.
        ASSERT_EQ(reports.load(), 1) << "the write never failed";
    }
    pushFor(200ms); // frames after the failure are let go
    auto stopped = recorder.stop();
    ASSERT_TRUE(stopped) << stopped.error().description().toStdString();
    EXPECT_EQ(stopped.value(), path);
    // The reason is the system's text for EFBIG.
    EXPECT_EQ(reason, QStringLiteral("File too large"));
    EXPECT_EQ(recorder.interruption(), QStringLiteral("File too large"));
    EXPECT_EQ(reports.load(), 1);

    // Whatever was written before the failure stays within the limit and is still finished into a
    // playable movie.
    EXPECT_LE(QFileInfo(path).size(), qint64(limit));
    const MovieProbe movie = probeMovie(path);
    ASSERT_TRUE(movie.opened) << movie.error.toStdString();
    EXPECT_GT(movie.framesDecoded, 5);
}

TEST_F(ScreenRecorderTest, AKilledRecordingLeavesAMovieThatPlaysToWithinTwoSecondsOfTheKill) {
    const QString path = moviePath();
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // The recording runs in another process so that SIGKILL ends it without running a destructor
    // or stop().
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child never returns into the test; _exit leaves it without running exit handlers or
    // flushing buffers copied from the parent.
    if (child == 0) {
        // The recording program: records until it is killed.
        close(pipeEnds[0]);
        TestCaptureService capture;
        ScreenRecorder recorder(path);
        if (!recorder.start(capture, displayTarget(), std::nullopt, Size{640, 360}, 1)) _exit(1);
        const int64_t first = monotonicNs();
        capture.source->push(first);
        // Sending the first grab time tells the parent that recording has begun and gives it the
        // movie's zero point.
        if (write(pipeEnds[1], &first, sizeof first) != sizeof first) _exit(1);
        for (;;) {
            std::this_thread::sleep_for(33ms);
            capture.source->push();
        }
    }
    close(pipeEnds[1]);
    int64_t first = 0;
    // If the child exits before writing, read() returns 0 and started is false.
    const bool started = read(pipeEnds[0], &first, sizeof first) == sizeof first;
    close(pipeEnds[0]);
    // The wait happens only after a real start; otherwise the kill follows at once.
    if (started) std::this_thread::sleep_for(2500ms);
    const int64_t killedAt = monotonicNs();
    // The child never ends by itself, so it is killed and reaped here before any assertion can
    // leave the test.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(started) << "the recording did not start";

    const MovieProbe movie = probeMovie(path);
    ASSERT_TRUE(movie.opened) << movie.error.toStdString();
    EXPECT_GT(movie.framesDecoded, 0);
    // The movie on disk after the kill may lose at most the last two seconds before it.
    EXPECT_GE(movie.lastFrameSeconds, secondsBetween(first, killedAt) - 2.0);
}

} // namespace
