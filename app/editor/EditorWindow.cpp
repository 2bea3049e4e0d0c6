#include "app/editor/EditorWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>

EditorWindow::EditorWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    // Qt hands a key first to the focused control, after asking it whether it
    // overrides a shortcut; watching the whole application lets this window
    // answer before the control and before the application's shortcuts.
    qApp->installEventFilter(this);
}

EditorWindow::~EditorWindow() { qApp->removeEventFilter(this); }

bool EditorWindow::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type != QEvent::ShortcutOverride && type != QEvent::KeyPress) || !keyEquivalentHandler_) return false;
    const auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    // A pop-up of ours (the colour palette) holds the keyboard while it is open: its keys are
    // this window's too.
    QWidget* popup = widget->window()->windowType() == Qt::Popup ? widget->window() : nullptr;
    const QWidget* owner = popup && popup->parentWidget() ? popup->parentWidget()->window() : widget->window();
    if (owner != this) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (type == QEvent::ShortcutOverride) {
        // Claim the key, so that no shortcut fires; the press itself follows.
        if (!keyEquivalentHandler_(*key, false)) return false;
        key->accept();
        return true;
    }
    if (!keyEquivalentHandler_(*key, false)) return false;
    if (popup) popup->close();
    keyEquivalentHandler_(*key, true);
    key->accept();
    return true;
}

void EditorWindow::closeEvent(QCloseEvent* event) {
    if (closeHandler_ && closeRequestHandler_ && !closeRequestHandler_()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    if (!event->isAccepted()) return;
    if (auto handler = std::exchange(closeHandler_, nullptr)) handler();
}
