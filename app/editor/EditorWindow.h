#pragma once

#include <functional>

#include <QWidget>

class QKeyEvent;

// The editor's top-level window. It sees the command keys before any of its
// controls does: a key press that the key-equivalent handler takes is
// consumed, whichever control has the keyboard focus, and no shortcut of the
// application (the main menu's actions) fires for it.
class EditorWindow : public QWidget {
    Q_OBJECT
public:
    explicit EditorWindow(QWidget* parent = nullptr);
    ~EditorWindow() override;

    // Answers whether it handles the key event; called for every key press
    // meant for this window (and asked, without acting, before shortcuts).
    using KeyEquivalentHandler = std::function<bool(const QKeyEvent& event, bool perform)>;
    void setKeyEquivalentHandler(KeyEquivalentHandler handler) { keyEquivalentHandler_ = std::move(handler); }

    // Asked before the window closes (the window button, Ctrl+W, quitting);
    // answering false keeps it open.
    void setCloseRequestHandler(std::function<bool()> handler) { closeRequestHandler_ = std::move(handler); }

    // Called once when the window closes.
    void setCloseHandler(std::function<void()> handler) { closeHandler_ = std::move(handler); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    KeyEquivalentHandler keyEquivalentHandler_;
    std::function<bool()> closeRequestHandler_;
    std::function<void()> closeHandler_;
};
