#pragma once

// A known picture on every monitor: each pixel of the desktop (in the screens' logical space)
// in its own colour, shown by another program (wayland_test_windows pattern) as any
// application's windows.

#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QScreen>
#include <QWidget>

namespace waylandtest {

// Every pixel of the desktop (in the screens' logical space) in its own colour.
inline QRgb patternColor(int x, int y) {
    return qRgb(x & 0xff, y & 0xff, (((x >> 8) & 0x0f) << 4) | ((y >> 8) & 0x0f));
}

// How many pixels of the image differ from the pattern of the desktop at origin.
inline int mismatches(const QImage& image, QPoint origin) {
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xffffff) != (patternColor(origin.x() + x, origin.y() + y) & 0xffffff)) ++wrong;
    return wrong;
}

// A full-screen window per screen, painting the pattern of its part of the desktop.
class PatternWindow : public QWidget {
public:
    explicit PatternWindow(QScreen* screen) : origin_(screen->geometry().topLeft()) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setWindowTitle(QStringLiteral("Pattern"));
        setScreen(screen);
        setGeometry(screen->geometry());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QImage picture(size(), QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x) line[x] = patternColor(origin_.x() + x, origin_.y() + y);
        }
        QPainter(this).drawImage(0, 0, picture);
    }

private:
    QPoint origin_;
};

} // namespace waylandtest
