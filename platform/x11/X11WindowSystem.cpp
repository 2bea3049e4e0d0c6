#include "platform/x11/X11WindowSystem.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <QGuiApplication>
#include <QRect>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/render.h>
#include <xcb/shm.h>

#include "platform/x11/XcbUtil.h"

namespace {

xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    return c && !xcb_connection_has_error(c) ? c : nullptr;
}

xcb_screen_t* defaultScreen(xcb_connection_t* c) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    return it.rem > 0 ? it.data : nullptr;
}

bool viewable(xcb_connection_t* c, xcb_window_t window) {
    auto attributes = xcbutil::reply(c, xcb_get_window_attributes(c, window), xcb_get_window_attributes_reply);
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Whether pixels of a visual of this depth travel as 32-bit words 0x00RRGGBB (0xAARRGGBB at
// depth 32) in the host's byte order, the layout of Format_RGB32 (Format_ARGB32_Premultiplied):
// then a QImage goes to the server as it is.
bool wordLayout(xcb_connection_t* c, const xcb_screen_t& screen, std::uint8_t depth, xcb_visualid_t visual) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const bool hostLsbFirst = std::endian::native == std::endian::little;
    if ((setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != hostLsbFirst) return false;
    bool words = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth == depth) words = it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
    }
    if (!words) return false;
    for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem > 0; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
            if (v.data->visual_id != visual) continue;
            return d.data->depth == depth && v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR &&
                   v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff;
        }
    }
    return false;
}

bool rgb32Layout(xcb_connection_t* c, const xcb_screen_t& screen, std::uint8_t depth) {
    return wordLayout(c, screen, depth, screen.root_visual);
}

// The XRender picture format of the root window's visual; 0 without RENDER.
xcb_render_pictformat_t rootVisualFormat(xcb_connection_t* c, const xcb_screen_t& screen) {
    const xcb_query_extension_reply_t* render = xcb_get_extension_data(c, &xcb_render_id);
    if (!render || !render->present) return 0;
    auto formats = xcbutil::reply(c, xcb_render_query_pict_formats(c), xcb_render_query_pict_formats_reply);
    if (!formats) return 0;
    for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.get()); s.rem > 0;
         xcb_render_pictscreen_next(&s)) {
        for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem > 0; xcb_render_pictdepth_next(&d)) {
            for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem > 0; xcb_render_pictvisual_next(&v)) {
                if (v.data->visual == screen.root_visual) return v.data->format;
            }
        }
    }
    return 0;
}

// The shared staging area of putImage; smaller images go through the socket.
constexpr std::size_t stagingBytes = 4u << 20;
constexpr std::size_t sharedFromBytes = 64u << 10;

} // namespace

bool X11WindowSystem::compositingManagerRunning() {
    xcb_connection_t* c = connection();
    if (!c) return false;
    // The selection _NET_WM_CM_S0 is owned by the compositing manager of screen 0.
    static const char name[] = "_NET_WM_CM_S0";
    auto atom = xcbutil::reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), xcb_intern_atom_reply);
    if (!atom) return false;
    auto owner = xcbutil::reply(c, xcb_get_selection_owner(c, atom->atom), xcb_get_selection_owner_reply);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

bool X11WindowSystem::waitUntilGone(const std::vector<WId>& windows, int timeoutMs) {
    xcb_connection_t* c = connection();
    if (!c || windows.empty()) return true;
    // Replies come in request order, so the first answer already reflects every unmap the
    // toolkit sent before; the loop only guards against a server that is slow to settle.
    for (int waited = 0;; waited += 2) {
        std::vector<xcb_get_window_attributes_cookie_t> cookies;
        cookies.reserve(windows.size());
        for (const WId window : windows)
            cookies.push_back(xcb_get_window_attributes(c, static_cast<xcb_window_t>(window)));
        bool anyViewable = false;
        for (const auto cookie : cookies) {
            auto attributes = xcbutil::reply(c, cookie, xcb_get_window_attributes_reply);
            anyViewable = anyViewable || (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE);
        }
        if (!anyViewable) return true;
        if (waited >= timeoutMs) return false;
        QThread::msleep(2);
    }
}

WId X11WindowSystem::focusedWindow() {
    xcb_connection_t* c = connection();
    if (!c) return 0;
    auto focus = xcbutil::reply(c, xcb_get_input_focus(c), xcb_get_input_focus_reply);
    if (!focus) return 0;
    const xcb_screen_t* screen = defaultScreen(c);
    const xcb_window_t window = focus->focus;
    if (window == XCB_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT || (screen && window == screen->root)) return 0;
    return window;
}

void X11WindowSystem::focus(WId window) {
    xcb_connection_t* c = connection();
    if (!c || window == 0) return;
    xcbutil::check(
        c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, static_cast<xcb_window_t>(window), XCB_CURRENT_TIME));
}

void X11WindowSystem::restoreFocus(WId window) {
    xcb_connection_t* c = connection();
    const auto id = static_cast<xcb_window_t>(window);
    if (!c || window == 0 || !viewable(c, id)) return;
    // Checked, so that an error (the window went away in between) is ours to drop and never
    // reaches the toolkit's event queue.
    xcbutil::check(c, xcb_set_input_focus_checked(c, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME));
}

Qt::WindowFlags X11WindowSystem::aboveAllFlags(AboveAll kind) const {
    const Qt::WindowFlags unmanaged =
        Qt::FramelessWindowHint | Qt::BypassWindowManagerHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint;
    switch (kind) {
    case AboveAll::overlay:
        return Qt::Window | unmanaged;
    case AboveAll::toolbarPanel:
        return Qt::Tool | unmanaged | Qt::WindowDoesNotAcceptFocus;
    }
    return Qt::Window | unmanaged;
}

bool X11WindowSystem::freezeBackground(const std::vector<WId>& windows, double dimming) {
    xcb_connection_t* c = connection();
    const xcb_screen_t* screen = c ? defaultScreen(c) : nullptr;
    if (!screen || windows.empty() || std::count(windows.begin(), windows.end(), WId(0)) > 0) return false;
    const auto first = static_cast<xcb_window_t>(windows.front());
    const auto placeCookie = xcb_translate_coordinates(c, first, screen->root, 0, 0);
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    for (const WId window : windows) geometryCookies.push_back(xcb_get_geometry(c, static_cast<xcb_window_t>(window)));
    auto place = xcbutil::reply(c, placeCookie, xcb_translate_coordinates_reply);
    std::vector<xcbutil::Reply<xcb_get_geometry_reply_t>> geometries;
    for (const auto cookie : geometryCookies) geometries.push_back(xcbutil::reply(c, cookie, xcb_get_geometry_reply));
    if (!place || !geometries.front()) return false;
    const std::uint16_t width = geometries.front()->width, height = geometries.front()->height;
    for (const auto& geometry : geometries) {
        // A background must have its window's depth.
        if (!geometry || geometry->depth != screen->root_depth || geometry->width != width ||
            geometry->height != height)
            return false;
    }
    if (width == 0 || height == 0 || !rgb32Layout(c, *screen, screen->root_depth)) return false;
    // Asked once: the toolkit's connection lasts as long as the program.
    if (!pictureFormat_) pictureFormat_ = rootVisualFormat(c, *screen);
    const xcb_render_pictformat_t format = *pictureFormat_;
    if (format == 0) return false;

    // Everything that can be refused first, checked in one round trip; the pixmap's pixels are
    // drawn later (drawFrozen), unchecked, so that nothing waits for the server to draw them.
    // They are in place before any of the windows is mapped: the server carries out requests
    // in order.
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const xcb_render_picture_t picture = xcb_generate_id(c);
    std::vector<xcb_void_cookie_t> cookies;
    cookies.push_back(xcb_create_pixmap_checked(c, screen->root_depth, pixmap, screen->root, width, height));
    const std::uint32_t gcValues[] = {screen->black_pixel, XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
    cookies.push_back(xcb_create_gc_checked(
        c, gc, pixmap, XCB_GC_FOREGROUND | XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, gcValues));
    cookies.push_back(xcb_render_create_picture_checked(c, picture, pixmap, format, 0, nullptr));
    const std::uint32_t background[] = {pixmap};
    for (const WId window : windows) {
        cookies.push_back(
            xcb_change_window_attributes_checked(c, static_cast<xcb_window_t>(window), XCB_CW_BACK_PIXMAP, background));
    }
    bool failed = false;
    for (const auto cookie : cookies) failed = xcbutil::check(c, cookie) || failed;
    if (failed) {
        const std::uint32_t none[] = {XCB_BACK_PIXMAP_NONE};
        for (const WId window : windows)
            xcb_change_window_attributes(c, static_cast<xcb_window_t>(window), XCB_CW_BACK_PIXMAP, none);
        xcb_render_free_picture(c, picture);
        xcb_free_gc(c, gc);
        xcb_free_pixmap(c, pixmap);
        // Whatever of these was never made: its error is the server's answer to a request
        // nobody waits for; the toolkit only logs it.
        return false;
    }

    // Drawn by mapTogether, for every frozen window at once: the next freeze's questions to the
    // server would otherwise wait for this one's drawing.
    const QRect area(place->dst_x, place->dst_y, width, height);
    const auto alpha = static_cast<std::uint16_t>(std::lround(std::clamp(dimming, 0.0, 1.0) * 0xffff));
    pendingFreezes_.push_back({pixmap, gc, picture, area, alpha});
    return true;
}

void X11WindowSystem::drawFrozen() {
    xcb_connection_t* c = connection();
    const xcb_screen_t* screen = c ? defaultScreen(c) : nullptr;
    if (!screen) return pendingFreezes_.clear();
    for (const PendingFreeze& freeze : pendingFreezes_) {
        const QRect& area = freeze.area;
        const auto width = static_cast<std::uint16_t>(area.width()), height = static_cast<std::uint16_t>(area.height());
        const xcb_rectangle_t whole{0, 0, width, height};
        const QRect onRoot = area.intersected(QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels));
        // A window reaching past the root window: what lies outside is black, as in a capture.
        if (onRoot != area) xcb_poly_fill_rectangle(c, freeze.pixmap, freeze.gc, 1, &whole);
        // The root's pixels, child windows included (what the screen shows), copied, then black
        // at the dimming's opacity over them: two passes of the server, each a fast path of its
        // renderer (a single masked composite from the root is slower).
        if (!onRoot.isEmpty()) {
            xcb_copy_area(c, screen->root, freeze.pixmap, freeze.gc, static_cast<std::int16_t>(onRoot.x()),
                          static_cast<std::int16_t>(onRoot.y()), static_cast<std::int16_t>(onRoot.x() - area.x()),
                          static_cast<std::int16_t>(onRoot.y() - area.y()), static_cast<std::uint16_t>(onRoot.width()),
                          static_cast<std::uint16_t>(onRoot.height()));
        }
        // Colours are premultiplied: black stays 0 whatever its opacity.
        xcb_render_fill_rectangles(c, XCB_RENDER_PICT_OP_OVER, freeze.picture,
                                   xcb_render_color_t{0, 0, 0, freeze.alpha}, 1, &whole);
        xcb_render_free_picture(c, freeze.picture);
        xcb_free_gc(c, freeze.gc);
        // The windows hold the pixmap as long as they use it.
        xcb_free_pixmap(c, freeze.pixmap);
    }
    pendingFreezes_.clear();
}

bool X11WindowSystem::setFirstPicture(WId window, const QImage& picture) {
    xcb_connection_t* c = connection();
    const xcb_screen_t* screen = c ? defaultScreen(c) : nullptr;
    const auto id = static_cast<xcb_window_t>(window);
    if (!screen || window == 0 || picture.isNull()) return false;
    const auto attributesCookie = xcb_get_window_attributes(c, id);
    const auto geometryCookie = xcb_get_geometry(c, id);
    auto attributes = xcbutil::reply(c, attributesCookie, xcb_get_window_attributes_reply);
    auto geometry = xcbutil::reply(c, geometryCookie, xcb_get_geometry_reply);
    if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_UNMAPPED) return false;
    if (geometry->width != picture.width() || geometry->height != picture.height()) return false;
    const std::uint8_t depth = geometry->depth;
    if ((depth != 24 && depth != 32) || !wordLayout(c, *screen, depth, attributes->visual)) return false;
    const QImage pixels =
        picture.convertToFormat(depth == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);

    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_pixmap(c, depth, pixmap, id, geometry->width, geometry->height);
    const std::uint32_t gcValues[] = {0};
    xcb_create_gc(c, gc, pixmap, XCB_GC_GRAPHICS_EXPOSURES, gcValues);
    // In bands of rows that each fit in a request of the core protocol's size (the header is 24
    // bytes): a picture of the size of a toolbar takes a few, and the size of larger requests
    // would be one more question to the server.
    const std::size_t stride = static_cast<std::size_t>(pixels.bytesPerLine());
    const std::size_t maximum = std::size_t(xcb_get_setup(c)->maximum_request_length) * 4;
    const int rowsPerRequest = std::max(1, static_cast<int>((maximum - 24) / stride));
    for (int y = 0; y < pixels.height(); y += rowsPerRequest) {
        const int rows = std::min(rowsPerRequest, pixels.height() - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(pixels.width()),
                      static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y), 0, depth,
                      static_cast<std::uint32_t>(stride * std::size_t(rows)), pixels.constScanLine(y));
    }
    const std::uint32_t background[] = {pixmap};
    xcb_change_window_attributes(c, id, XCB_CW_BACK_PIXMAP, background);
    xcb_free_gc(c, gc);
    // The window holds the pixmap until its background is changed again.
    xcb_free_pixmap(c, pixmap);
    if (std::find(firstPictures_.begin(), firstPictures_.end(), id) == firstPictures_.end())
        firstPictures_.push_back(id);
    return true;
}

void X11WindowSystem::mapTogether(const std::vector<WId>& windows) {
    xcb_connection_t* c = connection();
    if (!c) return;
    // Every frozen picture is drawn before the first window maps (the server carries out
    // requests in order): none of ours covers the screen yet.
    drawFrozen();
    const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    for (const WId window : windows) {
        if (window == 0) continue;
        xcb_configure_window(c, static_cast<xcb_window_t>(window), XCB_CONFIG_WINDOW_STACK_MODE, above);
        xcb_map_window(c, static_cast<xcb_window_t>(window));
    }
    // The server painted each first picture while mapping its window; from now on the toolkit
    // draws there (a window of the toolkit has no background).
    const std::uint32_t none[] = {XCB_BACK_PIXMAP_NONE};
    for (const std::uint32_t window : firstPictures_) {
        if (std::find(windows.begin(), windows.end(), WId(window)) != windows.end())
            xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXMAP, none);
    }
    std::erase_if(firstPictures_, [&](std::uint32_t window) {
        return std::find(windows.begin(), windows.end(), WId(window)) != windows.end();
    });
    // One write: the server maps them one right after the other.
    xcb_flush(c);
}

void X11WindowSystem::showBackground(WId window, const QRegion& pixels) {
    xcb_connection_t* c = connection();
    if (!c || window == 0) return;
    for (const QRect& r : pixels) {
        // A zero width or height would mean "to the window's edge".
        if (r.isEmpty()) continue;
        xcb_clear_area(c, 0, static_cast<xcb_window_t>(window), static_cast<std::int16_t>(r.x()),
                       static_cast<std::int16_t>(r.y()), static_cast<std::uint16_t>(r.width()),
                       static_cast<std::uint16_t>(r.height()));
    }
}

void X11WindowSystem::putImage(WId window, const QImage& image, QPoint at) {
    xcb_connection_t* c = connection();
    const xcb_screen_t* screen = c ? defaultScreen(c) : nullptr;
    if (!screen || window == 0 || image.isNull()) return;
    const QImage pixels = image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    if (gc_ == 0) {
        gc_ = xcb_generate_id(c);
        const std::uint32_t values[] = {0};
        xcb_create_gc(c, gc_, screen->root, XCB_GC_GRAPHICS_EXPOSURES, values);
    }
    const std::size_t stride = static_cast<std::size_t>(pixels.bytesPerLine());
    const auto id = static_cast<xcb_window_t>(window);
    if (stride * std::size_t(pixels.height()) >= sharedFromBytes && stride <= stagingBytes) {
        // In bands of rows that fit in the staging area.
        const int rowsPerBand = static_cast<int>(stagingBytes / stride);
        bool shared = true;
        for (int y = 0; y < pixels.height() && shared; y += rowsPerBand)
            shared = putShared(id, pixels, y, std::min(rowsPerBand, pixels.height() - y), at);
        if (shared) return;
    }
    // In bands of rows that each fit in one request (the request header is 24 bytes).
    const std::size_t maximum = std::size_t(xcb_get_maximum_request_length(c)) * 4;
    const int rowsPerRequest = std::max(1, static_cast<int>((maximum - 24) / stride));
    for (int y = 0; y < pixels.height(); y += rowsPerRequest) {
        const int rows = std::min(rowsPerRequest, pixels.height() - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, id, gc_, static_cast<std::uint16_t>(pixels.width()),
                      static_cast<std::uint16_t>(rows), static_cast<std::int16_t>(at.x()),
                      static_cast<std::int16_t>(at.y() + y), 0, screen->root_depth,
                      static_cast<std::uint32_t>(stride * std::size_t(rows)), pixels.constScanLine(y));
    }
}

bool X11WindowSystem::putShared(std::uint32_t window, const QImage& image, int firstRow, int rows, QPoint at) {
    xcb_connection_t* c = connection();
    const xcb_screen_t* screen = c ? defaultScreen(c) : nullptr;
    if (!screen || staging_.unavailable) return false;
    if (!staging_.data) {
        const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
        const int shmid = shm && shm->present ? shmget(IPC_PRIVATE, stagingBytes, IPC_CREAT | 0600) : -1;
        void* data = shmid >= 0 ? shmat(shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
        const xcb_shm_seg_t segment = xcb_generate_id(c);
        const bool attached =
            data != reinterpret_cast<void*>(-1) &&
            !xcbutil::check(c, xcb_shm_attach_checked(c, segment, static_cast<std::uint32_t>(shmid), 1));
        // Gone with the last of the two that attached it, even if this process dies.
        if (shmid >= 0) shmctl(shmid, IPC_RMID, nullptr);
        if (!attached) {
            if (data != reinterpret_cast<void*>(-1)) shmdt(data);
            staging_.unavailable = true; // a remote server, or no shared memory
            return false;
        }
        staging_.segment = segment;
        staging_.data = data;
    }
    if (staging_.busy) {
        // A round trip: the server has carried out the last put, so the area is free again.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    const std::size_t stride = static_cast<std::size_t>(image.bytesPerLine());
    std::memcpy(staging_.data, image.constScanLine(firstRow), stride * std::size_t(rows));
    xcb_shm_put_image(c, window, gc_, static_cast<std::uint16_t>(image.width()), static_cast<std::uint16_t>(rows), 0, 0,
                      static_cast<std::uint16_t>(image.width()), static_cast<std::uint16_t>(rows),
                      static_cast<std::int16_t>(at.x()), static_cast<std::int16_t>(at.y() + firstRow),
                      screen->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, staging_.segment, 0);
    staging_.busy = true;
    return true;
}
