// The window a finished recording opens in, under a private X server and session bus: its title
// and sizes, one window per movie, the player's state, Copy's clipboard as another client reads
// it, Show in Folder reaching a file manager of the test's own on the bus, the GIF export's
// progress and messages, closing (Escape, and during an export) and a movie that does not play.
// Movies are made with the ffmpeg command. The GIF export runs through a job of the test's own
// that it steps by hand, so the window's states between start and end can be seen; Show in Folder
// runs the program's own exporter.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include "app/recording/GifExportJob.h"
#include "app/recording/MoviePlayerView.h"
#include "app/recording/RecordingActionsView.h"
#include "app/recording/RecordingResultWindowController.h"
#include "app/services/AppActivation.h"
#include "support/PrivateConfigHome.h"
#include "support/QtTestSupport.h"
#include "support/TestSettings.h"
#include "support/XclipReader.h"

namespace {

// A file manager on the session bus, on a connection of its own: notes what it was asked to show.
class FileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    FileManager() : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "test-file-manager")) {
        bus_.registerObject("/org/freedesktop/FileManager1", this, QDBusConnection::ExportAllSlots);
        registered = bus_.registerService("org.freedesktop.FileManager1");
    }
    ~FileManager() override {
        bus_.unregisterService("org.freedesktop.FileManager1");
        QDBusConnection::disconnectFromBus("test-file-manager");
    }
    bool registered = false;
    std::vector<QStringList> shown;

public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown.push_back(uris); }

private:
    QDBusConnection bus_;
};

// An export stepped by the test: it reports what the test hands it and ends when told.
struct SteppedExport {
    std::mutex mutex;
    std::vector<double> steps;
    std::optional<std::optional<QString>> outcome; // set: finish with it
    std::atomic<bool> sawCancel{false};
    std::atomic<bool> running{false};

    GifExportJob job() {
        return [this](const QString&, const QString& gifPath, const std::function<void(double)>& progress,
                      const std::atomic<bool>& cancel) -> std::optional<QString> {
            running = true;
            std::size_t reported = 0;
            for (;;) {
                {
                    std::lock_guard lock(mutex);
                    for (; reported < steps.size(); ++reported) progress(steps[reported]);
                    if (outcome) {
                        if (!*outcome) {
                            QFile gif(gifPath);
                            gif.open(QIODevice::WriteOnly);
                            gif.write("GIF89a");
                        }
                        running = false;
                        return *outcome;
                    }
                }
                if (cancel) {
                    sawCancel = true;
                    running = false;
                    return QStringLiteral("The export was cancelled.");
                }
                QThread::msleep(2);
            }
        };
    }
    void step(double value) {
        std::lock_guard lock(mutex);
        steps.push_back(value);
    }
    void finish(std::optional<QString> error) {
        std::lock_guard lock(mutex);
        outcome = std::move(error);
    }
};

class ResultWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new QTemporaryDir;
        makeMovie("clip.mp4", 2);
        makeMovie("other.mp4", 1);
        QFile text(folder_->filePath("notes.mp4"));
        text.open(QIODevice::WriteOnly);
        text.write("These are notes, not a movie.\n");
    }
    static void TearDownTestSuite() { delete folder_; }
    void TearDown() override {
        for (auto* open : RecordingResultWindowController::openControllers()) open->window().close();
        waitUntil([] { return RecordingResultWindowController::openControllers().empty(); });
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static void makeMovie(const QString& name, int seconds) {
        QProcess ffmpeg;
        ffmpeg.start("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                QStringLiteral("testsrc=size=160x120:rate=10:duration=%1").arg(seconds), "-c:v",
                                "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", folder_->filePath(name)});
        ASSERT_TRUE(ffmpeg.waitForFinished(60000));
        ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    }
    static QString path(const QString& name) { return folder_->filePath(name); }

    static RecordingResultWindowController* open(const QString& name, GifExportJob job = {}) {
        auto* controller = RecordingResultWindowController::show(path(name), testSettings(), std::move(job));
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&controller->window()));
        return controller;
    }
    static QPushButton* button(RecordingResultWindowController* controller, const QString& name) {
        for (auto* candidate : controller->actions().findChildren<QPushButton*>())
            if (candidate->accessibleName() == name) return candidate;
        ADD_FAILURE() << "no button " << name.toStdString();
        return nullptr;
    }

    static QTemporaryDir* folder_;
};

QTemporaryDir* ResultWindowTest::folder_ = nullptr;

// Whether the X server shows more than one colour in the middle of the widget (a picture, not a box).
bool showsPicture(QWidget& widget) {
    const QRect area(widget.mapToGlobal(QPoint(widget.width() / 4, widget.height() / 4)),
                     QSize(widget.width() / 2, widget.height() / 2));
    const QImage shot =
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4)
            if (shot.pixel(x, y) != shot.pixel(0, 0)) return true;
    return false;
}

TEST_F(ResultWindowTest, OpensOneCentredWindowPerMovieThatDoesNotPlayByItself) {
    const int windowsBefore = AppActivation::openWindows();
    auto* controller = open("clip.mp4");
    QWidget& window = controller->window();
    EXPECT_EQ(window.windowTitle(), "clip.mp4");
    EXPECT_EQ(window.size(), QSize(760, 520));
    EXPECT_EQ(window.minimumSize(), QSize(560, 360));
    EXPECT_EQ(window.geometry().center(), QGuiApplication::primaryScreen()->availableGeometry().center())
        << "off by at most a pixel of rounding";
    EXPECT_EQ(AppActivation::openWindows(), windowsBefore + 1);

    // The same movie again (by another spelling of its path) raises the window it has.
    EXPECT_EQ(RecordingResultWindowController::show(folder_->path() + "/./clip.mp4", testSettings(), {}), controller);
    EXPECT_EQ(RecordingResultWindowController::openControllers(),
              std::vector<RecordingResultWindowController*>{controller});

    // Loaded, with its length known, its first frame on the screen, and still not playing.
    QMediaPlayer& player = *controller->player().player();
    ASSERT_TRUE(waitUntil([&] { return player.duration() > 0; }, 20000))
        << controller->player().problem().toStdString();
    spinEventLoop(300);
    EXPECT_NE(player.playbackState(), QMediaPlayer::PlayingState);
    EXPECT_EQ(player.position(), 0);
    EXPECT_TRUE(waitUntil([&] { return showsPicture(*controller->player().videoWidget()); }, 10000));
    EXPECT_TRUE(controller->player().problem().isEmpty()) << controller->player().problem().toStdString();

    // Space plays and pauses, whatever control has the focus.
    button(controller, "Copy")->setFocus();
    QTest::keyClick(&window, Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return player.playbackState() == QMediaPlayer::PlayingState; }));
    QTest::keyClick(&window, Qt::Key_Space);
    EXPECT_TRUE(waitUntil([&] { return player.playbackState() == QMediaPlayer::PausedState; }));

    // Escape closes the window, lets go of the player and uncounts the window.
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_TRUE(RecordingResultWindowController::openControllers().empty());
    EXPECT_EQ(AppActivation::openWindows(), windowsBefore);
}

// Each opening in the process shows the first frame and keeps it: the player's first pause
// flushes the frame it loaded and, paused, may not send another; the picture must not depend on
// whether the window drew it before that.
TEST_F(ResultWindowTest, EveryOpeningShowsTheFirstFrameAndKeepsIt) {
    for (const char* name : {"clip.mp4", "other.mp4", "clip.mp4", "clip.mp4", "other.mp4", "clip.mp4"}) {
        SCOPED_TRACE(name);
        auto* controller = open(name);
        QMediaPlayer& player = *controller->player().player();
        QVideoWidget& video = *controller->player().videoWidget();
        ASSERT_TRUE(waitUntil([&] { return player.playbackState() == QMediaPlayer::PausedState; }, 20000))
            << controller->player().problem().toStdString();
        EXPECT_TRUE(waitUntil([&] { return showsPicture(video); }, 10000));
        spinEventLoop(500);
        EXPECT_TRUE(video.videoSink()->videoFrame().isValid()) << "the first frame was withdrawn";
        EXPECT_TRUE(showsPicture(video));
        controller->window().close();
        ASSERT_TRUE(waitUntil([] { return RecordingResultWindowController::openControllers().empty(); }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(ResultWindowTest, EveryControlHasAnAccessibleName) {
    auto* controller = open("clip.mp4");
    for (QWidget* control : controller->window().findChildren<QWidget*>()) {
        if (control->focusPolicy() == Qt::NoFocus && !qobject_cast<QAbstractButton*>(control)) continue;
        if (!control->isVisibleTo(&controller->window())) continue;
        EXPECT_FALSE(control->accessibleName().isEmpty()) << control->metaObject()->className();
    }
}

TEST_F(ResultWindowTest, CopyPutsTheMovieFileOnTheClipboard) {
    auto* controller = open("clip.mp4");
    button(controller, "Copy")->click();
    EXPECT_EQ(controller->actions().message(), "Recording copied to the clipboard.");
    const QByteArray url = QUrl::fromLocalFile(path("clip.mp4")).toEncoded();
    EXPECT_EQ(readClipboardWithXclip("text/uri-list").trimmed(), url);
    EXPECT_EQ(readClipboardWithXclip("x-special/gnome-copied-files").trimmed(), "copy\n" + url);
}

// With the program's own exporter: the GIF it writes beside the movie is what the file manager
// is then asked to show.
TEST_F(ResultWindowTest, ShowInFolderAsksTheFileManagerForTheMovieThenTheGif) {
    FileManager fileManager;
    ASSERT_TRUE(fileManager.registered);
    testSettings().autoCopy.set(false);
    QFile::remove(path("clip.gif"));
    auto* controller = open("clip.mp4", gifExporterJob());

    button(controller, "Show in Folder")->click();
    ASSERT_TRUE(waitUntil([&] { return fileManager.shown.size() == 1; }));
    EXPECT_EQ(fileManager.shown[0], QStringList{QUrl::fromLocalFile(path("clip.mp4")).toString()});

    button(controller, "Export as GIF")->click();
    ASSERT_TRUE(waitUntil([&] { return !controller->actions().exportProgress(); }, 60000));
    EXPECT_EQ(controller->actions().message(), "Saved clip.gif");
    QFile gif(path("clip.gif"));
    ASSERT_TRUE(gif.open(QIODevice::ReadOnly));
    EXPECT_EQ(gif.read(6), "GIF89a");
    EXPECT_EQ(QDir(folder_->path()).entryList({"*.gif*"}, QDir::Files), QStringList{"clip.gif"})
        << "nothing half-written beside it";
    button(controller, "Show in Folder")->click();
    ASSERT_TRUE(waitUntil([&] { return fileManager.shown.size() == 2; }));
    EXPECT_EQ(fileManager.shown[1], QStringList{QUrl::fromLocalFile(path("clip.gif")).toString()});
}

TEST_F(ResultWindowTest, ExportShowsItsProgressAndSaysHowItEnded) {
    struct Case {
        bool autoCopy;
        std::optional<QString> error;
        QString message;
    };
    const std::vector<Case> cases{
        {true, std::nullopt, "Saved and copied clip.gif"},
        {false, std::nullopt, "Saved clip.gif"},
        {true, QStringLiteral("The GIF couldn't be finished."), "GIF export failed: The GIF couldn't be finished."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        testSettings().autoCopy.set(c.autoCopy);
        QFile::remove(path("clip.gif"));
        SteppedExport exporter;
        auto* controller = open("clip.mp4", exporter.job());
        RecordingActionsView& actions = controller->actions();
        button(controller, "Copy")->click(); // the clipboard holds the movie before the export
        auto* progress = actions.findChild<QProgressBar*>();
        QPushButton* exportButton = button(controller, "Export as GIF");

        exportButton->click();
        EXPECT_EQ(actions.exportProgress(), 0.0);
        EXPECT_FALSE(actions.message()) << "the export clears the message";
        EXPECT_TRUE(progress->isVisible());
        EXPECT_FALSE(exportButton->isEnabled());
        exportButton->click(); // refused while one runs

        exporter.step(0.5);
        ASSERT_TRUE(waitUntil([&] { return actions.exportProgress() == 0.5; }));
        EXPECT_EQ(progress->value(), progress->maximum() / 2);
        exporter.step(1.0);
        exporter.finish(c.error);
        ASSERT_TRUE(waitUntil([&] { return !actions.exportProgress(); }));
        EXPECT_FALSE(progress->isVisible());
        EXPECT_TRUE(exportButton->isEnabled());
        EXPECT_EQ(actions.message(), c.message);
        EXPECT_EQ(actions.gifPath().has_value(), !c.error);

        const QByteArray clipboard = readClipboardWithXclip("text/uri-list").trimmed();
        const bool gifCopied = c.autoCopy && !c.error;
        EXPECT_EQ(clipboard, QUrl::fromLocalFile(path(gifCopied ? "clip.gif" : "clip.mp4")).toEncoded());
        controller->window().close();
    }
}

TEST_F(ResultWindowTest, ClosingDuringAnExportCancelsIt) {
    SteppedExport exporter;
    auto* controller = open("clip.mp4", exporter.job());
    button(controller, "Export as GIF")->click();
    ASSERT_TRUE(waitUntil([&] { return exporter.running.load(); }));
    exporter.step(0.3);
    button(controller, "Close")->click();
    EXPECT_TRUE(RecordingResultWindowController::openControllers().empty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(waitUntil([&] { return exporter.sawCancel.load() && !exporter.running; }));
    spinEventLoop(100); // what the worker posted finds no window, and nothing breaks
}

TEST_F(ResultWindowTest, AFileThatIsNotAMovieSaysSoInsteadOfABlackBox) {
    for (const QString& name : {QStringLiteral("notes.mp4"), QStringLiteral("gone.mp4")}) {
        SCOPED_TRACE(name.toStdString());
        auto* controller = open(name);
        EXPECT_TRUE(waitUntil([&] { return !controller->player().problem().isEmpty(); }, 20000));
        QTest::keyClick(&controller->window(), Qt::Key_Space);
        EXPECT_NE(controller->player().player()->playbackState(), QMediaPlayer::PlayingState);
        controller->window().close();
    }
}

} // namespace

#include "ResultWindowTest.moc"
