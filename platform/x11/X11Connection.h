#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include <xcb/xcb.h>

#include "platform/Expected.h"
#include "platform/ScreenCaptureService.h"

/// The atoms the capture code reads, interned once per connection.
enum class X11Atom : std::size_t {
    netSupportingWmCheck,
    netClientListStacking,
    netWmWindowType,
    netWmWindowOpacity,
    gtkFrameExtents,
    typeDesktop,
    typeDock,
    typeToolbar,
    typeMenu,
    typeUtility,
    typeSplash,
    typeDialog,
    typeDropdownMenu,
    typePopupMenu,
    typeTooltip,
    typeNotification,
    typeCombo,
    typeDnd,
    typeNormal,
    count,
};

/// How the server lays out the pixels of one depth in a ZPixmap image.
struct X11PixelLayout {
    uint8_t depth = 0;
    uint8_t bitsPerPixel = 0;
    uint8_t scanlinePad = 0;
    uint32_t redMask = 0;
    uint32_t greenMask = 0;
    uint32_t blueMask = 0;
    bool lsbFirst = true;
};

/// An XCB connection of the capture code's own, with what it learnt about the server at
/// connection time. Separate from the toolkit's connection: Composite redirection lives as long
/// as the connection that asked for it, and captures run on worker threads. libxcb itself is
/// thread-safe; this object is immutable after open().
class X11Connection {
public:
    /// Connects to displayName (nullptr: $DISPLAY) and queries the extensions.
    static Expected<std::unique_ptr<X11Connection>, ScreenCaptureError> open(const char* displayName = nullptr);

    ~X11Connection();
    X11Connection(const X11Connection&) = delete;
    X11Connection& operator=(const X11Connection&) = delete;

    xcb_connection_t* get() const noexcept { return connection_; }
    const xcb_screen_t& screen() const noexcept { return *screen_; }
    xcb_window_t root() const noexcept { return screen_->root; }

    bool hasShm() const noexcept { return hasShm_; }
    bool hasRandrMonitors() const noexcept { return hasRandrMonitors_; }
    bool hasComposite() const noexcept { return hasComposite_; }

    xcb_atom_t atom(X11Atom which) const noexcept { return atoms_[static_cast<std::size_t>(which)]; }

    /// The pixel layout of drawables of this depth shown through this visual (0: the root's).
    std::optional<X11PixelLayout> pixelLayout(uint8_t depth, xcb_visualid_t visual) const;

private:
    X11Connection() = default;

    xcb_connection_t* connection_ = nullptr;
    const xcb_screen_t* screen_ = nullptr;
    bool hasShm_ = false;
    bool hasRandrMonitors_ = false;
    bool hasComposite_ = false;
    std::array<xcb_atom_t, static_cast<std::size_t>(X11Atom::count)> atoms_{};
};
