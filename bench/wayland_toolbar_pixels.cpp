// On the headless GNOME desktop: the shortcut's command ("glimmerframe --toolbar", what the
// desktop runs on the key) until a user sees the toolbar over the dimmed, frozen desktop, read
// from the screen's own pixels, beside the desktop portal's Screenshot call alone (which the
// program waits for), the two in turns in one run.
//
//   bench/wayland_toolbar.sh [PROGRAM] [RUNS] [--whole-monitors], which runs, in the session,
//   tests/support/wayland-rig/with-gnome.sh -- build-bench/bench/wayland_toolbar_pixels PROGRAM RUNS
//
// The desktop is a plain colour: a full-screen window of the benchmark's own on every monitor.
// The monitors are watched through a screen cast of Mutter's (MonitorCast), frame by frame, as
// the frames reach us: first whole, for a warm-up run that finds the toolbar; then (unless
// --whole-monitors) an area of each, around the toolbar on its monitor and one of the same size
// in the middle of the others, because the compositor's copy of every picture it casts competes
// with the program for the processor (the log line with the cast paused shows how much). Per
// run, from the moment the command is started:
//   handed over      the command has handed its request to the running program and ended
//   flash            GNOME's white flash as it takes the portal's screenshot (when it shows one)
//   monitors dimmed  the last monitor to show the desktop dimmed (the overlays' frozen picture)
//   toolbar seen     the toolbar drawn (its pixels, learned in a warm-up run first)
//   log line         the running program logs "toolbar shown" (its standard error)
// then Escape (through Mutter's RemoteDesktop), the bare portal call (portal_shot.py, call to
// answer), and the command once more with the cast paused, timed by the log line alone (what the
// cast's work in the compositor costs the program's path). Medians and the ratio toolbar seen /
// portal call (goal: at most 1.2).
//
// What the cast itself adds: before the runs, on what is then watched, the windows change colour ten times; the time from
// a window's commit to the frame that shows it reaching us is printed (the stream's delay), and
// from the compositor's stamp on the frame to us. The pixel figures above include the former.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BenchReport.h"
#include "MonitorCast.h"

extern char** environ;

namespace {

using probe::CastFrame;
using probe::monotonicNs;

const QString sourceDir = QStringLiteral(GLIMMERFRAME_SOURCE_DIR);
// The desktop and what the overlays make of it: the program darkens its frozen picture with
// black at 40 %. A colour far from the toolbar's light greys and from black.
constexpr QRgb desktopColour = qRgb(64, 160, 224);
constexpr QRgb otherColour = qRgb(224, 160, 64);
constexpr double dimmedShare = 0.6;
constexpr int tolerance = 6;
constexpr int sampleStep = 8;     // whole monitors
constexpr int areaSampleStep = 2; // areas
constexpr int areaMargin = 64;    // around the toolbar

// GLIMMERFRAME_PROBE_FRAMES=FOLDER keeps the frames of the warm-up and the first run there as
// small pictures (one pixel per sample), named by run, monitor and milliseconds since the command.
void keepFrame(const CastFrame& frame, int runIndex, double sinceCommandMs) {
    static const QString folder = qEnvironmentVariable("GLIMMERFRAME_PROBE_FRAMES");
    if (folder.isEmpty() || runIndex > 1) return;
    QImage picture(frame.columns, frame.rows, QImage::Format_RGB32);
    for (int r = 0; r < frame.rows; ++r)
        std::copy_n(frame.samples.begin() + r * frame.columns, frame.columns,
                    reinterpret_cast<QRgb*>(picture.scanLine(r)));
    picture.save(QStringLiteral("%1/run%2-m%3-%4.png")
                     .arg(folder)
                     .arg(runIndex)
                     .arg(frame.monitor)
                     .arg(qRound(sinceCommandMs), 5, 10, QLatin1Char('0')));
}

double ms(int64_t ns) { return static_cast<double>(ns) / 1e6; }

bool near(uint32_t pixel, QRgb colour, int tol = tolerance) {
    return std::abs(int((pixel >> 16) & 0xff) - qRed(colour)) <= tol &&
           std::abs(int((pixel >> 8) & 0xff) - qGreen(colour)) <= tol &&
           std::abs(int(pixel & 0xff) - qBlue(colour)) <= tol;
}

QRgb dimmed(QRgb colour) {
    const auto d = [](int c) { return static_cast<int>(c * dimmedShare + 0.5); };
    return qRgb(d(qRed(colour)), d(qGreen(colour)), d(qBlue(colour)));
}

enum class Look {
    desktop,
    dimmed,
    other
};

Look look(uint32_t pixel) {
    if (near(pixel, desktopColour)) return Look::desktop;
    if (near(pixel, dimmed(desktopColour))) return Look::dimmed;
    return Look::other;
}

// The share of the frame's samples (those in `where` or not, as `inside` says; all without
// `where`) that look like `wanted`.
double share(const CastFrame& frame, Look wanted, const std::vector<bool>* where, bool inside) {
    if (where && where->size() != frame.samples.size()) where = nullptr; // a picture of another size
    std::size_t counted = 0, matching = 0;
    for (std::size_t i = 0; i < frame.samples.size(); ++i) {
        if (where && (*where)[i] != inside) continue;
        ++counted;
        if (look(frame.samples[i]) == wanted) ++matching;
    }
    return counted ? double(matching) / double(counted) : 0;
}

double shareNear(const CastFrame& frame, QRgb colour) {
    const auto n = std::ranges::count_if(frame.samples, [&](uint32_t p) { return near(p, colour); });
    return frame.samples.empty() ? 0 : double(n) / double(frame.samples.size());
}

// A full-screen window in one plain colour; remembers when it last committed a picture.
// Threads: the main thread only.
class PlainWindow final : public QRasterWindow {
public:
    explicit PlainWindow(QScreen* screen) {
        setScreen(screen);
        setGeometry(screen->geometry());
        setTitle(QStringLiteral("Plain desktop"));
    }
    void setColour(QRgb colour) {
        colour_ = colour;
        update();
    }
    void nudge() { update(); }
    int64_t committedNs() const { return committedNs_; }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), QColor(colour_)); }
    bool event(QEvent* e) override {
        const bool painting = e->type() == QEvent::UpdateRequest;
        const bool handled = QRasterWindow::event(e);
        // The picture was painted and committed to the compositor inside the handler above.
        if (painting) committedNs_ = monotonicNs();
        return handled;
    }

private:
    QRgb colour_ = desktopColour;
    int64_t committedNs_ = 0;
};

void spin(int msecs) {
    QEventLoop loop;
    QTimer::singleShot(msecs, &loop, &QEventLoop::quit);
    loop.exec();
}

template <typename Done>
bool spinUntil(const Done& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        spin(2);
    }
    return true;
}

// A child process started at a known moment; a thread of its own waits for its end and notes when.
// Threads: started and read on the main thread; the waiter thread writes endedNs and status.
struct Child {
    pid_t pid = -1;
    std::atomic<int64_t> endedNs{0};
    std::atomic<int> status{0};
    std::thread waiter;

    ~Child() {
        if (waiter.joinable()) waiter.join();
    }
    bool start(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, int stderrFd) {
        std::vector<std::string> env(extraEnv);
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        std::vector<char*> argv, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
        const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed) return false;
        waiter = std::thread([this] {
            int s = 0;
            while (waitpid(pid, &s, 0) < 0 && errno == EINTR) {
            }
            status = s;
            endedNs = monotonicNs();
        });
        return true;
    }
};

// The running program's standard error, line by line, with the moment each "toolbar shown" came.
// Threads: the reader thread appends; the main thread reads under the mutex.
struct ProgramLog {
    std::mutex mutex;
    std::string text;
    std::vector<int64_t> toolbarShown;
    std::thread reader;

    void follow(int fd) {
        reader = std::thread([this, fd] {
            std::string line;
            char c = 0;
            while (read(fd, &c, 1) == 1) {
                if (c != '\n') {
                    line += c;
                    continue;
                }
                const int64_t now = monotonicNs();
                const std::lock_guard lock(mutex);
                if (line.find("toolbar shown") != std::string::npos) toolbarShown.push_back(now);
                text += line + '\n';
                line.clear();
            }
            close(fd);
        });
    }
    bool contains(const char* what) {
        const std::lock_guard lock(mutex);
        return text.find(what) != std::string::npos;
    }
    std::optional<int64_t> shownAfter(int64_t t0) {
        const std::lock_guard lock(mutex);
        for (const int64_t t : toolbarShown)
            if (t > t0) return t;
        return std::nullopt;
    }
    std::string tail() {
        const std::lock_guard lock(mutex);
        return text.substr(text.size() > 1500 ? text.size() - 1500 : 0);
    }
};

// The frames since the last look, and the newest of every monitor.
// Threads: the main thread only.
class Screen {
public:
    Screen(probe::MonitorCast& cast, std::size_t monitors) : cast_(cast), latest_(monitors) {}
    std::vector<CastFrame> poll() {
        std::vector<CastFrame> frames = cast_.take();
        for (const CastFrame& f : frames) latest_[static_cast<std::size_t>(f.monitor)] = f;
        return frames;
    }
    const std::optional<CastFrame>& latest(std::size_t monitor) const { return latest_[monitor]; }
    /// Forgets the newest frames (they are stale once the cast was paused).
    void forget() {
        poll();
        for (auto& f : latest_) f.reset();
    }
    bool every(const auto& test) const {
        return std::ranges::all_of(latest_, [&](const auto& f) { return f && test(*f); });
    }

private:
    probe::MonitorCast& cast_;
    std::vector<std::optional<CastFrame>> latest_;
};

// The toolbar: the samples of one monitor that are neither the desktop nor dimmed once the
// overlays have settled, and their colours then.
struct ToolbarMask {
    std::size_t monitor = 0;
    std::vector<bool> samples;
    std::vector<uint32_t> colours; ///< the settled frame's samples
    std::size_t count() const { return static_cast<std::size_t>(std::ranges::count(samples, true)); }

    // Drawn: its samples in the toolbar's colours while the rest of the monitor is the desktop,
    // dimmed or not (GNOME's white screenshot flash, which covers everything, is no toolbar).
    bool shownIn(const CastFrame& f) const {
        if (f.samples.size() != samples.size()) return false;
        std::size_t inside = 0, matching = 0, outside = 0, plain = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            if (samples[i]) {
                ++inside;
                if (near(f.samples[i], colours[i] & 0xffffff, 12)) ++matching;
            } else {
                ++outside;
                if (look(f.samples[i]) != Look::other) ++plain;
            }
        }
        return matching * 10 >= inside * 9 && plain * 10 >= outside * 9;
    }
};

// GNOME's flash when it takes a screenshot: the monitor nearly all white.
bool flash(const CastFrame& f) {
    const auto white = std::ranges::count_if(f.samples, [](uint32_t p) {
        return ((p >> 16) & 0xff) >= 200 && ((p >> 8) & 0xff) >= 200 && (p & 0xff) >= 200;
    });
    return !f.samples.empty() && white * 10 >= static_cast<std::ptrdiff_t>(f.samples.size()) * 9;
}

struct RunResult {
    double handed = 0;
    std::vector<double> dimmedPerMonitor;
    double dimmed = 0;
    double toolbar = 0;
    double logLine = 0;
    double flash = 0; ///< GNOME's screenshot flash first seen (0: none seen)
};

QString runTool(const QString& script, const QStringList& args, int timeoutMs) {
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"), QStringList{script} + args);
    spinUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    if (process.state() != QProcess::NotRunning) process.kill(), process.waitForFinished();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

void pressEscape() { runTool(sourceDir + QStringLiteral("/tests/support/wayland-rig/keys.py"), {"escape"}, 10'000); }

bool waitForDesktop(Screen& screen, const std::vector<std::unique_ptr<PlainWindow>>& windows, int timeoutMs) {
    int spun = 0;
    return spinUntil(
        [&] {
            screen.poll();
            // Frames come only on change: a repaint now and then shows what is there.
            if (++spun % 250 == 0)
                for (auto& w : windows) w->nudge();
            return screen.every([](const CastFrame& f) { return shareNear(f, desktopColour) > 0.99; });
        },
        timeoutMs);
}

// Starts the command and watches until every monitor is dimmed and the toolbar is seen (with
// mask) or, without one, until every monitor is at least half dimmed.
std::optional<RunResult> measure(const std::string& program, Screen& screen, ProgramLog& log, const ToolbarMask* mask,
                                 std::size_t monitors, int forwardFd, int runIndex) {
    screen.poll();
    Child command;
    const int64_t t0 = monotonicNs();
    if (!command.start({program, "--toolbar"}, {}, forwardFd))
        return std::printf("could not start %s\n", program.c_str()), std::nullopt;
    std::vector<int64_t> dimmedAt(monitors, 0);
    int64_t toolbarAt = 0;
    int64_t flashAt = 0;
    const bool seen = spinUntil(
        [&] {
            for (const CastFrame& f : screen.poll()) {
                keepFrame(f, runIndex, ms(f.arrivedNs - t0));
                auto& d = dimmedAt[static_cast<std::size_t>(f.monitor)];
                const bool isToolbarMonitor = mask && static_cast<std::size_t>(f.monitor) == mask->monitor;
                if (!d &&
                    share(f, Look::dimmed, isToolbarMonitor ? &mask->samples : nullptr, false) >= (mask ? 0.98 : 0.5))
                    d = f.arrivedNs;
                if (isToolbarMonitor && !toolbarAt && mask->shownIn(f)) toolbarAt = f.arrivedNs;
                if (!flashAt && flash(f)) flashAt = f.arrivedNs;
            }
            return std::ranges::none_of(dimmedAt, [](int64_t t) { return t == 0; }) && (!mask || toolbarAt);
        },
        20'000);
    spinUntil([&] { return log.shownAfter(t0).has_value(); }, 5'000);
    spinUntil([&] { return command.endedNs != 0; }, 5'000);
    if (!seen) {
        std::printf("the overlays or the toolbar never showed; the program said:\n%s\n", log.tail().c_str());
        return std::nullopt;
    }
    if (!WIFEXITED(command.status.load()) || WEXITSTATUS(command.status.load()) != 0)
        std::printf("note: glimmerframe --toolbar ended with status %d\n", command.status.load());
    RunResult r;
    r.handed = command.endedNs ? ms(command.endedNs - t0) : 0;
    for (const int64_t d : dimmedAt) r.dimmedPerMonitor.push_back(ms(d - t0));
    r.dimmed = *std::ranges::max_element(r.dimmedPerMonitor);
    r.toolbar = toolbarAt ? ms(toolbarAt - t0) : 0;
    r.flash = flashAt ? ms(flashAt - t0) : 0;
    r.logLine = log.shownAfter(t0) ? ms(*log.shownAfter(t0) - t0) : 0;
    return r;
}

// The stream's own delay: the windows change colour; from each window's commit to the first frame
// of its monitor showing the new colour. Also from the compositor's stamp on that frame.
void castDelay(Screen& screen, const std::vector<std::unique_ptr<PlainWindow>>& windows,
               const std::vector<std::size_t>& windowOfMonitor) {
    std::vector<double> commitToUs, stampToUs;
    for (int change = 0; change < 10; ++change) {
        const QRgb colour = change % 2 ? desktopColour : otherColour;
        screen.poll();
        for (auto& w : windows) w->setColour(colour);
        std::vector<int64_t> seenAt(windowOfMonitor.size(), 0);
        std::vector<int64_t> stampOf(windowOfMonitor.size(), 0);
        spinUntil(
            [&] {
                for (const CastFrame& f : screen.poll()) {
                    const auto m = static_cast<std::size_t>(f.monitor);
                    if (!seenAt[m] && shareNear(f, colour) > 0.99) seenAt[m] = f.arrivedNs, stampOf[m] = f.stampedNs;
                }
                return std::ranges::none_of(seenAt, [](int64_t t) { return t == 0; });
            },
            5'000);
        for (std::size_t m = 0; m < seenAt.size(); ++m) {
            const int64_t committed = windows[windowOfMonitor[m]]->committedNs();
            if (!seenAt[m] || !committed) continue;
            commitToUs.push_back(ms(seenAt[m] - committed));
            // The stamp is the compositor's monotonic clock where it is near ours.
            if (stampOf[m] > 0 && seenAt[m] >= stampOf[m] && seenAt[m] - stampOf[m] < 1'000'000'000)
                stampToUs.push_back(ms(seenAt[m] - stampOf[m]));
        }
        spin(300);
    }
    bench::report("cast delay: window committed -> frame here", commitToUs);
    bench::report("cast delay: compositor's frame stamp -> here", stampToUs);
}

// The command with the cast paused, timed by the program's log line; the overlays closed again.
std::optional<double> logLineWithoutCast(const std::string& program, probe::MonitorCast& cast, Screen& screen,
                                         const std::vector<std::unique_ptr<PlainWindow>>& windows, ProgramLog& log,
                                         int forwardFd) {
    cast.setActive(false);
    spin(500);
    screen.poll();
    Child command;
    const int64_t t0 = monotonicNs();
    if (!command.start({program, "--toolbar"}, {}, forwardFd)) return std::nullopt;
    const bool logged = spinUntil([&] { return log.shownAfter(t0).has_value(); }, 20'000);
    spinUntil([&] { return command.endedNs != 0; }, 5'000);
    // Paused, the compositor records nothing: a frame here would mean the pause did not hold.
    const std::size_t frames = screen.poll().size();
    spin(300);
    pressEscape();
    cast.setActive(true);
    screen.forget();
    if (!logged) return std::printf("no toolbar with the cast paused:\n%s\n", log.tail().c_str()), std::nullopt;
    if (frames > 0) std::printf("note: %zu frames came while the cast was paused\n", frames);
    if (!waitForDesktop(screen, windows, 20'000)) return std::printf("the overlays did not close\n"), std::nullopt;
    spin(1000);
    return ms(*log.shownAfter(t0) - t0);
}

// The toolbar learned from the settled overlays: the monitor (stream) with the most samples that
// are neither the desktop nor dimmed. Prints where it is; its box in samples in `box`.
std::optional<ToolbarMask> learnToolbar(Screen& screen, std::size_t streams, QRect& box) {
    screen.poll();
    ToolbarMask mask;
    for (std::size_t m = 0; m < streams; ++m) {
        const auto& f = screen.latest(m);
        if (!f) continue;
        std::vector<bool> other(f->samples.size());
        for (std::size_t i = 0; i < other.size(); ++i) other[i] = look(f->samples[i]) == Look::other;
        if (std::ranges::count(other, true) > std::ranges::count(mask.samples, true)) mask = {m, other, f->samples};
    }
    if (mask.count() < 20) {
        std::printf("no toolbar on the overlays (%zu samples neither desktop nor dimmed)\n", mask.count());
        return std::nullopt;
    }
    const auto& f = *screen.latest(mask.monitor);
    box = {};
    for (int i = 0; i < static_cast<int>(mask.samples.size()); ++i)
        if (mask.samples[static_cast<std::size_t>(i)]) box |= QRect(i % f.columns, i / f.columns, 1, 1);
    return mask;
}

int run(const std::string& program, int runs, bool wholeMonitors) {
    const std::vector<probe::Monitor> monitors = probe::currentMonitors(QDBusConnection::sessionBus());
    if (monitors.empty()) return std::printf("Mutter's DisplayConfig named no monitor\n"), 1;

    // The plain desktop: one window per screen, matched to Mutter's monitors by their corner.
    std::vector<std::unique_ptr<PlainWindow>> windows;
    std::vector<std::size_t> windowOfMonitor;
    std::vector<QRect> geometry; // per monitor, logical
    for (const probe::Monitor& m : monitors) {
        const auto screens = QGuiApplication::screens();
        const auto it =
            std::ranges::find_if(screens, [&](QScreen* s) { return s->geometry().topLeft() == m.position; });
        if (it == screens.end())
            return std::printf("no screen at the corner of monitor %s\n", qPrintable(m.connector)), 1;
        windows.push_back(std::make_unique<PlainWindow>(*it));
        windows.back()->showFullScreen();
        windowOfMonitor.push_back(windows.size() - 1);
        geometry.push_back((*it)->geometry());
    }
    std::vector<probe::CastTarget> targets;
    for (const probe::Monitor& m : monitors) targets.push_back({m.connector, {}});
    auto cast = std::make_unique<probe::MonitorCast>(sampleStep);
    QString error;
    if (!cast->start(targets, error)) return std::printf("no screen cast: %s\n", qPrintable(error)), 1;
    auto screen = std::make_unique<Screen>(*cast, monitors.size());
    if (!waitForDesktop(*screen, windows, 20'000))
        return std::printf("the plain desktop never showed on every monitor\n"), 1;

    // The program, running as after a log-in, with its first-launch questions answered.
    QTemporaryDir work;
    QDir(work.path()).mkpath(QStringLiteral("quorvex"));
    QDir(work.path()).mkpath(QStringLiteral("shots"));
    QFile conf(work.path() + QStringLiteral("/quorvex/Glimmerframe.conf"));
    if (!conf.open(QIODevice::WriteOnly)) return 1;
    conf.write(QStringLiteral("[General]\ndidCompleteFirstLaunch=true\nshowNotifications=false\nautoCopy=false\n"
                              "openEditorAfterCapture=false\nsaveFolder=%1/shots\n")
                   .arg(work.path())
                   .toUtf8());
    conf.close();
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return 1;
    ProgramLog log;
    auto running = std::make_unique<Child>();
    if (!running->start({program, "--at-login"}, {"XDG_CONFIG_HOME=" + work.path().toStdString()}, pipeFds[1]))
        return std::printf("could not start %s\n", program.c_str()), 1;
    close(pipeFds[1]);
    log.follow(pipeFds[0]);
    const auto stopProgram = [&] {
        kill(running->pid, SIGTERM);
        if (!spinUntil([&] { return running->endedNs != 0; }, 5'000)) kill(running->pid, SIGKILL);
        running.reset();
        if (log.reader.joinable()) log.reader.join();
    };
    if (!spinUntil([&] { return log.contains("desktop portal:"); }, 20'000)) {
        std::printf("the program never reported the portal:\n%s\n", log.tail().c_str());
        return stopProgram(), 1;
    }
    spin(1000);
    const int forwardFd = open((work.path() + QStringLiteral("/forward.log")).toLocal8Bit().constData(),
                               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);

    // Warm-up on the whole monitors: where the toolbar is.
    const auto warmUp = [&](std::size_t streams, QRect& box) -> std::optional<ToolbarMask> {
        if (!measure(program, *screen, log, nullptr, streams, forwardFd, 0)) return std::nullopt;
        spin(1500);
        auto mask = learnToolbar(*screen, streams, box);
        pressEscape();
        if (!waitForDesktop(*screen, windows, 20'000)) return std::printf("the overlays did not close\n"), std::nullopt;
        spin(1000);
        return mask;
    };
    QRect box;
    auto mask = warmUp(monitors.size(), box);
    if (!mask) return stopProgram(), 1;
    const QRect toolbarArea(box.topLeft() * sampleStep, box.size() * sampleStep);
    std::printf("toolbar on %s within %d,%d %dx%d\n", qPrintable(monitors[mask->monitor].connector), toolbarArea.x(),
                toolbarArea.y(), toolbarArea.width(), toolbarArea.height());
    int step = sampleStep;
    if (!wholeMonitors) {
        // From here on an area of each monitor: around the toolbar on its monitor, one of the same
        // size in the middle of the others. The compositor copies far less for each picture.
        step = areaSampleStep;
        const QRect around = toolbarArea.adjusted(-areaMargin, -areaMargin, areaMargin, areaMargin);
        targets.clear();
        for (std::size_t m = 0; m < monitors.size(); ++m) {
            const QRect local(QPoint(), geometry[m].size());
            QRect area = m == mask->monitor ? around.intersected(local) : QRect(QPoint(), around.size());
            if (m != mask->monitor) area.moveCenter(local.center());
            targets.push_back({monitors[m].connector, area.translated(geometry[m].topLeft())});
        }
        screen.reset();
        cast = std::make_unique<probe::MonitorCast>(step);
        if (!cast->start(targets, error)) return std::printf("no area cast: %s\n", qPrintable(error)), stopProgram(), 1;
        screen = std::make_unique<Screen>(*cast, monitors.size());
        if (!waitForDesktop(*screen, windows, 20'000)) return std::printf("the areas never showed\n"), stopProgram(), 1;
        mask = warmUp(monitors.size(), box);
        if (!mask) return stopProgram(), 1;
    }
    std::printf("watching %s (", wholeMonitors ? "the whole monitors" : "an area of each monitor");
    for (const auto& t : targets)
        t.area.isEmpty() ? std::printf(" %s", qPrintable(t.connector))
                         : std::printf(" %d,%d %dx%d", t.area.x(), t.area.y(), t.area.width(), t.area.height());
    std::printf(" ), sampled every %d pixels\n", step);
    castDelay(*screen, windows, windowOfMonitor);
    if (!waitForDesktop(*screen, windows, 10'000))
        return std::printf("the desktop did not come back\n"), stopProgram(), 1;
    spin(1000);

    std::vector<double> withoutCast;
    std::vector<double> handed, flashes, dimmedAll, toolbar, logLine, portal;
    std::vector<std::vector<double>> perMonitor(monitors.size());
    for (int i = 1; i <= runs; ++i) {
        const auto r = measure(program, *screen, log, &*mask, monitors.size(), forwardFd, i);
        if (!r) return stopProgram(), 1;
        spin(300);
        pressEscape();
        if (!waitForDesktop(*screen, windows, 20'000))
            return std::printf("the overlays did not close\n"), stopProgram(), 1;
        spin(1000);
        const QString shot = runTool(sourceDir + QStringLiteral("/bench/portal_shot.py"), {}, 25'000);
        bool numeric = false;
        const double portalMs = shot.toDouble(&numeric);
        if (!numeric) return std::printf("the bare portal call failed: %s\n", qPrintable(shot)), stopProgram(), 1;
        const auto uncast = logLineWithoutCast(program, *cast, *screen, windows, log, forwardFd);
        if (!uncast) return stopProgram(), 1;
        std::printf("run %d: handed over %4.0f ms; flash %4.0f ms; monitors dimmed", i, r->handed, r->flash);
        for (const double d : r->dimmedPerMonitor) std::printf(" %4.0f", d);
        std::printf(" ms; toolbar seen %4.0f ms; log line %4.0f ms (without the cast %4.0f ms); portal Screenshot "
                    "alone %4.0f ms\n",
                    r->toolbar, r->logLine, *uncast, portalMs);
        withoutCast.push_back(*uncast);
        std::fflush(stdout);
        handed.push_back(r->handed);
        if (r->flash > 0) flashes.push_back(r->flash);
        dimmedAll.push_back(r->dimmed);
        toolbar.push_back(r->toolbar);
        logLine.push_back(r->logLine);
        portal.push_back(portalMs);
        for (std::size_t m = 0; m < monitors.size(); ++m) perMonitor[m].push_back(r->dimmedPerMonitor[m]);
        spin(500);
    }
    stopProgram();
    std::printf("\n");
    bench::report("command handed over", handed);
    bench::report("GNOME's screenshot flash seen", flashes);
    for (std::size_t m = 0; m < monitors.size(); ++m)
        bench::report(("monitor " + monitors[m].connector.toStdString() + " dimmed, pixels seen").c_str(),
                      perMonitor[m]);
    const double d = bench::report("every monitor dimmed, pixels seen", dimmedAll);
    const double t = bench::report("toolbar seen, pixels", toolbar);
    const double l = bench::report("toolbar, the program's log line", logLine);
    bench::report("toolbar, the log line with the cast paused", withoutCast);
    const double p = bench::report("the portal's Screenshot call alone", portal);
    if (p > 0)
        std::printf("ratio to the portal call: toolbar seen %.2f, every monitor dimmed %.2f, log line %.2f (%d runs)\n",
                    t / p, d / p, l / p, runs);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    const bool wholeMonitors = arguments.removeAll(QStringLiteral("--whole-monitors")) > 0;
    if (arguments.isEmpty()) {
        std::fprintf(stderr,
                     "usage: wayland_toolbar_pixels [--whole-monitors] PROGRAM [RUNS]  (inside with-gnome.sh)\n");
        return 2;
    }
    if (QGuiApplication::platformName() != QLatin1String("wayland")) {
        std::fprintf(stderr, "needs a Wayland session (Qt runs on %s)\n", qPrintable(QGuiApplication::platformName()));
        return 2;
    }
    char resolved[PATH_MAX];
    const QByteArray given = arguments[0].toLocal8Bit();
    const std::string program = realpath(given.constData(), resolved) ? resolved : given.toStdString();
    return run(program, arguments.size() >= 2 ? std::max(1, arguments[1].toInt()) : 9, wholeMonitors);
}
