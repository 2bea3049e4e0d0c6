/*
 * Runs clipboard writes at once where allowed; otherwise it keeps the latest one and runs it when
 * a window of ours gains the focus, then once more at the next key press, click or touch. The
 * focus connection and the event filter exist only while a copy waits, and dropHeld removes both.
 */
#include "app/services/ClipboardGate.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWindow>

#include <utility>

ClipboardGate::ClipboardGate(bool focusRequired, QObject* parent) : QObject(parent), focusRequired_(focusRequired) {}

bool ClipboardGate::focusRequiredHere() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

bool ClipboardGate::canCopyNow() const { return !focusRequired_ || QGuiApplication::focusWindow() != nullptr; }

QString ClipboardGate::notCopiedReason() {
    return QStringLiteral("Not copied to the clipboard: this desktop lets only the program you are using set it, and "
                          "no Glimmerframe window had the focus.");
}

ClipboardGate::Outcome ClipboardGate::copy(std::function<void()> put, bool holdForFocus) {
    if (canCopyNow()) {
        // A direct copy replaces any waiting or repeating one, so an older held copy never
        // overwrites a newer capture.
        dropHeld();
        put();
        return Outcome::copied;
    }
    if (!holdForFocus) return Outcome::notCopied;
    held_ = std::move(put);
    // One connection at a time: a second held copy only replaces held_ and reuses the watch.
    if (!focusWatch_) {
        focusWatch_ = connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
            if (!window || !held_) return;
            std::function<void()> heldPut = std::exchange(held_, nullptr);
            disconnect(std::exchange(focusWatch_, {}));
            heldPut();
            // The same put is kept for one repeat at the first press, when the toolkit has a real
            // input serial.
            repeatAtInput_ = std::move(heldPut);
            qGuiApp->installEventFilter(this);
            emit heldCopyMade();
        });
    }
    return Outcome::heldForFocus;
}

bool ClipboardGate::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
        // The toolkit has taken the press's serial by now, so this copy carries it.
        if (repeatAtInput_) {
            qGuiApp->removeEventFilter(this);
            std::exchange(repeatAtInput_, nullptr)();
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void ClipboardGate::dropHeld() {
    held_ = nullptr;
    if (repeatAtInput_) {
        repeatAtInput_ = nullptr;
        qGuiApp->removeEventFilter(this);
    }
    if (focusWatch_) disconnect(std::exchange(focusWatch_, {}));
}
