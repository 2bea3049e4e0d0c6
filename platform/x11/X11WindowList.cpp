/*
 * Lists the windows on screen front-most first, and locates a single window for capture. Requests
 * are batched, so each step costs one round trip for all windows instead of one per window.
 * readWindows starts from the root's children, which are frames under a window manager. When a
 * live EWMH manager is confirmed, it maps each mapped client of the stacking list to its frame and
 * lists the clients instead, keeping override-redirect frames that have no client. Each window
 * gets a layer from its type and override-redirect state, an opacity from its own or its frame's
 * property, and a root rectangle narrowed to exclude a shadow the client draws itself.
 * locateWindow computes the same visible area for one window, relative to its frame's pixmap.
 */
#include "platform/x11/X11WindowList.h"

#include <algorithm>
#include <unordered_map>

#include "platform/x11/XcbUtil.h"

namespace {

// Bounds the parent walk in topLevelAncestors. A window that does not reach the root within 64
// levels keeps result 0 and is treated like a gone window.
constexpr int maximumTreeDepth = 64;
// The longest client list requested, counted in 32-bit items: 65536 windows.
constexpr uint32_t maximumWindows = 1u << 16;

ScreenCaptureError connectionLost() {
    return {ScreenCaptureError::connectionFailed, QStringLiteral("The connection to the X display was lost.")};
}

ScreenCaptureError windowGone() {
    return {ScreenCaptureError::noSuchWindow, QStringLiteral("The window is no longer on screen.")};
}

xcb_get_property_cookie_t askProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                      uint32_t count) {
    // A delete value of 0 keeps the property. The offset 0 and count are in 32-bit units, so count
    // is the number of 32-bit items asked for.
    return xcb_get_property(c, 0, window, property, type, 0, count);
}

/// The 32-bit items of a property reply (CARDINAL, ATOM, WINDOW lists); empty if absent.
std::vector<uint32_t> items32(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    auto reply = xcbutil::reply(c, cookie, xcb_get_property_reply);
    // Data in any other format, or a missing property (type NONE), reads as empty.
    if (!reply || reply->format != 32 || reply->type == XCB_ATOM_NONE) return {};
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get());
    if (!values || length <= 0) return {};
    // The value length is in bytes, so for example 12 bytes give three items.
    return std::vector<uint32_t>(values, values + length / 4);
}

X11WindowType typeOf(const X11Connection& connection, const std::vector<uint32_t>& atoms) {
    using enum X11Atom;
    // The list is in order of preference: the first type this program knows wins.
    for (const uint32_t atom : atoms) {
        if (atom == XCB_ATOM_NONE) continue;
        if (atom == connection.atom(typeNormal)) return X11WindowType::normal;
        if (atom == connection.atom(typeDialog)) return X11WindowType::dialog;
        if (atom == connection.atom(typeUtility)) return X11WindowType::utility;
        if (atom == connection.atom(typeToolbar)) return X11WindowType::toolbar;
        if (atom == connection.atom(typeSplash)) return X11WindowType::splash;
        if (atom == connection.atom(typeDesktop)) return X11WindowType::desktop;
        if (atom == connection.atom(typeDock)) return X11WindowType::dock;
        if (atom == connection.atom(typeNotification)) return X11WindowType::notification;
        // All popup-like types share the menu layer.
        if (atom == connection.atom(typeMenu) || atom == connection.atom(typeDropdownMenu) ||
            atom == connection.atom(typePopupMenu) || atom == connection.atom(typeTooltip) ||
            atom == connection.atom(typeCombo) || atom == connection.atom(typeDnd)) {
            return X11WindowType::menu;
        }
    }
    // An unknown type or a missing property gives none, and windowLayer then decides by
    // override-redirect alone.
    return X11WindowType::none;
}

std::optional<double> opacityOf(const std::vector<uint32_t>& values) {
    if (values.empty()) return std::nullopt;
    // Scaled so that 0xffffffff is fully opaque: 0x7fffffff gives about 0.5, and 0 gives 0.
    return values.front() / double(0xffffffffu);
}

std::optional<std::array<uint32_t, 4>> shadowOf(const std::vector<uint32_t>& values) {
    // Fewer than four extents, including a missing property, means the window draws no shadow of
    // its own.
    if (values.size() < 4) return std::nullopt;
    return std::array<uint32_t, 4>{values[0], values[1], values[2], values[3]};
}

QRect outerRect(const xcb_get_geometry_reply_t& g) {
    // X geometry excludes the border, so the outer rectangle adds it on both sides. A 100x50
    // window with border 2 at (10,10) gives (10,10,104,54), and innerRect gives (12,12,100,50).
    return {g.x, g.y, g.width + 2 * g.border_width, g.height + 2 * g.border_width};
}

QRect innerRect(const xcb_get_geometry_reply_t& g) {
    return {g.x + g.border_width, g.y + g.border_width, g.width, g.height};
}

/// One child of the root window.
struct TopLevel {
    xcb_window_t id = 0;
    bool viewable = false;
    bool overrideRedirect = false;
    QRect outer; ///< border included
    QRect inner;
};

struct Entry {
    xcb_window_t id = 0;
    std::size_t topLevel = 0; ///< index into the root's children
};

/// The top-level ancestor (child of the root) of each window; 0 where the window is gone.
std::vector<xcb_window_t> topLevelAncestors(xcb_connection_t* c, xcb_window_t root,
                                            const std::vector<xcb_window_t>& windows) {
    // Stays 0 for every window whose walk fails or runs out of depth.
    std::vector<xcb_window_t> result(windows.size(), 0);
    std::vector<xcb_window_t> current = windows;
    std::vector<std::size_t> pending(windows.size());
    for (std::size_t i = 0; i < pending.size(); ++i) pending[i] = i;
    // One round trip per level of the window tree, for all windows at once.
    for (int level = 0; level < maximumTreeDepth && !pending.empty(); ++level) {
        std::vector<xcb_query_tree_cookie_t> cookies;
        cookies.reserve(pending.size());
        // All of this level's requests are sent before any reply is read.
        for (const std::size_t i : pending) cookies.push_back(xcb_query_tree(c, current[i]));
        std::vector<std::size_t> next;
        for (std::size_t k = 0; k < pending.size(); ++k) {
            const std::size_t i = pending[k];
            auto tree = xcbutil::reply(c, cookies[k], xcb_query_tree_reply);
            // A failed query (the window is gone) or a missing parent leaves result 0 and drops
            // the index from later rounds.
            if (!tree || tree->parent == XCB_WINDOW_NONE) continue;
            if (tree->parent == root) {
                // A window that is itself a root child resolves in the first round; deeper windows
                // move up one parent per round.
                result[i] = current[i];
            } else {
                current[i] = tree->parent;
                next.push_back(i);
            }
        }
        pending = std::move(next);
    }
    return result;
}

/// True when an EWMH window manager runs: the check window names itself.
bool ewmhWindowManagerRuns(const X11Connection& connection, const std::vector<uint32_t>& check) {
    // The root's check property must name a window whose own check property names itself. A
    // property left behind by a manager that has exited fails this test.
    if (check.empty() || check.front() == XCB_WINDOW_NONE) return false;
    xcb_connection_t* c = connection.get();
    const std::vector<uint32_t> self =
        items32(c, askProperty(c, check.front(), connection.atom(X11Atom::netSupportingWmCheck), XCB_ATOM_WINDOW, 1));
    return !self.empty() && self.front() == check.front();
}

} // namespace

// Types with a layer of their own decide the layer. All others, including none, fall back on
// override-redirect: an override-redirect dialog lands in WindowLayer::overrideRedirect, a managed
// one in normal.
int windowLayer(bool overrideRedirect, X11WindowType type) noexcept {
    switch (type) {
    case X11WindowType::desktop:
        return WindowLayer::desktop;
    case X11WindowType::dock:
        return WindowLayer::dock;
    case X11WindowType::notification:
        return WindowLayer::notification;
    case X11WindowType::menu:
        return WindowLayer::popUpMenu;
    case X11WindowType::none:
    case X11WindowType::normal:
    case X11WindowType::dialog:
    case X11WindowType::utility:
    case X11WindowType::toolbar:
    case X11WindowType::splash:
        break;
    }
    return overrideRedirect ? WindowLayer::overrideRedirect : WindowLayer::normal;
}

QRect visibleWindowArea(const QRect& frameRect, const QRect& clientRect,
                        const std::optional<std::array<uint32_t, 4>>& clientShadow) noexcept {
    if (!clientShadow) return frameRect;
    // Each extent is capped at 32768 before the cast, so a huge CARDINAL cannot turn negative as
    // an int.
    const auto inset = [](uint32_t v) { return static_cast<int>(std::min<uint32_t>(v, 1u << 15)); };
    const auto [left, right, top, bottom] = *clientShadow;
    // For example, client (0,0,1000,800) with extents left 20, right 20, top 10, bottom 30 gives
    // (20,10,960,760).
    const QRect withoutShadow(clientRect.x() + inset(left), clientRect.y() + inset(top),
                              clientRect.width() - inset(left) - inset(right),
                              clientRect.height() - inset(top) - inset(bottom));
    const QRect visible = withoutShadow.intersected(frameRect);
    // If the extents leave nothing inside the frame, the whole frame is used.
    return visible.isEmpty() ? frameRect : visible;
}

Expected<std::vector<X11Window>, ScreenCaptureError> readWindows(const X11Connection& connection) {
    xcb_connection_t* c = connection.get();
    const xcb_window_t root = connection.root();
    // The three requests go out together and their replies are read afterwards, so they cost one
    // round trip.
    const auto treeCookie = xcb_query_tree(c, root);
    const auto checkCookie = askProperty(c, root, connection.atom(X11Atom::netSupportingWmCheck), XCB_ATOM_WINDOW, 1);
    const auto listCookie =
        askProperty(c, root, connection.atom(X11Atom::netClientListStacking), XCB_ATOM_WINDOW, maximumWindows);

    auto tree = xcbutil::reply(c, treeCookie, xcb_query_tree_reply);
    const std::vector<uint32_t> check = items32(c, checkCookie);
    const std::vector<uint32_t> clientList = items32(c, listCookie); // bottom-most first
    // Only a failed tree query is fatal. Missing properties just mean there is no manager check
    // and no client list.
    if (!tree) return makeUnexpected(connectionLost());

    // The root's children, bottom-most first, with their state and place.
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int childCount = xcb_query_tree_children_length(tree.get());
    // A negative child count is clamped to an empty list.
    std::vector<TopLevel> topLevels(static_cast<std::size_t>(std::max(childCount, 0)));
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    std::vector<xcb_get_geometry_cookie_t> geometryCookies;
    for (std::size_t i = 0; i < topLevels.size(); ++i) {
        topLevels[i].id = children[i];
        attributeCookies.push_back(xcb_get_window_attributes(c, children[i]));
        geometryCookies.push_back(xcb_get_geometry(c, children[i]));
    }
    std::unordered_map<xcb_window_t, std::size_t> topLevelIndex;
    for (std::size_t i = 0; i < topLevels.size(); ++i) {
        auto attributes = xcbutil::reply(c, attributeCookies[i], xcb_get_window_attributes_reply);
        auto geometry = xcbutil::reply(c, geometryCookies[i], xcb_get_geometry_reply);
        if (!attributes || !geometry) continue; // gone meanwhile
        TopLevel& t = topLevels[i];
        // Only mapped, viewable InputOutput windows can be listed; InputOnly windows have no
        // pixels.
        t.viewable =
            attributes->map_state == XCB_MAP_STATE_VIEWABLE && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
        t.overrideRedirect = attributes->override_redirect != 0;
        t.outer = outerRect(*geometry);
        t.inner = innerRect(*geometry);
        // Children that did not answer stay out of the index, so no client can be attached to them
        // below.
        topLevelIndex[t.id] = i;
    }

    // Which windows to list, front-most first.
    std::vector<Entry> entries;
    // The client list is used only when a live EWMH manager is confirmed; otherwise the root's
    // viewable children are listed as they are.
    if (!clientList.empty() && ewmhWindowManagerRuns(connection, check)) {
        const std::vector<xcb_window_t> clients(clientList.begin(), clientList.end());
        // One batched parent walk finds every client's frame; index i of frames belongs to
        // clients[i].
        const std::vector<xcb_window_t> frames = topLevelAncestors(c, root, clients);
        std::vector<xcb_get_window_attributes_cookie_t> clientAttributeCookies;
        for (const xcb_window_t client : clients)
            clientAttributeCookies.push_back(xcb_get_window_attributes(c, client));
        std::vector<std::vector<xcb_window_t>> clientsOfTopLevel(topLevels.size()); // bottom-most first
        for (std::size_t i = 0; i < clients.size(); ++i) {
            auto attributes = xcbutil::reply(c, clientAttributeCookies[i], xcb_get_window_attributes_reply);
            // Unmapped or gone clients are dropped, and so are clients whose frame is not a known
            // root child. Because clients are taken in stacking order, each frame's list stays
            // bottom-most first.
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
            const auto found = topLevelIndex.find(frames[i]);
            if (found != topLevelIndex.end()) clientsOfTopLevel[found->second].push_back(clients[i]);
        }
        // Top-levels are walked top-most first (the reverse of query-tree order) and each one's
        // clients top-most first, so entries come out front-most first.
        for (std::size_t i = topLevels.size(); i-- > 0;) {
            if (!topLevels[i].viewable) continue;
            const auto& own = clientsOfTopLevel[i];
            for (auto client = own.rbegin(); client != own.rend(); ++client) entries.push_back({*client, i});
            // Frames without a listed client are kept only if override-redirect; a managed frame
            // with no viewable client is left out.
            if (own.empty() && topLevels[i].overrideRedirect) entries.push_back({topLevels[i].id, i});
        }
    } else {
        for (std::size_t i = topLevels.size(); i-- > 0;) {
            if (topLevels[i].viewable) entries.push_back({topLevels[i].id, i});
        }
    }

    // What each window says about itself.
    struct Asked {
        xcb_get_property_cookie_t type, opacity, frameOpacity, shadow;
    };
    std::vector<Asked> asked;
    asked.reserve(entries.size());
    for (const Entry& e : entries) {
        // Opacity is asked of the frame too, and is used when the client has none of its own.
        const xcb_window_t frame = topLevels[e.topLevel].id;
        // Up to 32 type atoms are read; typeOf takes the first it knows.
        asked.push_back({askProperty(c, e.id, connection.atom(X11Atom::netWmWindowType), XCB_ATOM_ATOM, 32),
                         askProperty(c, e.id, connection.atom(X11Atom::netWmWindowOpacity), XCB_ATOM_CARDINAL, 1),
                         askProperty(c, frame, connection.atom(X11Atom::netWmWindowOpacity), XCB_ATOM_CARDINAL, 1),
                         askProperty(c, e.id, connection.atom(X11Atom::gtkFrameExtents), XCB_ATOM_CARDINAL, 4)});
    }
    std::vector<X11Window> windows;
    std::vector<std::optional<std::array<uint32_t, 4>>> shadows;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Entry& e = entries[k];
        const TopLevel& t = topLevels[e.topLevel];
        X11Window window;
        window.id = e.id;
        window.frame = t.id;
        // The layer combines the top-level's override-redirect flag with the listed window's own
        // type.
        window.layer = windowLayer(t.overrideRedirect, typeOf(connection, items32(c, asked[k].type)));
        window.opacity = opacityOf(items32(c, asked[k].opacity));
        const std::optional<double> frameOpacity = opacityOf(items32(c, asked[k].frameOpacity));
        if (!window.opacity) window.opacity = frameOpacity;
        // By default the frame's outer rectangle, border included. It is narrowed below only for
        // windows that report shadow extents.
        window.rootRect = t.outer;
        windows.push_back(window);
        shadows.push_back(shadowOf(items32(c, asked[k].shadow)));
    }

    // Windows that draw their own shadow: where their client area is.
    std::vector<std::pair<xcb_translate_coordinates_cookie_t, xcb_get_geometry_cookie_t>> placeCookies(windows.size());
    for (std::size_t k = 0; k < windows.size(); ++k) {
        // A window listed as its own frame already has its client area in the frame's inner
        // rectangle, so only reparented clients are asked. Cookies of other entries stay zeroed
        // and are never read.
        if (shadows[k] && windows[k].id != windows[k].frame) {
            // Translating the client's (0,0) to the root gives its root position; the geometry
            // gives its size.
            placeCookies[k] = {xcb_translate_coordinates(c, windows[k].id, root, 0, 0),
                               xcb_get_geometry(c, windows[k].id)};
        }
    }
    for (std::size_t k = 0; k < windows.size(); ++k) {
        if (!shadows[k]) continue;
        const TopLevel& t = topLevels[entries[k].topLevel];
        QRect client = t.inner;
        if (windows[k].id != windows[k].frame) {
            auto place = xcbutil::reply(c, placeCookies[k].first, xcb_translate_coordinates_reply);
            auto geometry = xcbutil::reply(c, placeCookies[k].second, xcb_get_geometry_reply);
            // If either reply failed, the window keeps the frame's outer rectangle.
            if (!place || !geometry) continue;
            client = QRect(place->dst_x, place->dst_y, geometry->width, geometry->height);
        }
        windows[k].rootRect = visibleWindowArea(t.outer, client, shadows[k]);
    }
    // Individual failed replies were tolerated above, but a broken connection turns the whole list
    // into an error.
    if (xcb_connection_has_error(c)) return makeUnexpected(connectionLost());
    return windows;
}

Expected<X11WindowLocation, ScreenCaptureError> locateWindow(const X11Connection& connection, xcb_window_t window) {
    xcb_connection_t* c = connection.get();
    const xcb_window_t root = connection.root();
    // None and the root itself are never capturable windows.
    if (window == XCB_WINDOW_NONE || window == root) return makeUnexpected(windowGone());
    const xcb_window_t frame = topLevelAncestors(c, root, {window}).front();
    // A failed walk is split into a lost connection and a gone window by checking the connection
    // state.
    if (frame == XCB_WINDOW_NONE) {
        if (xcb_connection_has_error(c)) return makeUnexpected(connectionLost());
        return makeUnexpected(windowGone());
    }

    const auto frameAttributesCookie = xcb_get_window_attributes(c, frame);
    const auto frameGeometryCookie = xcb_get_geometry(c, frame);
    const auto shadowCookie = askProperty(c, window, connection.atom(X11Atom::gtkFrameExtents), XCB_ATOM_CARDINAL, 4);
    xcb_get_window_attributes_cookie_t clientAttributesCookie{};
    xcb_translate_coordinates_cookie_t clientPlaceCookie{};
    xcb_get_geometry_cookie_t clientGeometryCookie{};
    // A reparented client needs its own state and place. Otherwise the frame's geometry is enough,
    // and these cookies stay zeroed and unread.
    if (window != frame) {
        clientAttributesCookie = xcb_get_window_attributes(c, window);
        clientPlaceCookie = xcb_translate_coordinates(c, window, root, 0, 0);
        clientGeometryCookie = xcb_get_geometry(c, window);
    }

    auto frameAttributes = xcbutil::reply(c, frameAttributesCookie, xcb_get_window_attributes_reply);
    auto frameGeometry = xcbutil::reply(c, frameGeometryCookie, xcb_get_geometry_reply);
    const auto shadow = shadowOf(items32(c, shadowCookie));
    QRect client;
    bool clientViewable = true;
    if (window != frame) {
        auto attributes = xcbutil::reply(c, clientAttributesCookie, xcb_get_window_attributes_reply);
        auto place = xcbutil::reply(c, clientPlaceCookie, xcb_translate_coordinates_reply);
        auto geometry = xcbutil::reply(c, clientGeometryCookie, xcb_get_geometry_reply);
        // A reparented client must itself be viewable and answer both placement queries, or the
        // window counts as gone.
        clientViewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && place && geometry;
        if (clientViewable) client = QRect(place->dst_x, place->dst_y, geometry->width, geometry->height);
    }
    // The frame must also be a viewable InputOutput window, since its pixmap or its screen area is
    // what gets read.
    if (!frameAttributes || !frameGeometry || !clientViewable || frameAttributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        frameAttributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) {
        if (xcb_connection_has_error(c)) return makeUnexpected(connectionLost());
        return makeUnexpected(windowGone());
    }
    // An unreparented window's client area is its own inner rectangle, border excluded.
    if (window == frame) client = innerRect(*frameGeometry);

    X11WindowLocation location;
    location.frame = frame;
    location.frameRootRect = outerRect(*frameGeometry);
    // The visible area is made relative to the frame's outer top-left, where the frame's pixmap
    // starts. A frame at (100,50) with visible area (120,80,300,200) gives (20,30,300,200).
    location.areaInFrame =
        visibleWindowArea(location.frameRootRect, client, shadow).translated(-location.frameRootRect.topLeft());
    // Depth and visual are the frame's, because the pixmap that gets read is the frame's.
    location.depth = frameGeometry->depth;
    location.visual = frameAttributes->visual;
    return location;
}
