#include "app/services/ClipboardGate.h"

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
        dropHeld();
        put();
        return Outcome::copied;
    }
    if (!holdForFocus) return Outcome::notCopied;
    held_ = std::move(put);
    if (!focusWatch_) {
        focusWatch_ = connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* window) {
            if (!window || !held_) return;
            std::function<void()> heldPut = std::exchange(held_, nullptr);
            disconnect(std::exchange(focusWatch_, {}));
            heldPut();
            emit heldCopyMade();
        });
    }
    return Outcome::heldForFocus;
}

void ClipboardGate::dropHeld() {
    held_ = nullptr;
    if (focusWatch_) disconnect(std::exchange(focusWatch_, {}));
}
