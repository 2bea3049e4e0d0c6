#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <xcb/xcb.h>

// The one system-wide shortcut of the program.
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
// filter consumes the key event and only queues `onPress`, so the callback
// always runs on a later turn, after the event handling has returned.
//
// One instance, never released. Main thread only.
class HotKeyManager : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    static HotKeyManager& shared();

    // Called on the main thread once for every press of the registered
    // combination. A press with no callback set is consumed and does nothing.
    std::function<void()> onPress;

    // Registers the combination, replacing the previous one (released first,
    // whatever happens next). keyCode is a virtual key code of the ANSI layout
    // and modifiers HotkeyPreset's modifier mask (its superKey, shiftKey,
    // altKey and ctrlKey bits). Returns whether the X server accepted it;
    // after a refusal no shortcut is active at all and lastStatus() holds the
    // X error code (10 for BadAccess).
    bool registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers);

    // Releases the grab, if any.
    void unregisterHotKey();

    bool isRegistered() const noexcept { return grab_.has_value(); }

    // The X error code of the last refused registration; 0 after a success,
    // and 0 when no X server or no key for the code was there to ask.
    std::uint32_t lastStatus() const noexcept { return lastStatus_; }

    // Handles one event of the X connection; true when it was a press or
    // release of the registered combination (consumed).
    bool handleEvent(const xcb_generic_event_t* event);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // The X keysym of the key at a virtual key code of the ANSI layout (the
    // key that types "4", "s", ...), or nothing for a code without a character.
    static std::optional<std::uint32_t> keysymForKeyCode(std::uint32_t keyCode);

private:
    HotKeyManager() = default;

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
    bool fail(std::uint32_t status);

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::optional<Grab> grab_;
    bool remapPending_ = false;
    std::uint32_t lastStatus_ = 0;
    bool filterInstalled_ = false;
    // A held key repeats: as further presses (detectable auto-repeat) or as a
    // release and a press with the same time stamp. Neither is a new press.
    bool keyDown_ = false;
    std::uint32_t lastPressTime_ = 0;
    std::uint32_t lastReleaseTime_ = 0;
};
