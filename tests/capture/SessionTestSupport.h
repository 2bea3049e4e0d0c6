#pragma once

// Helpers of the capture-session tests: a known picture on the screen, real input through one
// long-lived xdotool, and a look at the X server's windows from outside the toolkit.

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QWidget>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include "support/QtTestSupport.h"

namespace sessiontest {

// Every pixel of the two monitors (3840 x 1080) in its own colour.
inline QRgb patternColor(int x, int y) {
    return qRgb(x & 0xff, y & 0xff, (((x >> 8) & 0x0f) << 4) | ((y >> 8) & 0x0f));
}

inline QImage patternImage(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) line[x] = patternColor(x, y);
    }
    return image;
}

// An ordinary window of the test that shows an image, placed where asked (no window manager
// runs, so it stays there).
class PictureWindow : public QWidget {
public:
    PictureWindow(const QRect& geometry, QImage picture) : picture_(std::move(picture)) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setGeometry(geometry);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(0, 0, picture_);
    }

private:
    QImage picture_;
};

// One xdotool that reads its commands from a pipe, so that each step costs no process start.
// Every step waits until the X server (or the toolkit) shows its effect, then lets the event
// loop deliver the events, so that no motion is merged away.
class Typist {
public:
    Typist() {
        process_.start(QStringLiteral("xdotool"), {QStringLiteral("-")});
        process_.waitForStarted();
    }
    ~Typist() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(3000)) process_.kill();
    }
    Typist(const Typist&) = delete;
    Typist& operator=(const Typist&) = delete;

    void run(const QString& command) {
        process_.write(command.toUtf8() + '\n');
        process_.waitForBytesWritten();
    }

    void moveTo(int x, int y) {
        run(QStringLiteral("mousemove %1 %2").arg(x).arg(y));
        EXPECT_TRUE(waitUntil([&] { return QCursor::pos() == QPoint(x, y); }, 3000)) << x << "," << y;
        spinEventLoop(15);
    }

    // Press and release of the left (1) or right (3) button; in-process windows report them.
    void down(int button = 1) {
        run(QStringLiteral("mousedown %1").arg(button));
        waitUntil([] { return QGuiApplication::mouseButtons() != Qt::NoButton; }, 2000);
        spinEventLoop(15);
    }
    void up(int button = 1) {
        run(QStringLiteral("mouseup %1").arg(button));
        waitUntil([] { return QGuiApplication::mouseButtons() == Qt::NoButton; }, 2000);
        spinEventLoop(15);
    }
    void click(int x, int y, int button = 1) {
        moveTo(x, y);
        down(button);
        up(button);
    }
    void drag(const std::vector<QPoint>& points) {
        moveTo(points.front().x(), points.front().y());
        down();
        for (std::size_t i = 1; i < points.size(); ++i) moveTo(points[i].x(), points[i].y());
        up();
    }
    void key(const QString& keys) {
        run(QStringLiteral("key --delay 0 ") + keys);
        spinEventLoop(60);
    }

private:
    QProcess process_;
};

// The X server's view, from a connection of its own: the mapped windows that bypass the window
// manager and cover a whole 1920 x 1080 monitor (capture overlays, ours or the program's).
inline int mappedOverlayCount() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return -1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    int count = 0;
    if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr)) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
            auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr);
            if (attributes && geometry && attributes->override_redirect &&
                attributes->map_state == XCB_MAP_STATE_VIEWABLE && geometry->width == 1920 &&
                geometry->height == 1080) {
                ++count;
            }
            std::free(attributes);
            std::free(geometry);
        }
        std::free(tree);
    }
    xcb_disconnect(c);
    return count;
}

// Whether any of the windows is mapped, asked on the given connection (any thread).
inline bool anyViewable(xcb_connection_t* c, const std::vector<std::uint32_t>& windows) {
    bool viewable = false;
    for (const std::uint32_t window : windows) {
        auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        viewable = viewable || (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE);
        std::free(attributes);
    }
    return viewable;
}

// The pixels of an image that differ from the same area of the pattern; 0 when it matches.
inline int mismatchesAgainstPattern(const QImage& image, QPoint offset) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int mismatches = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        for (int x = 0; x < rgb.width(); ++x) {
            if ((rgb.pixel(x, y) & 0xffffff) != (patternColor(offset.x() + x, offset.y() + y) & 0xffffff)) ++mismatches;
        }
    }
    return mismatches;
}

} // namespace sessiontest
