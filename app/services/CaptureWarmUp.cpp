#include "app/services/CaptureWarmUp.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QImage>

#include "app/services/PngEncoder.h"
#include "platform/ScreenCaptureService.h"

CaptureWarmUp::CaptureWarmUp(ScreenCaptureService& service) : service_(service) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (worker_.joinable()) return;
        worker_ = std::thread([this] {
            // Lowest priority for this thread alone (on Linux the nice value is a thread's own).
            setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
            run(service_);
        });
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
