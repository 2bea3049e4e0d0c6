// main() for test binaries that need Qt: a QApplication when a display is
// there (the X tests run under with-xvfb.sh, the Wayland ones under
// wayland-rig/with-gnome.sh or with-sway.sh), else a QCoreApplication.
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QCoreApplication> application;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display && *display) || (wayland && *wayland))
        application = std::make_unique<QApplication>(argc, argv);
    else
        application = std::make_unique<QCoreApplication>(argc, argv);
    return RUN_ALL_TESTS();
}
