// The choice of desktop backend and the null backend's refusals, under a private X server.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QGuiApplication>

#include "platform/PlatformLoader.h"
#include "platform/null/NullPlatformBackend.h"
#include "support/LogCapture.h"

namespace {

// Sets an environment variable (or unsets it, with nullptr) for its lifetime.
class ScopedEnvironment {
public:
    // Reads whether the variable was set, and its bytes, before changing it. This lets the
    // destructor tell an unset variable from one set to an empty value.
    ScopedEnvironment(const char* name, const char* value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), previous_(qgetenv(name)) {
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    // The old bytes go back only if the variable was set before; otherwise it is removed. Nested
    // objects unwind innermost first, so the outermost restores last.
    ~ScopedEnvironment() {
        if (had_)
            qputenv(name_, previous_);
        else
            qunsetenv(name_);
    }
    // No copies: two objects would each restore the variable, and the later one would undo
    // whatever was set in between.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Kept as a pointer, not copied, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    bool had_;
    QByteArray previous_;
};

} // namespace

TEST(PlatformLoader, TheEnvironmentForcesABackendOtherwiseTheToolkitsPlatformChooses) {
    // The private X server runs the toolkit on xcb, which the unset case relies on to pick x11.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    // Unset and x11 give x11 without a log line. null and portal are honoured. An unknown name
    // such as wayland is logged and falls back to x11.
    const struct {
        const char* forced; // GLIMMERFRAME_PLATFORM, nullptr: unset
        const char* expected;
        const char* logged; // the loader's own line, if any
    } cases[] = {
        {nullptr, "x11", nullptr},
        {"x11", "x11", nullptr},
        {"null", "null",
         "Glimmerframe: no desktop backend (GLIMMERFRAME_PLATFORM=null): the global shortcut, screen capture and "
         "window control are not available"},
        {"wayland", "x11", "Glimmerframe: ignored GLIMMERFRAME_PLATFORM=wayland (x11, portal or null are known)"},
        {"portal", "portal", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.forced ? c.forced : "(unset)");
        // Each case sets GLIMMERFRAME_PLATFORM for its own iteration only and captures its own
        // log.
        const ScopedEnvironment forced("GLIMMERFRAME_PLATFORM", c.forced);
        LogCapture log;
        const std::unique_ptr<PlatformBackend> backend = PlatformLoader::create();
        ASSERT_TRUE(backend);
        EXPECT_EQ(backend->name(), c.expected);
        // The log must hold exactly the loader's one expected line, or nothing at all.
        EXPECT_EQ(log.lines, c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
        if (backend->name() == "x11") {
            // On x11 nothing is listed as unavailable, there is no display problem, and capture is
            // silent and lists windows.
            EXPECT_TRUE(backend->unavailable().isEmpty()) << backend->unavailable().join('\n').toStdString();
            EXPECT_TRUE(backend->displayProblem().empty());
            const ScreenCaptureCapabilities can = backend->screenCaptureService().capabilities();
            EXPECT_TRUE(can.silentDisplayCapture && can.listsWindows);
        }
        if (backend->name() == "portal") {
            // Asks before every still and lists no windows, and says so before the portal answered.
            EXPECT_EQ(backend->screenCaptureService().capabilities(), ScreenCaptureCapabilities{});
            EXPECT_FALSE(backend->unavailable().isEmpty());
            // captureDisplay with a default-built display returns no value.
            EXPECT_FALSE(backend->screenCaptureService().captureDisplay({}).hasValue());
        }
    }
}

// In a Wayland session the toolkit is told to run on Wayland, unless the user chose its platform
// or the X11 backend; the toolkit on X11 there (XWayland) is named as the reason for incomplete
// captures.
TEST(PlatformLoader, AWaylandSessionRunsTheToolkitOnWaylandAndNamesXWayland) {
    // Either WAYLAND_DISPLAY or XDG_SESSION_TYPE=wayland alone gives wayland;xcb. A
    // QT_QPA_PLATFORM already set is kept. GLIMMERFRAME_PLATFORM=x11 leaves it unset, as do an X11
    // session and no session at all.
    const struct {
        const char* waylandDisplay;
        const char* sessionType;
        const char* toolkit;  // QT_QPA_PLATFORM before
        const char* forced;   // GLIMMERFRAME_PLATFORM
        const char* expected; // QT_QPA_PLATFORM after; nullptr: unset
    } cases[] = {
        {"wayland-0", nullptr, nullptr, nullptr, "wayland;xcb"},
        {nullptr, "wayland", nullptr, nullptr, "wayland;xcb"},
        {"wayland-0", "wayland", "xcb", nullptr, "xcb"},
        {"wayland-0", "wayland", nullptr, "x11", nullptr},
        {nullptr, "x11", nullptr, nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.waylandDisplay ? c.waylandDisplay : "-") + " " +
                     (c.sessionType ? c.sessionType : "-") + " " + (c.toolkit ? c.toolkit : "-") + " " +
                     (c.forced ? c.forced : "-"));
        // Four scoped variables per row, all restored when the iteration ends, so no row sees
        // another row's settings.
        const ScopedEnvironment display("WAYLAND_DISPLAY", c.waylandDisplay);
        const ScopedEnvironment session("XDG_SESSION_TYPE", c.sessionType);
        const ScopedEnvironment toolkit("QT_QPA_PLATFORM", c.toolkit);
        const ScopedEnvironment forced("GLIMMERFRAME_PLATFORM", c.forced);
        // Takes no arguments: it reads the variables set above, and its result is read back from
        // QT_QPA_PLATFORM.
        PlatformLoader::chooseToolkitPlatform();
        EXPECT_EQ(qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ? qgetenv("QT_QPA_PLATFORM").toStdString() : "(unset)",
                  c.expected ? c.expected : "(unset)");
        // This test runs on X11: inside a Wayland session that is XWayland.
        EXPECT_EQ(PlatformLoader::sessionProblem().contains(QLatin1String("XWayland")),
                  PlatformLoader::waylandSession());
    }
}

TEST(PlatformLoader, TheDisplayProblemIsTheChosenBackendsInOneLine) {
    // A DISPLAY that cannot be opened; the expected messages name it as given.
    const ScopedEnvironment display("DISPLAY", ":987654");
    const ScopedEnvironment toolkit("QT_QPA_PLATFORM", nullptr);
    {
        const ScopedEnvironment forced("GLIMMERFRAME_PLATFORM", nullptr);
        // With no backend forced and no toolkit platform set, the problem is that this display
        // cannot be opened.
        EXPECT_EQ(PlatformLoader::displayProblem(), "cannot open display :987654");
    }
    {
        const ScopedEnvironment forced("GLIMMERFRAME_PLATFORM", "null");
        EXPECT_EQ(PlatformLoader::displayProblem(), "") << "the null backend needs no display";
    }
    {
        // Even with the bad DISPLAY, QT_QPA_PLATFORM=offscreen reports no problem. Leaving this
        // scope unsets the variable again through the outer object's record.
        const ScopedEnvironment offscreen("QT_QPA_PLATFORM", "offscreen");
        EXPECT_EQ(PlatformLoader::displayProblem(), "") << "a toolkit platform without a display server";
    }
    // With DISPLAY unset, the message says so instead of naming a display.
    const ScopedEnvironment none("DISPLAY", nullptr);
    EXPECT_EQ(PlatformLoader::displayProblem(), "no display to run on (DISPLAY is not set)");
}

TEST(NullBackend, EveryCallFailsOrDoesNothingAndSaysWhatIsNotAvailable) {
    LogCapture log;
    // Constructing the backend logs once, with the given reason in parentheses.
    NullPlatformBackend backend(QStringLiteral("no backend for the toolkit's platform \"offscreen\""));
    EXPECT_EQ(log.lines, std::vector<std::string>{"Glimmerframe: no desktop backend (no backend for the toolkit's "
                                                  "platform \"offscreen\"): the global shortcut, screen capture and "
                                                  "window control are not available"});
    // Exactly three entries of what is missing, yet no display problem for this backend.
    EXPECT_EQ(backend.unavailable().size(), 3);
    EXPECT_TRUE(backend.displayProblem().empty());

    // Screen capture: nothing it can do, every call fails with the same clear error.
    ScreenCaptureService& capture = backend.screenCaptureService();
    EXPECT_EQ(capture.capabilities(), ScreenCaptureCapabilities{});
    const ScreenCaptureError notAvailable{
        ScreenCaptureError::notAvailable,
        "Screen capture is not available on this desktop: Glimmerframe supports X11 only."};
    EXPECT_EQ(capture.shareableContent().error(), notAvailable);
    EXPECT_EQ(capture.displays().error(), notAvailable);
    EXPECT_EQ(capture.captureDisplay({}).error(), notAvailable);
    EXPECT_EQ(capture.captureWindow({}).error(), notAvailable);
    std::optional<CaptureState> answered;
    // The callback has run before requestDisplayImages returns, as answered is checked right after
    // it. It fails with the same error.
    capture.requestDisplayImages({CaptureDisplay{}}, [&](CaptureResult<std::vector<QImage>> result) {
        answered = result.state();
        EXPECT_EQ(result.error(), notAvailable);
    });
    EXPECT_EQ(answered, CaptureState::failed);
    // The capture error's description appears word for word in the backend's unavailable list.
    EXPECT_TRUE(backend.unavailable().contains(notAvailable.description));

    // The shortcut: refused with its reason, logged, never pressed.
    GlobalShortcut& shortcut = backend.globalShortcut();
    int presses = 0;
    QObject::connect(&shortcut, &GlobalShortcut::pressed, [&] { ++presses; });
    // Cleared so that only the refusal's log line is compared.
    log.lines.clear();
    // Refused: registerHotKey returns false, nothing is registered, and the reason is both
    // returned and logged.
    EXPECT_FALSE(shortcut.registerHotKey(21, 0x100 | 0x200));
    EXPECT_FALSE(shortcut.isRegistered());
    EXPECT_EQ(shortcut.refusalReason(),
              "Global shortcuts are not available on this desktop: Glimmerframe supports X11 only.");
    EXPECT_EQ(log.lines,
              std::vector<std::string>{"Glimmerframe: global shortcut not registered: Global shortcuts "
                                       "are not available on this desktop: Glimmerframe supports X11 only."});
    EXPECT_EQ(presses, 0);

    // The window system: no focus to read, nothing waited for, no window manager bypassed.
    WindowSystem& windows = backend.windowSystem();
    // Without a focused window the answer is 0. focus() and restoreFocus() are only called here,
    // with nothing checked afterwards.
    EXPECT_EQ(windows.focusedWindow(), 0u);
    EXPECT_FALSE(windows.compositingManagerRunning());
    windows.focus(1234);
    windows.restoreFocus(1234);
    // Both kinds stay on top and neither bypasses the window manager; only the toolbar panel
    // refuses focus.
    for (const auto kind : {WindowSystem::AboveAll::overlay, WindowSystem::AboveAll::toolbarPanel}) {
        const Qt::WindowFlags flags = windows.aboveAllFlags(kind);
        EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_FALSE(flags.testFlag(Qt::BypassWindowManagerHint));
        EXPECT_EQ(flags.testFlag(Qt::WindowDoesNotAcceptFocus), kind == WindowSystem::AboveAll::toolbarPanel);
    }
}
