// A screen that never rests, for the recording tests on Wayland: one full-screen window per
// monitor, each moving a square 60 times a second (a small change, as a cursor or a video makes).
//
//   recording_animation SECONDS   prints "shown" once the windows are up; quits after SECONDS.
#include <cstdio>

#include <QGuiApplication>
#include <QList>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QTimer>

namespace {

class MovingSquare final : public QRasterWindow {
public:
    explicit MovingSquare(QColor background) : background_(background) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            const QRect before = square();
            ++step_;
            update(before.united(square()));
        });
        timer_.start(16);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), background_);
        painter.fillRect(square(), Qt::white);
    }

private:
    QRect square() const { return {100 + (step_ * 8) % std::max(1, width() - 400), height() / 2, 200, 200}; }

    QColor background_;
    QTimer timer_;
    int step_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 60;
    QList<MovingSquare*> windows;
    const QColor colours[] = {QColor(200, 40, 40), QColor(40, 160, 60)};
    int index = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        auto* window = new MovingSquare(colours[index++ % 2]);
        window->setScreen(screen);
        window->setGeometry(screen->geometry());
        window->showFullScreen();
        windows << window;
    }
    QTimer::singleShot(1000, [] {
        std::puts("shown");
        std::fflush(stdout);
    });
    QTimer::singleShot(seconds * 1000, &application, &QCoreApplication::quit);
    const int status = QGuiApplication::exec();
    qDeleteAll(windows);
    return status;
}
