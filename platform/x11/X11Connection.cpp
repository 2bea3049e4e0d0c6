/*
 * Opens an xcb connection to an X display, keeps the screen its name selects, and learns in one
 * batch the atoms of atomNames and whether SHM, RandR monitors and Composite can be used.
 * pixelLayout then describes how pixels of a depth and visual sit in image data, from the setup's
 * pixmap formats and the screen's visuals. The destructor disconnects, so every failure after the
 * connection exists only needs to drop the unique_ptr.
 */
#include "platform/x11/X11Connection.h"

#include <string_view>

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

#include "platform/x11/XcbUtil.h"

namespace {

// Entry i is interned into atoms_[i], so this order is the order atoms_ is looked up in.
constexpr std::array<std::string_view, static_cast<std::size_t>(X11Atom::count)> atomNames = {
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_OPACITY",
    "_GTK_FRAME_EXTENTS",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
    "_NET_WM_WINDOW_TYPE_POPUP_MENU",
    "_NET_WM_WINDOW_TYPE_TOOLTIP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_WINDOW_TYPE_COMBO",
    "_NET_WM_WINDOW_TYPE_DND",
    "_NET_WM_WINDOW_TYPE_NORMAL",
};

bool extensionPresent(xcb_connection_t* c, xcb_extension_t* extension) {
    // Null when the extension query itself failed, which counts as absent.
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
    return data && data->present;
}

} // namespace

Expected<std::unique_ptr<X11Connection>, ScreenCaptureError> X11Connection::open(const char* displayName) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(displayName, &screenNumber);
    // The connection needs xcb_disconnect even when it is in an error state, hence the release
    // before returning.
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return makeUnexpected(ScreenCaptureError{ScreenCaptureError::connectionFailed,
                                                 QStringLiteral("Couldn't connect to the X display.")});
    }
    std::unique_ptr<X11Connection> connection(new X11Connection);
    connection->connection_ = c;

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // A display name naming a screen the server lacks, such as ":0.1" with one screen, runs the
    // iterator to rem 0 and fails here; the returned error destroys the connection object, which
    // disconnects.
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) {
        return makeUnexpected(
            ScreenCaptureError{ScreenCaptureError::connectionFailed, QStringLiteral("The X display has no screen.")});
    }
    connection->screen_ = screens.data;

    // Ask everything at once, then collect: one round trip instead of many.
    xcb_prefetch_extension_data(c, &xcb_shm_id);
    xcb_prefetch_extension_data(c, &xcb_randr_id);
    xcb_prefetch_extension_data(c, &xcb_composite_id);
    // The intern requests are only sent here; their replies are collected after the version
    // queries, so all of them travel together.
    std::array<xcb_intern_atom_cookie_t, atomNames.size()> atomCookies{};
    for (std::size_t i = 0; i < atomNames.size(); ++i) {
        atomCookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(atomNames[i].size()), atomNames[i].data());
    }

    const bool shm = extensionPresent(c, &xcb_shm_id);
    const bool randr = extensionPresent(c, &xcb_randr_id);
    const bool composite = extensionPresent(c, &xcb_composite_id);
    // Zero cookies stand for extensions that are absent; they are never waited on, as each reply
    // is guarded by the same flag.
    xcb_shm_query_version_cookie_t shmCookie{};
    xcb_randr_query_version_cookie_t randrCookie{};
    xcb_composite_query_version_cookie_t compositeCookie{};
    if (shm) shmCookie = xcb_shm_query_version(c);
    // Version 1.5 is requested because monitors need it; the server may answer with a lower one.
    if (randr) randrCookie = xcb_randr_query_version(c, 1, 5);
    if (composite) compositeCookie = xcb_composite_query_version(c, 0, 4);

    for (std::size_t i = 0; i < atomNames.size(); ++i) {
        auto atomReply = xcbutil::reply(c, atomCookies[i], xcb_intern_atom_reply);
        // An atom the server could not intern stays XCB_ATOM_NONE rather than failing the whole
        // connection.
        connection->atoms_[i] = atomReply ? atomReply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    if (shm) connection->hasShm_ = bool(xcbutil::reply(c, shmCookie, xcb_shm_query_version_reply));
    if (randr) {
        auto version = xcbutil::reply(c, randrCookie, xcb_randr_query_version_reply);
        connection->hasRandrMonitors_ =
            version && (version->major_version > 1 || (version->major_version == 1 && version->minor_version >= 5));
    }
    if (composite) {
        auto version = xcbutil::reply(c, compositeCookie, xcb_composite_query_version_reply);
        // Naming a window's pixmap needs 0.2.
        connection->hasComposite_ = version && (version->major_version > 0 || version->minor_version >= 2);
    }
    return connection;
}

X11Connection::~X11Connection() {
    if (connection_) xcb_disconnect(connection_);
}

std::optional<X11PixelLayout> X11Connection::pixelLayout(uint8_t depth, xcb_visualid_t visual) const {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    X11PixelLayout layout;
    layout.depth = depth;
    layout.lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;

    bool formatFound = false;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats)) {
        // The first format listed for the depth decides bits per pixel and scanline padding;
        // without one the depth has no layout.
        if (formats.data->depth == depth) {
            layout.bitsPerPixel = formats.data->bits_per_pixel;
            layout.scanlinePad = formats.data->scanline_pad;
            formatFound = true;
            break;
        }
    }
    if (!formatFound) return std::nullopt;

    // Visual 0 means the root window's visual.
    if (visual == 0) visual = screen_->root_visual;
    const xcb_visualtype_t* match = nullptr;
    const xcb_visualtype_t* sameDepth = nullptr; // a pixmap has no visual: any of its depth will do
    for (auto depths = xcb_screen_allowed_depths_iterator(screen_); depths.rem; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals)) {
            // An exact id match wins over the first TrueColor visual of the depth, which is only
            // the fallback.
            if (visuals.data->visual_id == visual) match = visuals.data;
            if (!sameDepth && depths.data->depth == depth && visuals.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
                sameDepth = visuals.data;
            }
        }
    }
    const xcb_visualtype_t* chosen = match ? match : sameDepth;
    if (!chosen) return std::nullopt;
    // The masks tell where red, green and blue lie within each pixel of bitsPerPixel bits.
    layout.redMask = chosen->red_mask;
    layout.greenMask = chosen->green_mask;
    layout.blueMask = chosen->blue_mask;
    return layout;
}
