// The recorder over the X11 frame source on the private two-monitor Xvfb: an area, a window and
// a whole monitor, each beside a window that repaints itself, read back from the movie.
#include <QElapsedTimer>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include "MovieProbe.h"
#include "app/recording/ScreenRecorder.h"
#include "support/X11TestPlatform.h"

namespace {

// A window whose colour changes 60 times a second.
class Flicker : public QWidget {
public:
    // Frameless, so the window frame the capture service lists has the widget's own size; the 16
    // ms timer gives about 60 repaints a second.
    Flicker() {
        setWindowFlags(Qt::FramelessWindowHint);
        connect(&timer_, &QTimer::timeout, this, [this] {
            ++frame_;
            update();
        });
        timer_.start(16);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // The hue steps 7 degrees per frame and wraps at 360, so consecutive frames always differ
        // and the encoder has changing pixels to record.
        QPainter(this).fillRect(rect(), QColor::fromHsv(frame_ * 7 % 360, 200, 220));
    }

private:
    QTimer timer_;
    int frame_ = 0;
};

TEST(RecorderX11Test, AreaWindowAndMonitorMoviesHaveTheSizeTheProfileAndTheFrameRate) {
    ScreenCaptureService& capture = x11Platform().screenCaptureService();
    auto content = capture.shareableContent();
    ASSERT_TRUE(content) << content.error().description.toStdString();
    const CaptureDisplay display = content->displays.front();

    Flicker flicker;
    // Odd sizes on purpose: the cases expect even movie sizes, a 641 x 401 window coming out 640 x
    // 400 and a 301 x 201 area 300 x 200.
    flicker.setGeometry(200, 150, 641, 401);
    flicker.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&flicker));
    // The content is only queried again after this wait, once the window has been shown for a
    // moment.
    QTest::qWait(200);
    CaptureWindow window;
    content = capture.shareableContent();
    ASSERT_TRUE(content);
    for (const CaptureWindow& w : content->windows)
        if (w.windowID == uint32_t(flicker.winId())) window = w;
    ASSERT_NE(window.windowID, 0u) << "the window is not listed";

    const struct {
        const char* name;
        RecordingTarget::Kind kind;
        std::optional<Rect> area;
        Size content;
        PixelSize expected;
    } cases[] = {
        {"area", RecordingTarget::Kind::display, Rect{250, 200, 301, 201}, Size{1920, 1080}, {300, 200}},
        {"window",
         RecordingTarget::Kind::window,
         std::nullopt,
         Size{window.frame.width, window.frame.height},
         {640, 400}},
        {"monitor", RecordingTarget::Kind::display, std::nullopt, Size{1920, 1080}, {1920, 1080}},
    };
    QTemporaryDir folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTarget target;
        target.kind = c.kind;
        target.display = display;
        target.window = window;
        ScreenRecorder recorder(folder.filePath(QString::fromUtf8(c.name) + QStringLiteral(".mp4")));
        QElapsedTimer clock;
        clock.start();
        auto started = recorder.start(capture, target, c.area, c.content, 1);
        ASSERT_TRUE(started) << started.error().description().toStdString();
        QTest::qWait(1500); // the window repaints meanwhile
        auto stopped = recorder.stop();
        // Taken after stop() returns, so the wall-clock time spans start, recording and finishing;
        // the duration checks below compare against it.
        const double recordedSeconds = double(clock.elapsed()) / 1000;
        ASSERT_TRUE(stopped) << stopped.error().description().toStdString();

        const MovieProbe movie = probeMovie(stopped.value());
        ASSERT_TRUE(movie.opened) << movie.error.toStdString();
        EXPECT_EQ(movie.codec, AV_CODEC_ID_H264);
        EXPECT_EQ(movie.profile, FF_PROFILE_H264_HIGH);
        EXPECT_EQ(movie.width, c.expected.width);
        EXPECT_EQ(movie.height, c.expected.height);
        EXPECT_GT(movie.framesDecoded, 5);
        // An upper bound on frames from the measured duration: at most the source's maximum rate
        // over the whole length, plus two frames of slack.
        EXPECT_LE(movie.framesDecoded, movie.durationSeconds * FrameSource::maxFramesPerSecond + 2);
        // The movie may run at most 0.05 s longer and at most 0.5 s shorter than the wall time
        // around start and stop.
        EXPECT_LE(movie.durationSeconds, recordedSeconds + 0.05);
        EXPECT_GE(movie.durationSeconds, recordedSeconds - 0.5);
    }
}

} // namespace
