#include "app/services/CaptureWarmUp.h"

#include <QImage>

#include "app/services/PngEncoder.h"
#include "platform/ScreenCaptureService.h"

CaptureWarmUp::CaptureWarmUp(ScreenCaptureService& service) : service_(service) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (worker_.joinable()) return;
        // At the ordinary priority: the work is short (about 0.1 s of processor time), and at
        // the lowest a busy desktop, as at login, starved it past the first capture.
        worker_ = std::thread([this] { run(service_); });
    });
}

CaptureWarmUp::~CaptureWarmUp() {
    timer_.stop();
    if (worker_.joinable()) worker_.join();
}

void CaptureWarmUp::start(int delayMs) { timer_.start(delayMs); }

void CaptureWarmUp::run(ScreenCaptureService& service) {
    service.prepareBuffers();
    // A small picture through the encoder pages in its code and zlib's, and starts its threads once.
    QImage sample(64, 256, QImage::Format_RGB32);
    for (int y = 0; y < sample.height(); ++y)
        for (int x = 0; x < sample.width(); ++x) sample.setPixel(x, y, qRgb(x * 4, y, (x * y) & 0xff));
    static_cast<void>(PngEncoder::encode(sample, 0));
}
