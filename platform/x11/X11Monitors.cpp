/*
 * Reads the server's active RandR monitors into X11Monitor records and orders them so the primary
 * comes first. When RandR is unusable or lists nothing of nonzero size, one monitor covering the
 * whole root window is returned instead. All name-atom requests are sent before any reply is read,
 * so their round trips overlap. A failed GetMonitors request is an error only when the connection
 * itself is broken; otherwise the fallback is used.
 */
#include "platform/x11/X11Monitors.h"

#include <algorithm>

#include <xcb/randr.h>

#include "platform/x11/XcbUtil.h"

Expected<std::vector<X11Monitor>, ScreenCaptureError> readMonitors(const X11Connection& connection) {
    xcb_connection_t* c = connection.get();
    std::vector<X11Monitor> monitors;
    if (connection.hasRandrMonitors()) {
        xcbutil::Error error;
        // The third argument asks for active monitors only.
        auto reply =
            xcbutil::reply(c, xcb_randr_get_monitors(c, connection.root(), 1), xcb_randr_get_monitors_reply, &error);
        // A failed request on a live connection is not an error: monitors stays empty and the
        // root-window fallback below applies.
        if (!reply) {
            if (xcb_connection_has_error(c)) {
                return makeUnexpected(ScreenCaptureError{ScreenCaptureError::connectionFailed,
                                                         QStringLiteral("The connection to the X display was lost.")});
            }
        } else {
            std::vector<xcb_get_atom_name_cookie_t> nameCookies;
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t* info = it.data;
                // Zero-sized monitors are skipped before either push_back, so nameCookies stays
                // index-aligned with monitors.
                if (info->width == 0 || info->height == 0) continue;
                X11Monitor monitor;
                monitor.id = info->name;
                monitor.rootRect = QRect(info->x, info->y, info->width, info->height);
                monitor.primary = info->primary != 0;
                monitors.push_back(monitor);
                nameCookies.push_back(xcb_get_atom_name(c, info->name));
            }
            // Replies are collected only after every request has gone out; a failed name lookup
            // leaves that monitor's name empty instead of failing the read.
            for (std::size_t i = 0; i < monitors.size(); ++i) {
                auto name = xcbutil::reply(c, nameCookies[i], xcb_get_atom_name_reply);
                if (name) {
                    monitors[i].name = QString::fromUtf8(xcb_get_atom_name_name(name.get()),
                                                         xcb_get_atom_name_name_length(name.get()));
                }
            }
        }
    }
    // Also reached when every listed monitor had zero size. The root window id becomes the monitor
    // id, and the monitor is primary.
    if (monitors.empty()) {
        const xcb_screen_t& screen = connection.screen();
        monitors.push_back(
            {connection.root(), QString(), QRect(0, 0, screen.width_in_pixels, screen.height_in_pixels), true});
    }
    // monitors is never empty here, because of the fallback above, so front() below is valid.
    const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const X11Monitor& m) { return m.primary; });
    if (primary == monitors.end()) {
        monitors.front().primary = true;
    } else {
        // Rotating [primary, primary + 1) moves only the primary to the front and keeps the others
        // in order: [A, B, P, C] becomes [P, A, B, C].
        std::rotate(monitors.begin(), primary, primary + 1);
    }
    return monitors;
}
