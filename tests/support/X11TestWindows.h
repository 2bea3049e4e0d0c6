/*
 * Gives a test its own X connection on which to make, map, move, repaint, restack, shape and
 * destroy plain windows and set properties on them, so the code under test sees ordinary windows
 * of another client. Each window made by create is kept in a list until destroy drops it, and the
 * destructor destroys whatever is left, newest first, before disconnecting. Most changing calls
 * end with sync(), a round trip, so when they return the server has applied the change and other
 * clients can see it. create, map, set and remove do not sync and wait for the next round trip.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <QPoint>
#include <QRect>

#include <xcb/shape.h>
#include <xcb/xcb.h>

#include "platform/x11/XcbUtil.h"

/// Plain X windows of the test's own, on its own connection.
class TestWindows {
public:
    // A null display name makes xcb_connect use the DISPLAY environment variable. The first root
    // in the setup is used, not the screen number xcb_connect could report.
    TestWindows() : connection_(xcb_connect(nullptr, nullptr)) {
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    }
    ~TestWindows() {
        // Newest first, so a child made with an earlier window as its parent is destroyed before
        // that parent; destroying the parent first would already have taken the child with it.
        for (auto w = windows_.rbegin(); w != windows_.rend(); ++w) xcb_destroy_window(connection_, *w);
        // Waits until the server has handled the destroys, so the windows are gone for other
        // clients before the connection closes.
        sync();
        xcb_disconnect(connection_);
    }
    // The object owns one connection; a copy would disconnect it twice.
    TestWindows(const TestWindows&) = delete;
    TestWindows& operator=(const TestWindows&) = delete;

    bool ok() const { return !xcb_connection_has_error(connection_); }
    xcb_window_t root() const { return screen_->root; }

    /// A window filled with rgb (0xRRGGBB), not yet mapped.
    xcb_window_t create(const QRect& rect, uint32_t rgb, xcb_window_t parent = 0, bool overrideRedirect = false) {
        // The id is taken on the client side, so it can be recorded before the server has seen the
        // request.
        const xcb_window_t id = xcb_generate_id(connection_);
        // The order must follow the mask bits: BACK_PIXEL comes before OVERRIDE_REDIRECT. rgb goes
        // in unchanged as the pixel value, so it reads as that colour only on a 24-bit true-colour
        // visual.
        const uint32_t values[] = {rgb, overrideRedirect ? 1u : 0u};
        // A parent of 0 means the root. The casts cut coordinates to 16 bits, and the border width
        // is 0.
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id, parent ? parent : root(),
                          static_cast<int16_t>(rect.x()), static_cast<int16_t>(rect.y()),
                          static_cast<uint16_t>(rect.width()), static_cast<uint16_t>(rect.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        // Recorded so that the destructor removes the window if the test does not.
        windows_.push_back(id);
        return id;
    }
    xcb_window_t show(const QRect& rect, uint32_t rgb, bool overrideRedirect = false) {
        // The map is not synced here; it reaches the server on the next round trip.
        const xcb_window_t id = create(rect, rgb, 0, overrideRedirect);
        map(id);
        return id;
    }
    void map(xcb_window_t w) { xcb_map_window(connection_, w); }
    void unmap(xcb_window_t w) {
        xcb_unmap_window(connection_, w);
        sync();
    }
    void destroy(xcb_window_t w) {
        xcb_destroy_window(connection_, w);
        // Taken off the list so that the destructor does not destroy it a second time.
        std::erase(windows_, w);
        sync();
    }

    xcb_atom_t atom(const char* name) {
        // only_if_exists is 0, so a missing atom is created; each call is a round trip.
        auto reply =
            xcbutil::reply(connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name),
                           xcb_intern_atom_reply);
        // A failed reply gives XCB_ATOM_NONE instead of an error.
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    void set(xcb_window_t w, const char* property, xcb_atom_t type, const std::vector<uint32_t>& values) {
        // Format 32, so the length is a count of 32-bit items, not of bytes; REPLACE overwrites
        // any earlier value.
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, w, atom(property), type, 32,
                            static_cast<uint32_t>(values.size()), values.data());
    }
    void remove(xcb_window_t w, const char* property) { xcb_delete_property(connection_, w, atom(property)); }

    /// Moves and resizes a window.
    void place(xcb_window_t w, const QRect& rect) {
        // The order matches the mask bits X, Y, WIDTH and HEIGHT.
        const uint32_t values[] = {static_cast<uint32_t>(rect.x()), static_cast<uint32_t>(rect.y()),
                                   static_cast<uint32_t>(rect.width()), static_cast<uint32_t>(rect.height())};
        xcb_configure_window(
            connection_, w,
            XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
        sync();
    }
    /// Repaints a window in another colour (0xRRGGBB).
    void paint(xcb_window_t w, uint32_t rgb) {
        xcb_change_window_attributes(connection_, w, XCB_CW_BACK_PIXEL, &rgb);
        // Changing the background does not repaint on its own. A clear with width and height 0
        // covers the whole window, from the origin to its edges, and fills it with the new
        // background.
        xcb_clear_area(connection_, 0, w, 0, 0, 0, 0);
        sync();
    }
    void raise(xcb_window_t w) {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        // With no sibling given, ABOVE puts the window on top of all its siblings.
        xcb_configure_window(connection_, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        sync();
    }
    /// Cuts a window to the given rectangles (relative to its corner), as a border with a hole is.
    void shape(xcb_window_t w, const std::vector<QRect>& rects) {
        std::vector<xcb_rectangle_t> parts;
        for (const QRect& r : rects) {
            parts.push_back({static_cast<int16_t>(r.x()), static_cast<int16_t>(r.y()), static_cast<uint16_t>(r.width()),
                             static_cast<uint16_t>(r.height())});
        }
        // SET replaces the whole bounding shape, with offset 0,0, so the rectangles are relative
        // to the window's corner. UNSORTED lets them come in any order.
        xcb_shape_rectangles(connection_, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, w, 0, 0,
                             static_cast<uint32_t>(parts.size()), parts.data());
        sync();
    }
    /// Puts the pointer at (x, y) of the root window.
    void movePointer(QPoint at) {
        // With no source window and the root as destination, the pointer goes to absolute screen
        // coordinates.
        xcb_warp_pointer(connection_, XCB_NONE, root(), 0, 0, 0, 0, static_cast<int16_t>(at.x()),
                         static_cast<int16_t>(at.y()));
        sync();
    }

    /// Returns once the server has done everything asked so far.
    void sync() { xcbutil::reply(connection_, xcb_get_input_focus(connection_), xcb_get_input_focus_reply); }

private:
    // Owned by this object and closed only in the destructor.
    xcb_connection_t* connection_;
    // Points into the connection's setup data, so it is valid only while connection_ is open.
    const xcb_screen_t* screen_ = nullptr;
    // In creation order, which the destructor's reverse walk depends on.
    std::vector<xcb_window_t> windows_;
};
