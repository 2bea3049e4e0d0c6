#include "app/services/AppActivation.h"

#include <QTimer>
#include <QWidget>

namespace AppActivation {

namespace {

int count = 0;
bool regular = false;

// Where another desktop would show or hide a dock icon and a menu bar.
void setRegularPolicy(bool value) { regular = value; }

} // namespace

int openWindows() { return count; }
bool isRegular() { return regular; }

void windowOpened(QWidget* window) {
    ++count;
    if (!regular) setRegularPolicy(true);
    if (window) {
        window->raise();
        window->activateWindow();
    }
}

void windowClosed() {
    count = count > 0 ? count - 1 : 0;
    if (count > 0) return;
    QTimer::singleShot(0, [] {
        if (count == 0) setRegularPolicy(false);
    });
}

} // namespace AppActivation
