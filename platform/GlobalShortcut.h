#pragma once

#include <cstdint>

#include <QObject>
#include <QString>

// The program's one system-wide shortcut: the combination that opens a capture wherever the
// keyboard focus is.
//
// Who calls it: the launch sequence (AppDelegate) registers the combination from the settings
// and again when the setting changes; the composition root connects pressed() to the capture
// coordinator. Main thread only; pressed() is emitted on the main thread, on a turn of the
// event loop after the key event was handled, once per press (a held key's repeats are not
// presses).
//
// The combination is in the program's own words: the virtual key code of the ANSI layout and
// HotkeyPreset's modifier mask (its Super, Shift, Alt and Ctrl bits). The X11 backend
// grabs the key at once and knows right away whether another program holds it. A desktop-portal
// (Wayland) backend would bind the shortcut through the portal's GlobalShortcuts interface: the
// desktop may ask the user, may bind another combination, and reports presses as its Activated
// signal, which becomes pressed(); registerHotKey answers what the portal answered to the
// binding, and refusalReason() carries the portal's words.
class GlobalShortcut : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~GlobalShortcut() override;

    // Registers the combination, replacing the previous one (released first, whatever happens
    // next). Returns whether the desktop accepted it; after a refusal no shortcut is active.
    virtual bool registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers) = 0;

    // Releases the combination, if any.
    virtual void unregisterHotKey() = 0;

    virtual bool isRegistered() const = 0;

    // The desktop's code for the last refused registration (X11: the X error, 10 for
    // BadAccess); 0 after a success and where the desktop gave no code.
    virtual std::uint32_t lastStatus() const = 0;

    // Why the last registration was refused, for the log and the user; empty after a success.
    virtual QString refusalReason() const = 0;

    // The keys the desktop says it bound, in its own words ("Ctrl+Shift+4"), where it reports
    // them: a desktop may keep keys the user chose in its own settings rather than the ones
    // asked for. Empty where the desktop bound exactly what was asked (X11) or nothing.
    virtual QString boundKeys() const { return {}; }

Q_SIGNALS:
    void pressed();

    // The registration came out later than registerHotKey() returned (the desktop answered,
    // or learned only now whether it binds shortcuts at all): isRegistered(), refusalReason()
    // and boundKeys() say how. Emitted on the main thread.
    void registrationChanged();
};
