/*
 * Chooses the desktop backend (X11, portal or null) in two stages. Before the toolkit starts,
 * chooseToolkitPlatform and displayProblem decide from environment variables only. Afterwards,
 * sessionProblem and create decide from the platform the toolkit actually loaded.
 * GLIMMERFRAME_PLATFORM, when it names a known backend, overrides both stages.
 */
#include "platform/PlatformLoader.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include <QDBusConnection>
#include <QGuiApplication>

#include "platform/SystemLog.h"
#include "platform/null/NullPlatformBackend.h"
#include "platform/portal/PortalPlatformBackend.h"
#include "platform/x11/X11PlatformBackend.h"

namespace PlatformLoader {

namespace {

enum class Choice {
    x11,
    portal,
    null
};

std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    // Unset and empty read the same.
    return value ? std::string_view(value) : std::string_view();
}

// What GLIMMERFRAME_PLATFORM asks for, if anything sensible.
std::optional<Choice> forced() {
    const std::string_view value = environment("GLIMMERFRAME_PLATFORM");
    if (value == "x11") return Choice::x11;
    if (value == "portal") return Choice::portal;
    if (value == "null") return Choice::null;
    // An unknown value is logged each time forced() runs, and chooseToolkitPlatform,
    // displayProblem and create each run it.
    if (!value.empty())
        SystemLog::write("ignored GLIMMERFRAME_PLATFORM=" + std::string(value) + " (x11, portal or null are known)");
    return std::nullopt;
}

// substr clamps, so a text shorter than the prefix compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

} // namespace

bool waylandSession() {
    return !environment("WAYLAND_DISPLAY").empty() || environment("XDG_SESSION_TYPE") == "wayland";
}

// Must run before the toolkit's application object reads QT_QPA_PLATFORM; "wayland;xcb" has the
// toolkit try Wayland first, then XCB.
void chooseToolkitPlatform() {
    // The user's (or a test's) choice stands; in a Wayland session the toolkit runs on Wayland,
    // with X11 (XWayland) only where its Wayland plugin is missing.
    if (!environment("QT_QPA_PLATFORM").empty() || !waylandSession() || forced() == Choice::x11) return;
    ::setenv("QT_QPA_PLATFORM", "wayland;xcb", 1);
}

std::string displayProblem() {
    std::optional<Choice> choice = forced();
    if (!choice) {
        // The toolkit's platform as it will be chosen: QT_QPA_PLATFORM, else X11 on this system.
        const std::string_view platform = environment("QT_QPA_PLATFORM");
        // Examples: unset or "xcb" probes X11, "wayland-egl" means portal, and "offscreen" means
        // null with no problem reported.
        if (platform.empty() || startsWith(platform, "xcb"))
            choice = Choice::x11;
        else if (startsWith(platform, "wayland"))
            choice = Choice::portal;
        else
            choice = Choice::null;
    }
    if (*choice == Choice::x11) return X11PlatformBackend::probeDisplay();
    // The portal needs a Wayland session; the null choice reports nothing.
    if (*choice == Choice::portal && !waylandSession())
        return "no Wayland display to connect to (WAYLAND_DISPLAY is not set)";
    return {};
}

QString sessionProblem() {
    const QString platform = QGuiApplication::platformName();
    // Only a Wayland session whose toolkit fell back to XCB is a problem.
    if (!waylandSession() || !platform.startsWith(QLatin1String("xcb"))) return {};
    return QStringLiteral("Glimmerframe runs on XWayland inside a Wayland session: captures show only other "
                          "XWayland windows and the shortcut works only while Glimmerframe has the focus. Install "
                          "qt6-wayland (or unset QT_QPA_PLATFORM) so that it runs on Wayland.");
}

std::unique_ptr<PlatformBackend> create() {
    const QString platform = QGuiApplication::platformName();
    const std::optional<Choice> choice = forced();
    if (const QString problem = sessionProblem(); !problem.isEmpty()) SystemLog::write(problem.toStdString());
    // A forced choice wins; otherwise the platform name decides, with exactly "xcb" meaning X11
    // and any "wayland" prefix meaning the portal.
    if (choice == Choice::x11 || (!choice && platform == QLatin1String("xcb")))
        return std::make_unique<X11PlatformBackend>();
    if (choice == Choice::portal || (!choice && platform.startsWith(QLatin1String("wayland"))))
        return std::make_unique<PortalPlatformBackend>(QDBusConnection::sessionBus());
    // The null backend is given the reason: either the forced value or the unsupported platform.
    const QString why = choice ? QStringLiteral("GLIMMERFRAME_PLATFORM=null")
                               : QStringLiteral("no backend for the toolkit's platform \"%1\"").arg(platform);
    return std::make_unique<NullPlatformBackend>(why);
}

} // namespace PlatformLoader
