#include "platform/PlatformLoader.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include <QGuiApplication>

#include "platform/SystemLog.h"
#include "platform/null/NullPlatformBackend.h"
#include "platform/x11/X11PlatformBackend.h"

namespace PlatformLoader {

namespace {

enum class Choice {
    x11,
    null
};

std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string_view(value) : std::string_view();
}

// What GLIMMERFRAME_PLATFORM asks for, if anything sensible.
std::optional<Choice> forced() {
    const std::string_view value = environment("GLIMMERFRAME_PLATFORM");
    if (value == "x11") return Choice::x11;
    if (value == "null") return Choice::null;
    if (!value.empty())
        SystemLog::write("ignored GLIMMERFRAME_PLATFORM=" + std::string(value) + " (x11 or null are known)");
    return std::nullopt;
}

} // namespace

std::string displayProblem() {
    std::optional<Choice> choice = forced();
    if (!choice) {
        // The toolkit's platform as it will be chosen: QT_QPA_PLATFORM, else X11 on this system.
        const std::string_view platform = environment("QT_QPA_PLATFORM");
        choice = platform.empty() || platform.substr(0, 3) == "xcb" ? Choice::x11 : Choice::null;
    }
    if (*choice == Choice::x11) return X11PlatformBackend::probeDisplay();
    return {};
}

std::unique_ptr<PlatformBackend> create() {
    const QString platform = QGuiApplication::platformName();
    const std::optional<Choice> choice = forced();
    if (choice == Choice::x11 || (!choice && platform == QLatin1String("xcb")))
        return std::make_unique<X11PlatformBackend>();
    const QString why = choice ? QStringLiteral("GLIMMERFRAME_PLATFORM=null")
                               : QStringLiteral("no backend for the toolkit's platform \"%1\"").arg(platform);
    return std::make_unique<NullPlatformBackend>(why);
}

} // namespace PlatformLoader
