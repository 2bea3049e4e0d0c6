// wayland_clipboard_reader FILE: writes the clipboard's image/png to FILE, as another program
// reading it would. A Wayland compositor offers the clipboard only to the client with the
// keyboard focus, so the reader shows a small window and waits for the focus (and the offer).
// Exits 0 with the file written, 1 when no PNG came within five seconds.
#include <cstdio>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) return 2;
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
            QFile file(QString::fromLocal8Bit(argv[1]));
            return file.open(QIODevice::WriteOnly) && file.write(png) == png.size() ? 0 : 1;
        }
    }
    const QMimeData* data = QApplication::clipboard()->mimeData();
    fprintf(stderr, "no PNG on the clipboard: window %s, formats offered: %s\n",
            window.isActiveWindow() ? "focused" : "never focused",
            data ? qPrintable(data->formats().join(u' ')) : "(none)");
    return 1;
}
