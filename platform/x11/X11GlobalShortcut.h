#pragma once

#include <cstdint>
#include <optional>

#include <QAbstractNativeEventFilter>
#include <xcb/xcb.h>

#include "platform/GlobalShortcut.h"

// The global shortcut on X11.
//
// Why XGrabKey on the root window: it is what every X11 desktop honours for a
// global key, whatever window has the focus and whatever the window manager.
// The server tells at once, as a BadAccess error to the grab request, when
// another program already holds the combination, so a conflict is known while
// registering and not discovered later. A grab is exact about the modifier
// state, so NumLock and CapsLock would silently break the shortcut: each
// combination is grabbed four times, with neither lock, either and both.
// XInput2 raw events would see every key of every program and settle nothing
// about conflicts. When the keyboard is mapped anew (another layout), the
// combination is grabbed again on the key that now types its character.
//
// Presses arrive through Qt's native event filter on the main thread; the
// filter consumes the key event and only queues the emission of pressed(), so
// a receiver always runs on a later turn, after the event handling has
// returned. Qt's event reader thread takes the events off the connection and
// its event queue hands each one to the main thread before any filter sees
// it; nothing here runs on the reader thread, and no event is kept past
// handleEvent.
//
// Uses the toolkit's own X connection: create it after the application
// object, on the main thread, and use it there only.
class X11GlobalShortcut final : public GlobalShortcut, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit X11GlobalShortcut(QObject* parent = nullptr);
    ~X11GlobalShortcut() override;

    // modifiers: HotkeyPreset's modifier mask (its superKey, shiftKey, altKey
    // and ctrlKey bits).
    // A refusal leaves the X error code in lastStatus() (10 for BadAccess);
    // it is 0 when no X server or no key for the code was there to ask.
    bool registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers) override;
    void unregisterHotKey() override;
    bool isRegistered() const override { return grab_.has_value(); }
    std::uint32_t lastStatus() const override { return lastStatus_; }
    QString refusalReason() const override { return refusalReason_; }

    // Handles one event of the X connection; true when it was a press or
    // release of the registered combination (consumed).
    bool handleEvent(const xcb_generic_event_t* event);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // The X keysym of the key at a virtual key code of the ANSI layout (the
    // key that types "4", "s", ..., or Print), or nothing for a code we do
    // not know.
    static std::optional<std::uint32_t> keysymForKeyCode(std::uint32_t keyCode);

private:
    struct Grab {
        // What was asked for, to grab again when the keyboard's mapping changes.
        std::uint32_t requestedKeyCode = 0;
        std::uint32_t requestedModifiers = 0;
        std::uint8_t keycode = 0;
        std::uint16_t modifiers = 0;   // without the lock modifiers
        std::uint16_t ignoredMask = 0; // CapsLock and NumLock
    };

    void installFilterIfNeeded();
    void followKeyboardMapping(const xcb_mapping_notify_event_t* mapping);
    void ungrab(const Grab& grab);
    bool fail(std::uint32_t status, QString reason);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::optional<Grab> grab_;
    bool remapPending_ = false;
    std::uint32_t lastStatus_ = 0;
    QString refusalReason_;
    bool filterInstalled_ = false;
    // A held key repeats: as further presses (detectable auto-repeat) or as a
    // release and a press with the same time stamp. Neither is a new press.
    bool keyDown_ = false;
    std::uint32_t lastPressTime_ = 0;
    std::uint32_t lastReleaseTime_ = 0;
};
