/*
 * Takes one key combination from the whole X display for the application, through Qt's own xcb
 * connection. registerHotKey turns a virtual key code into a keysym through the tables below, then
 * into this keyboard's keycode. It finds which ModN bits carry Super, Alt and NumLock, and grabs
 * the key on the root window once per combination of CapsLock and NumLock. Qt's native events then
 * pass through nativeEventFilter to handleEvent, which drops auto-repeat and emits pressed through
 * the event queue. A keyboard mapping change re-runs registerHotKey with the original request, so
 * grab_ always describes what is grabbed now.
 */
#include "platform/x11/X11GlobalShortcut.h"

#include <array>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb_keysyms.h>

#include "core/HotkeyPreset.h"
#include "core/PlatformWords.h"
#include "platform/SystemLog.h"
#include "platform/x11/XcbUtil.h"

namespace {

// Owns the key symbol table for the lifetime of one registration. symbols can be null, and callers
// check for that before use.
struct KeySymbols {
    explicit KeySymbols(xcb_connection_t* connection) : symbols(xcb_key_symbols_alloc(connection)) {}
    ~KeySymbols() {
        if (symbols) xcb_key_symbols_free(symbols);
    }
    KeySymbols(const KeySymbols&) = delete;
    KeySymbols& operator=(const KeySymbols&) = delete;
    xcb_key_symbols_t* symbols;
};

// The ANSI keyboard's virtual key codes and the characters their keys type
// without modifiers. X keysyms of printable ASCII equal the character codes.
constexpr std::array<std::pair<std::uint32_t, char>, 47> ansiKeys{{
    {0, 'a'},   {1, 's'},  {2, 'd'},  {3, 'f'},  {4, 'h'},  {5, 'g'},  {6, 'z'},  {7, 'x'},   {8, 'c'},  {9, 'v'},
    {11, 'b'},  {12, 'q'}, {13, 'w'}, {14, 'e'}, {15, 'r'}, {16, 'y'}, {17, 't'}, {18, '1'},  {19, '2'}, {20, '3'},
    {21, '4'},  {22, '6'}, {23, '5'}, {24, '='}, {25, '9'}, {26, '7'}, {27, '-'}, {28, '8'},  {29, '0'}, {30, ']'},
    {31, 'o'},  {32, 'u'}, {33, '['}, {34, 'i'}, {35, 'p'}, {37, 'l'}, {38, 'j'}, {39, '\''}, {40, 'k'}, {41, ';'},
    {42, '\\'}, {43, ','}, {44, '/'}, {45, 'n'}, {46, 'm'}, {47, '.'}, {50, '`'},
}};

// Keys that type no character, by virtual key code: 105 is Print.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 1> namedKeys{{
    {105, 0xff61}, // XK_Print
}};

constexpr xcb_keysym_t keysymNumLock = 0xff7f;
constexpr xcb_keysym_t keysymMetaL = 0xffe7;
constexpr xcb_keysym_t keysymAltL = 0xffe9;
constexpr xcb_keysym_t keysymAltR = 0xffea;
constexpr xcb_keysym_t keysymSuperL = 0xffeb;
constexpr xcb_keysym_t keysymSuperR = 0xffec;

// Which of Mod1…Mod5 carry Super, Alt and NumLock on this server; the usual
// assignment where the keyboard mapping does not say.
struct ModifierMasks {
    std::uint16_t super = XCB_MOD_MASK_4;
    std::uint16_t alt = XCB_MOD_MASK_1;
    std::uint16_t numLock = XCB_MOD_MASK_2;
};

// Scans the modifier map rows for Mod1…Mod5; each row holds keycodes_per_modifier keycodes.
// Columns 0 and 1 of each key are looked up, and the first row found wins for each role. For
// example, Super_L in row 6 gives 1<<6 = 0x40, which is Mod4.
ModifierMasks modifierMasks(xcb_connection_t* connection, xcb_key_symbols_t* symbols) {
    ModifierMasks masks;
    const auto reply = xcbutil::reply(connection, xcb_get_modifier_mapping(connection), xcb_get_modifier_mapping_reply);
    // With no reply or no symbol table, the usual defaults stand.
    if (!reply || !symbols) return masks;
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(reply.get());
    const int perModifier = reply->keycodes_per_modifier;
    bool super = false, alt = false, numLock = false;
    // Index 3 is Mod1 … index 7 is Mod5.
    for (int modifier = 3; modifier < 8; ++modifier) {
        const auto mask = static_cast<std::uint16_t>(1u << modifier);
        for (int i = 0; i < perModifier; ++i) {
            const xcb_keycode_t keycode = keycodes[modifier * perModifier + i];
            // A keycode of 0 marks an unused place in the row.
            if (keycode == 0) continue;
            // The else-if chain lets one keysym set at most one role. Meta_L counts as Alt.
            for (int column = 0; column < 2; ++column) {
                const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(symbols, keycode, column);
                if (!super && (keysym == keysymSuperL || keysym == keysymSuperR)) {
                    masks.super = mask;
                    super = true;
                } else if (!alt && (keysym == keysymAltL || keysym == keysymAltR || keysym == keysymMetaL)) {
                    masks.alt = mask;
                    alt = true;
                } else if (!numLock && keysym == keysymNumLock) {
                    masks.numLock = mask;
                    numLock = true;
                }
            }
        }
    }
    return masks;
}

std::uint16_t xModifiers(std::uint32_t modifierMask, const ModifierMasks& masks) {
    std::uint16_t result = 0;
    if (modifierMask & HotkeyPreset::superKey) result |= masks.super;
    if (modifierMask & HotkeyPreset::shiftKey) result |= XCB_MOD_MASK_SHIFT;
    if (modifierMask & HotkeyPreset::altKey) result |= masks.alt;
    if (modifierMask & HotkeyPreset::ctrlKey) result |= XCB_MOD_MASK_CONTROL;
    return result;
}

// Every combination of the lock modifiers: none, each, all.
std::vector<std::uint16_t> lockVariants(std::uint16_t ignoredMask) {
    std::vector<std::uint16_t> variants;
    std::uint16_t subset = ignoredMask;
    for (;;) {
        variants.push_back(subset);
        if (subset == 0) break;
        subset = static_cast<std::uint16_t>((subset - 1) & ignoredMask);
    }
    return variants;
}

// A press that follows the previous one this closely while the key is still
// down is the keyboard's auto-repeat.
constexpr std::uint32_t autoRepeatWindowMs = 500;

} // namespace

X11GlobalShortcut::X11GlobalShortcut(QObject* parent) : GlobalShortcut(parent) {}

// The grab is dropped first. The filter is removed only while the application object still exists.
X11GlobalShortcut::~X11GlobalShortcut() {
    unregisterHotKey();
    if (filterInstalled_ && QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

// Printable keys map to keysyms equal to their character codes. The cast through unsigned char
// keeps the codes non-negative.
std::optional<std::uint32_t> X11GlobalShortcut::keysymForKeyCode(std::uint32_t keyCode) {
    for (const auto& [code, character] : ansiKeys)
        if (code == keyCode) return static_cast<std::uint32_t>(static_cast<unsigned char>(character));
    for (const auto& [code, keysym] : namedKeys)
        if (code == keyCode) return keysym;
    return std::nullopt;
}

void X11GlobalShortcut::installFilterIfNeeded() {
    if (filterInstalled_ || !QCoreApplication::instance()) return;
    QCoreApplication::instance()->installNativeEventFilter(this);
    filterInstalled_ = true;
}

// Stores the status and reason, logs the status, and returns false so that callers can return
// fail(...) directly.
bool X11GlobalShortcut::fail(std::uint32_t status, QString reason) {
    lastStatus_ = status;
    refusalReason_ = std::move(reason);
    SystemLog::write(std::string(PlatformWords::hotkeyRegistrationFailed) + std::to_string(status));
    return false;
}

// Any earlier grab is released first, so at most one is held at a time.
bool X11GlobalShortcut::registerHotKey(std::uint32_t keyCode, std::uint32_t modifiers) {
    unregisterHotKey();
    installFilterIfNeeded();
    lastStatus_ = 0;
    refusalReason_.clear();

    // The connection is taken from Qt on first use and kept. The grab window is the first screen's
    // root.
    if (!connection_) {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        connection_ = x11 ? x11->connection() : nullptr;
        if (connection_) root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    if (!connection_) return fail(0, QStringLiteral("There is no X11 display to take the shortcut from."));

    const std::optional<std::uint32_t> keysym = keysymForKeyCode(keyCode);
    KeySymbols symbols(connection_);
    if (!keysym || !symbols.symbols) return fail(0, QStringLiteral("The shortcut's key is not one we know on X11."));
    xcb_keycode_t keycode = 0;
    // The first keycode that produces the keysym is used.
    if (const xcbutil::Reply<xcb_keycode_t> keycodes{xcb_key_symbols_get_keycode(symbols.symbols, *keysym)})
        keycode = keycodes.get()[0];
    if (keycode == 0) return fail(0, QStringLiteral("No key on this keyboard is the shortcut's key."));

    const ModifierMasks masks = modifierMasks(connection_, symbols.symbols);
    Grab grab;
    grab.requestedKeyCode = keyCode;
    grab.requestedModifiers = modifiers;
    grab.keycode = keycode;
    grab.modifiers = xModifiers(modifiers, masks);
    // CapsLock and NumLock are ignored unless the shortcut itself requires them. With NumLock on
    // Mod2 this gives 0x02|0x10 = 0x12.
    grab.ignoredMask = static_cast<std::uint16_t>((XCB_MOD_MASK_LOCK | masks.numLock) & ~grab.modifiers);

    // Checked requests: another client's grab comes back as BadAccess here,
    // before anything else happens.
    std::vector<xcb_void_cookie_t> cookies;
    // X matches passive grabs against the exact modifier state, so one grab per lock combination
    // lets the shortcut work with either lock on. Every request is sent before any is checked.
    for (std::uint16_t locks : lockVariants(grab.ignoredMask))
        cookies.push_back(xcb_grab_key_checked(connection_, 0, root_,
                                               static_cast<std::uint16_t>(grab.modifiers | locks), grab.keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::uint32_t status = 0;
    // Only the first error code is kept.
    for (const xcb_void_cookie_t& cookie : cookies) {
        if (const xcbutil::Error error = xcbutil::check(connection_, cookie); error && status == 0)
            status = error->error_code;
    }
    if (status != 0) {
        ungrab(grab); // the variants that did succeed
        return fail(status, status == XCB_ACCESS ? QStringLiteral("Another program already uses this shortcut.")
                                                 : QStringLiteral("The X server refused the shortcut."));
    }
    // grab_ is set only when every variant succeeded.
    grab_ = grab;
    return true;
}

void X11GlobalShortcut::ungrab(const Grab& grab) {
    if (!connection_) return;
    for (std::uint16_t locks : lockVariants(grab.ignoredMask))
        xcb_ungrab_key(connection_, grab.keycode, root_, static_cast<std::uint16_t>(grab.modifiers | locks));
    // Nothing waits for a reply here, so the flush sends the ungrabs at once.
    xcb_flush(connection_);
}

void X11GlobalShortcut::unregisterHotKey() {
    if (grab_) ungrab(*grab_);
    grab_.reset();
    keyDown_ = false;
}

// Returning true consumes the event, so Qt never sees the shortcut's key.
bool X11GlobalShortcut::handleEvent(const xcb_generic_event_t* event) {
    if (!event || !grab_) return false;
    // Masking with 0x7f clears the bit that marks events sent by other clients.
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY) {
        followKeyboardMapping(reinterpret_cast<const xcb_mapping_notify_event_t*>(event));
        return false; // Qt needs it too
    }
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    // Key press and release events share one layout.
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (key->detail != grab_->keycode) return false;

    if (type == XCB_KEY_RELEASE) {
        // The modifiers may be lifted first: the key alone decides.
        if (!keyDown_) return false;
        keyDown_ = false;
        // Stored so that a press with the same timestamp can be recognised as auto-repeat.
        lastReleaseTime_ = key->time;
        return true;
    }

    // The low byte holds the modifiers; above it XKB puts the keyboard group.
    const auto state = static_cast<std::uint16_t>(key->state & 0xff & ~grab_->ignoredMask);
    if (state != grab_->modifiers) return false;
    // A repeat is either a press while the key is down within 500 ms of the last press, or a press
    // whose time equals the preceding release, which is the pair that X auto-repeat sends.
    const bool repeat = (keyDown_ && key->time - lastPressTime_ < autoRepeatWindowMs) ||
                        (!keyDown_ && lastReleaseTime_ != 0 && key->time == lastReleaseTime_);
    keyDown_ = true;
    lastPressTime_ = key->time;
    if (repeat) return true;
    // Queued, so pressed is emitted after the native filter has returned.
    QMetaObject::invokeMethod(this, &X11GlobalShortcut::pressed, Qt::QueuedConnection);
    return true;
}

void X11GlobalShortcut::followKeyboardMapping(const xcb_mapping_notify_event_t* mapping) {
    // Another layout, or keys mapped anew (xmodmap, setxkbmap): the key that types the
    // character may now be another one. A change comes as a burst of notifications: grab
    // again once, after them.
    if (mapping->request == XCB_MAPPING_POINTER || remapPending_) return;
    remapPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            remapPending_ = false;
            if (!grab_) return;
            // registerHotKey copies its arguments, drops the old grab, and repeats the lookup for
            // the new mapping. If it fails, grab_ stays empty and no shortcut is held.
            registerHotKey(grab_->requestedKeyCode, grab_->requestedModifiers);
        },
        Qt::QueuedConnection);
}

bool X11GlobalShortcut::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    // Only xcb events are handled; any other native event type passes through untouched.
    if (eventType != "xcb_generic_event_t") return false;
    return handleEvent(static_cast<const xcb_generic_event_t*>(message));
}
