#pragma once

#include <functional>

#include <QMetaObject>
#include <QObject>

// Whether this program may set the clipboard now, and a copy held until it may.
//
// A Wayland compositor takes a new clipboard only from the client that has the keyboard focus
// and drops anyone else's without a word. Qt's Wayland clipboard cannot tell: it sends the
// request with the last input serial it saw (a key, a click, the pointer entering) and counts
// the clipboard as its own at once. So while no window of ours has the focus there, a copy is
// held until one of them takes it (the editor opening on the capture) or not made at all, and
// the caller says which. Some compositors (wlroots) also want the serial of a real key press or
// click, which taking the focus does not give: a held copy is therefore made once more at the
// first press in one of our windows after it. Elsewhere (X11) any client may set it, and every
// copy is made now.
//
// Main thread only.
class ClipboardGate : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        copied,       ///< on the clipboard now
        heldForFocus, ///< made when one of our windows next takes the keyboard focus
        notCopied,    ///< not made: no window of ours has the focus, and none was awaited
    };

    /// focusRequired: whether only the focused client may set the clipboard (Wayland).
    explicit ClipboardGate(bool focusRequired = focusRequiredHere(), QObject* parent = nullptr);

    /// Whether the running platform gives the clipboard only to the focused client.
    static bool focusRequiredHere();
    /// For tests that play the Wayland rule on another platform.
    void setFocusRequired(bool required) { focusRequired_ = required; }

    /// Whether a copy made now reaches the clipboard.
    bool canCopyNow() const;

    /// Runs put (which sets the clipboard) now where it reaches the clipboard. Otherwise, with
    /// holdForFocus, runs it when one of our windows next takes the keyboard focus, in place of
    /// any copy held before; without, never. A copy made now drops the one held.
    Outcome copy(std::function<void()> put, bool holdForFocus);

    bool holdsCopy() const { return bool(held_); }

    /// The sentence that tells the user why a capture did not reach the clipboard.
    static QString notCopiedReason();

Q_SIGNALS:
    /// A held copy was made, as one of our windows took the focus.
    void heldCopyMade();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void dropHeld();

    bool focusRequired_;
    std::function<void()> held_;
    QMetaObject::Connection focusWatch_;
    /// The held copy, made once more at the first key press or click after it was made.
    std::function<void()> repeatAtInput_;
};
