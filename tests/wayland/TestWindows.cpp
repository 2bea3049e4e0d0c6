// wayland_test_windows: the other programs of the Wayland tests.
//
//   wayland_test_windows pattern      shows the desktop's pattern (WaylandPattern.h) full screen on
//                                     every monitor, prints "shown" and runs until ended; each line
//                                     on standard input makes the windows that lost full screen
//                                     take it again (sway takes it from a window when another one
//                                     on its monitor goes full screen, and does not give it back)
//   wayland_test_windows paste FILE   writes the clipboard's image/png to FILE, as another
//                                     program pasting would; exits 0 with the file written, 1
//                                     when no PNG came within five seconds
//
// A Wayland compositor offers the clipboard only to the client with the keyboard focus, so
// paste shows a small window and waits for the focus (and the offer).
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QSocketNotifier>
#include <QWidget>

#include "wayland/WaylandPattern.h"

namespace {

int showPattern() {
    std::vector<std::unique_ptr<waylandtest::PatternWindow>> windows;
    for (QScreen* screen : QGuiApplication::screens()) {
        windows.push_back(std::make_unique<waylandtest::PatternWindow>(screen));
        windows.back()->showFullScreen();
    }
    std::printf("shown\n");
    std::fflush(stdout);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64];
        if (::read(STDIN_FILENO, line, sizeof line) <= 0) return input.setEnabled(false);
        for (const auto& window : windows)
            if (!window->isFullScreen()) window->showFullScreen();
    });
    return QApplication::exec();
}

int paste(const QString& path) {
    QWidget window;
    window.setWindowTitle(QStringLiteral("Clipboard reader"));
    window.resize(120, 80);
    window.show();
    window.activateWindow();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        const QMimeData* data = QApplication::clipboard()->mimeData();
        if (window.isActiveWindow() && data && data->hasFormat(QStringLiteral("image/png"))) {
            const QByteArray png = data->data(QStringLiteral("image/png"));
            if (png.isEmpty()) continue;
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(png) == png.size() ? 0 : 1;
        }
    }
    const QMimeData* data = QApplication::clipboard()->mimeData();
    std::fprintf(stderr, "no PNG on the clipboard: window %s, formats offered: %s\n",
                 window.isActiveWindow() ? "focused" : "never focused",
                 data ? qPrintable(data->formats().join(u' ')) : "(none)");
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() == 2 && arguments[1] == QLatin1String("pattern")) return showPattern();
    if (arguments.size() == 3 && arguments[1] == QLatin1String("paste")) return paste(arguments[2]);
    std::fprintf(stderr, "usage: wayland_test_windows pattern | paste FILE\n");
    return 2;
}
