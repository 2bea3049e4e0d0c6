/*
 * Records frames of an X display or of one window over a connection of its own. open() connects,
 * probes XFixes, Damage and RandR, may redirect top-level windows through Composite, starts
 * watching the target and sizes a frame pool. handleEvents then drains events, which set changed_,
 * follow the window or end the capture. grab reads the pixels, paints over excluded windows, draws
 * the cursor and scales the result into a pooled frame. The event handlers and grab share
 * location_, captureRect_, pixmap_, the cursor image and the pointer position.
 */
#include "platform/x11/X11FrameCapture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <unordered_set>

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include "platform/x11/X11ImageGrab.h"
#include "platform/x11/X11Monitors.h"
#include "platform/x11/XcbUtil.h"

namespace {

// Caps the climb up the parent chain in paintOverOurWindows, so a very deep tree cannot stall a
// grab.
constexpr int maximumTreeDepth = 64;

int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Monotonic nanoseconds, so frame timestamps do not jump when the wall clock is changed.
    return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

uint8_t firstEvent(xcb_connection_t* c, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
    // 0 stands for an absent extension; callers test the base for nonzero before they compare
    // event types with it.
    return data && data->present ? data->first_event : 0;
}

bool present(xcb_connection_t* c, xcb_extension_t* extension) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
    return data && data->present;
}

/// 32 bits a pixel, 8 bits a channel in B, G, R order: the bytes are a frame's as they come.
bool isBgrx(const X11PixelLayout& layout) {
    // Only this layout can be copied byte for byte. read converts every other layout, and
    // composition in paintOverOurWindows skips windows that have one.
    return layout.bitsPerPixel == 32 && layout.lsbFirst && layout.redMask == 0xff0000 && layout.greenMask == 0xff00 &&
           layout.blueMask == 0xff;
}

QRect outerRect(const xcb_get_geometry_reply_t& g) {
    // The geometry's x and y give the corner outside the border, but width and height exclude the
    // border on both sides. A 100x50 window with a 2-pixel border is 104x54.
    return {g.x, g.y, g.width + 2 * g.border_width, g.height + 2 * g.border_width};
}

ScreenCaptureError displayGone() {
    return {ScreenCaptureError::noSuchDisplay, QStringLiteral("The display is no longer available.")};
}

const QString windowClosed = QStringLiteral("The recorded window was closed.");
// How long an unmapped window has to become iconic before checkUnmapped treats it as closed.
constexpr auto unmappedGrace = std::chrono::milliseconds(250);

} // namespace

Expected<std::unique_ptr<X11FrameCapture>, ScreenCaptureError>
X11FrameCapture::open(const RecordingTarget& target, Options options, const char* displayName) {
    auto connection = X11Connection::open(displayName);
    if (!connection) return makeUnexpected(std::move(connection).error());
    std::unique_ptr<X11FrameCapture> capture(new X11FrameCapture);
    capture->connection_ = std::move(connection).value();
    capture->target_ = target;
    xcb_connection_t* c = capture->connection_->get();

    // Prefetching sends the three extension queries together, so present() below does not pay one
    // round trip per extension.
    xcb_prefetch_extension_data(c, &xcb_damage_id);
    xcb_prefetch_extension_data(c, &xcb_xfixes_id);
    xcb_prefetch_extension_data(c, &xcb_shape_id);
    // Damage and XFixes answer nothing before their version has been asked.
    xcb_xfixes_query_version_cookie_t fixesCookie{};
    xcb_damage_query_version_cookie_t damageCookie{};
    const bool fixes = present(c, &xcb_xfixes_id);
    // Damage is asked for only alongside XFixes. Both version requests go out before either reply
    // is awaited.
    if (fixes) fixesCookie = xcb_xfixes_query_version(c, 4, 0);
    if (fixes && present(c, &xcb_damage_id)) damageCookie = xcb_damage_query_version(c, 1, 1);
    if (fixes) {
        auto version = xcbutil::reply(c, fixesCookie, xcb_xfixes_query_version_reply);
        // Cursor images need XFixes 2 or later.
        capture->cursorAvailable_ = version && version->major_version >= 2;
        capture->fixesEvent_ = firstEvent(c, &xcb_xfixes_id);
        if (present(c, &xcb_damage_id)) {
            // Damage counts as available only if its version reply actually arrives.
            capture->damageAvailable_ = bool(xcbutil::reply(c, damageCookie, xcb_damage_query_version_reply));
            capture->damageEvent_ = firstEvent(c, &xcb_damage_id);
        }
    }
    // A zero base here means RandR events are never selected, so a display target then misses
    // monitor changes.
    capture->randrEvent_ = firstEvent(c, &xcb_randr_id);
    // Shared memory needs both the option and server support, and it can still be turned off at
    // the end of open().
    capture->useSharedMemory_ = options.useSharedMemory && capture->connection_->hasShm();

    if (options.useComposite && capture->connection_->hasComposite()) {
        // Automatic mode: the server goes on drawing the screen itself; we gain every top-level
        // window's own pixmap, whole where others cover it. Several clients may ask for it.
        capture->composite_ =
            !xcbutil::check(c, xcb_composite_redirect_subwindows_checked(c, capture->connection_->root(),
                                                                         XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    }

    // This must run before the pool is sized below, because it fills location_ for windows or
    // captureRect_ for displays.
    auto watched = target.kind == RecordingTarget::Kind::window ? capture->watchWindow() : capture->watchDisplay();
    if (!watched) return makeUnexpected(std::move(watched).error());

    // Cursor change notices are selected only when the cursor is to be drawn; they set
    // cursorStale_.
    if (capture->cursorAvailable_ && target.showsCursor) {
        xcb_xfixes_select_cursor_input(c, capture->connection_->root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    }

    const QSize grabbed = target.kind == RecordingTarget::Kind::window ? capture->location_.areaInFrame.size()
                                                                       : capture->captureRect_.size();
    QSize output(target.outputSize.width, target.outputSize.height);
    // An empty output size means frames at the size that is grabbed.
    if (output.isEmpty()) output = grabbed;
    capture->pool_ =
        X11FramePool::create(output, FrameSource::maxFramesInFlight, capture->useSharedMemory_ ? c : nullptr);
    if (!capture->pool_) {
        return makeUnexpected(ScreenCaptureError{ScreenCaptureError::grabFailed,
                                                 QStringLiteral("There is not enough memory to record the screen.")});
    }
    // If the pool's first buffer got no shared segment, every read falls back to plain GetImage,
    // and the staging buffer does too.
    if (capture->pool_->memory(0).segment() == 0) capture->useSharedMemory_ = false;
    // Flushed so that the event selections and the damage objects reach the server before the
    // first poll.
    xcb_flush(c);
    return capture;
}

X11FrameCapture::~X11FrameCapture() {
    // Pixmaps, damage and shared segments of the server go with the connection.
    staging_.reset();
}

int X11FrameCapture::fileDescriptor() const { return xcb_get_file_descriptor(connection_->get()); }

// Returns nullopt when the monitors cannot be read, and an empty rectangle when the target display
// is no longer among them. watchDisplay and checkMonitor treat those cases differently.
std::optional<QRect> X11FrameCapture::displayRect() const {
    auto monitors = readMonitors(*connection_);
    if (!monitors) return std::nullopt;
    for (const X11Monitor& monitor : *monitors) {
        if (monitor.id != target_.display.displayID) continue;
        if (!target_.area) return monitor.rootRect;
        const double scale = target_.display.pointPixelScale > 0 ? target_.display.pointPixelScale : 1;
        const Rect area = target_.area->standardized();
        // Whole pixels, rounded outwards (a point covers part of a pixel at fractional scales).
        const auto low = [&](double v) { return static_cast<int>(std::floor(v * scale + 1e-6)); };
        const auto high = [&](double v) { return static_cast<int>(std::ceil(v * scale - 1e-6)); };
        const QRect pixels(QPoint(low(area.minX()), low(area.minY())),
                           QPoint(high(area.maxX()) - 1, high(area.maxY()) - 1));
        // The area is relative to the monitor, so it is moved to the monitor's root position and
        // clipped to it.
        return pixels.translated(monitor.rootRect.topLeft()).intersected(monitor.rootRect);
    }
    return QRect();
}

Expected<bool, ScreenCaptureError> X11FrameCapture::watchDisplay() {
    xcb_connection_t* c = connection_->get();
    const std::optional<QRect> rect = displayRect();
    if (!rect) {
        return makeUnexpected(ScreenCaptureError{ScreenCaptureError::connectionFailed,
                                                 QStringLiteral("The connection to the X display was lost.")});
    }
    if (rect->isEmpty()) return makeUnexpected(displayGone());
    captureRect_ = *rect;
    const xcb_window_t root = connection_->root();
    if (damageAvailable_) {
        // Damage is taken on the whole root; handleEvent keeps only reports that touch
        // captureRect_.
        damage_ = xcb_generate_id(c);
        // The bounding box of what changed since the last subtraction: one event while it only
        // grows, enough to tell whether the recorded rectangle was touched.
        xcb_damage_create(c, damage_, root, XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
    }
    if (randrEvent_) {
        // These notices reach checkMonitor, which follows a moved, resized or removed display.
        xcb_randr_select_input(c, root,
                               XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
                                   XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE);
    }
    return true;
}

Expected<bool, ScreenCaptureError> X11FrameCapture::watchWindow() {
    auto location = locateWindow(*connection_, target_.window.windowID);
    if (!location) return makeUnexpected(std::move(location).error());
    location_ = *location;
    xcb_connection_t* c = connection_->get();
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Structure events on both the client and its frame bring the destroy, unmap, configure,
    // reparent and map notices that handleEvent acts on.
    xcb_change_window_attributes(c, target_.window.windowID, XCB_CW_EVENT_MASK, &mask);
    if (location_.frame != target_.window.windowID) {
        xcb_change_window_attributes(c, location_.frame, XCB_CW_EVENT_MASK, &mask);
    }
    if (damageAvailable_) {
        damage_ = xcb_generate_id(c);
        // Non-empty level gives one event when the damage goes from empty to non-empty;
        // handleEvent subtracts it to get the next.
        xcb_damage_create(c, damage_, location_.frame, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    }
    namePixmap();
    // Gone between the look and the watch: no event will ever say so.
    if (!locateWindow(*connection_, target_.window.windowID)) {
        return makeUnexpected(
            ScreenCaptureError{ScreenCaptureError::noSuchWindow, QStringLiteral("The window is no longer on screen.")});
    }
    return true;
}

void X11FrameCapture::namePixmap() {
    xcb_connection_t* c = connection_->get();
    // Each call names a fresh pixmap, so the previous one is freed first.
    if (pixmap_) xcb_free_pixmap(c, pixmap_);
    pixmap_ = 0;
    if (!composite_ || !location_.frame) return;
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    // Fails while the frame is unmapped (a minimised window): no frames until it is back.
    if (!xcbutil::check(c, xcb_composite_name_window_pixmap_checked(c, location_.frame, pixmap))) pixmap_ = pixmap;
}

// Runs after configure, reparent and map notices. It re-reads where the window is and keeps the
// frame watch, the damage object and the pixmap pointed at the current frame.
void X11FrameCapture::followWindow() {
    auto location = locateWindow(*connection_, target_.window.windowID);
    if (!location) {
        // Not viewable: unmapped (handled by its own event) or destroyed.
        return;
    }
    xcb_connection_t* c = connection_->get();
    const bool newFrame = location->frame != location_.frame;
    const bool resized = location->frameRootRect.size() != location_.frameRootRect.size();
    if (newFrame) {
        // Reparented by a window manager that came (or went): watch the new frame.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        if (location->frame != target_.window.windowID) {
            xcb_change_window_attributes(c, location->frame, XCB_CW_EVENT_MASK, &mask);
        }
        if (damage_) {
            // The same damage id is reused: destroyed on the old frame, then created again on the
            // new one.
            xcb_damage_destroy(c, damage_);
            xcb_damage_create(c, damage_, location->frame, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        }
    }
    location_ = *location;
    // A named pixmap holds the frame as it was when it was named, so a new frame or a new size
    // needs a new one.
    if (newFrame || resized || !pixmap_) namePixmap();
    // Always marks a change, since a move alone shifts where the window lies on the root.
    changed_ = true;
}

// With read set, the socket is read; otherwise only events already queued, for example ones pulled
// in while waiting for replies, are handled. Returns whether any event was handled, and ends the
// capture once the connection has an error.
bool X11FrameCapture::handleEvents(bool read) {
    xcb_connection_t* c = connection_->get();
    bool any = false;
    while (xcb_generic_event_t* event = read ? xcb_poll_for_event(c) : xcb_poll_for_queued_event(c)) {
        any = true;
        handleEvent(*event);
        std::free(event);
    }
    if (xcb_connection_has_error(c)) end(QStringLiteral("The connection to the X display was lost."));
    return any;
}

void X11FrameCapture::handleEvent(const xcb_generic_event_t& event) {
    xcb_connection_t* c = connection_->get();
    // The high bit marks events sent by clients; masking it treats them like the server's own.
    const uint8_t type = event.response_type & 0x7f;
    if (type == 0) return; // an error of a request that was not checked (a window that went)
    // An extension's event code is its base plus the event number.
    if (damageEvent_ && type == damageEvent_ + XCB_DAMAGE_NOTIFY) {
        const auto& damage = reinterpret_cast<const xcb_damage_notify_event_t&>(event);
        // Taken away at once so that the next change is told again; the next grab reads it.
        xcb_damage_subtract(c, damage.damage, XCB_NONE, XCB_NONE);
        if (target_.kind == RecordingTarget::Kind::window) {
            changed_ = true;
        } else {
            const QRect area(damage.area.x, damage.area.y, damage.area.width, damage.area.height);
            // The damage area is in root coordinates, because the damage object sits on the root.
            if (area.intersects(captureRect_)) changed_ = true;
        }
        return;
    }
    if (fixesEvent_ && type == fixesEvent_ + XCB_XFIXES_CURSOR_NOTIFY) {
        // The image itself is fetched lazily at the next drawCursor; a frame is needed only if the
        // cursor lies over what is recorded.
        cursorStale_ = true;
        if (cursorOverRecording(pointer_)) changed_ = true;
        return;
    }
    if (randrEvent_ &&
        (type == randrEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY || type == randrEvent_ + XCB_RANDR_NOTIFY)) {
        if (target_.kind == RecordingTarget::Kind::display) checkMonitor();
        return;
    }
    // Every remaining event type matters only to window recordings.
    if (target_.kind != RecordingTarget::Kind::window) return;
    const xcb_window_t window = target_.window.windowID;
    switch (type) {
    case XCB_DESTROY_NOTIFY: {
        const auto& destroyed = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
        // The destruction of either the client window or its frame ends the recording.
        if (destroyed.window == window || destroyed.window == location_.frame) end(windowClosed);
        break;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto& unmapped = reinterpret_cast<const xcb_unmap_notify_event_t&>(event);
        if (unmapped.window == window) windowUnmapped();
        break;
    }
    case XCB_CONFIGURE_NOTIFY:
    case XCB_REPARENT_NOTIFY:
        followWindow();
        break;
    case XCB_MAP_NOTIFY:
        followWindow();
        // Named again after followWindow, and any pending unmap check is cancelled.
        namePixmap(); // mapped again: a new pixmap
        unmappedCheckAt_.reset();
        break;
    default:
        break;
    }
}

void X11FrameCapture::windowUnmapped() {
    // Minimised, or closed? A window manager marks a minimised window iconic in WM_STATE, but
    // not always before it unmaps it: decide a moment later.
    if (!unmappedCheckAt_) unmappedCheckAt_ = std::chrono::steady_clock::now() + unmappedGrace;
}

void X11FrameCapture::checkUnmapped() {
    // Nothing happens before the grace deadline; after it the decision is made once.
    if (!unmappedCheckAt_ || std::chrono::steady_clock::now() < *unmappedCheckAt_) return;
    unmappedCheckAt_.reset();
    if (locateWindow(*connection_, target_.window.windowID)) return; // mapped again
    xcb_connection_t* c = connection_->get();
    static constexpr char name[] = "WM_STATE";
    // With only_if_exists set, an absent atom means no one has set WM_STATE, and the code falls
    // through to ending.
    auto atom = xcbutil::reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), xcb_intern_atom_reply);
    if (atom && atom->atom != XCB_ATOM_NONE) {
        // Reads a single 32-bit item of the WM_STATE property, whose type is WM_STATE too.
        auto state = xcbutil::reply(c, xcb_get_property(c, 0, target_.window.windowID, atom->atom, atom->atom, 0, 1),
                                    xcb_get_property_reply);
        if (state && state->format == 32 && xcb_get_property_value_length(state.get()) >= 4) {
            uint32_t value = 0;
            std::memcpy(&value, xcb_get_property_value(state.get()), 4);
            // IconicState in ICCCM's WM_STATE.
            constexpr uint32_t iconic = 3;
            if (value == iconic) return; // it comes back; no frames meanwhile
        }
    }
    // Withdrawn (ICCCM): the window was closed, though it may live on hidden.
    end(windowClosed);
}

void X11FrameCapture::checkMonitor() {
    const std::optional<QRect> rect = displayRect();
    if (!rect) return; // the connection broke: handleEvents says so
    if (rect->isEmpty()) {
        end(QStringLiteral("The recorded display was disconnected."));
        return;
    }
    // A changed monitor area changes the size of the next grab, so a frame is asked for.
    if (*rect != captureRect_) {
        captureRect_ = *rect;
        changed_ = true;
    }
}

// XFixes reports cursor shape changes but not motion, so the position is polled. A frame is needed
// if either the old or the new position is over the recording, which draws the cursor or erases
// it.
void X11FrameCapture::checkPointer() {
    if (!target_.showsCursor || !cursorAvailable_) return;
    xcb_connection_t* c = connection_->get();
    auto reply = xcbutil::reply(c, xcb_query_pointer(c, connection_->root()), xcb_query_pointer_reply);
    if (!reply || !reply->same_screen) return;
    const QPoint now(reply->root_x, reply->root_y);
    if (now == pointer_) return;
    if (cursorOverRecording(now) || cursorOverRecording(pointer_)) changed_ = true;
    pointer_ = now;
}

bool X11FrameCapture::cursorOverRecording(QPoint pointer) const {
    const QRect recorded = target_.kind == RecordingTarget::Kind::window ? location_.areaRootRect() : captureRect_;
    // Until an image has been read, an assumed 64x64 cursor placed by the hot spot stands in for
    // the real size.
    const QSize cursor = cursorSize_.isEmpty() ? QSize(64, 64) : cursorSize_;
    return QRect(pointer - hotSpot_, cursor).intersects(recorded);
}

void X11FrameCapture::end(const QString& reason) {
    // Only the first reason is kept.
    if (!ended_) ended_ = reason;
}

void X11FrameCapture::updateCursorImage() {
    cursorStale_ = false;
    xcb_connection_t* c = connection_->get();
    auto image = xcbutil::reply(c, xcb_xfixes_get_cursor_image(c), xcb_xfixes_get_cursor_image_reply);
    if (!image) return;
    const int length = xcb_xfixes_get_cursor_image_cursor_image_length(image.get());
    // A reply too short for width times height pixels is ignored, which keeps the old image.
    if (length < image->width * image->height) return;
    const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(image.get());
    cursorPixels_.assign(pixels, pixels + image->width * image->height);
    cursorSize_ = QSize(image->width, image->height);
    hotSpot_ = QPoint(image->xhot, image->yhot);
    // The image reply carries the position as well, so no separate pointer query is needed.
    pointer_ = QPoint(image->x, image->y);
}

void X11FrameCapture::drawCursor(uint8_t* pixels, std::ptrdiff_t stride, const QRect& grabbed) {
    if (!target_.showsCursor || !cursorAvailable_) return;
    // A stale image is fetched again, and that fetch brings the position too; otherwise only the
    // position is asked for.
    if (cursorStale_) {
        updateCursorImage();
    } else {
        // Where it is at this very grab, not at the last look.
        xcb_connection_t* c = connection_->get();
        auto reply = xcbutil::reply(c, xcb_query_pointer(c, connection_->root()), xcb_query_pointer_reply);
        if (reply && reply->same_screen) pointer_ = QPoint(reply->root_x, reply->root_y);
    }
    if (cursorPixels_.empty()) return;
    // The cursor's top-left corner, relative to the grabbed rectangle, is the pointer minus the
    // hot spot minus the grab's corner.
    blendPremultiplied(cursorPixels_.data(), cursorSize_.width(), cursorSize_, pixels, stride, grabbed.size(),
                       pointer_ - hotSpot_ - grabbed.topLeft());
}

X11PixelMemory* X11FrameCapture::staging(QSize size) {
    // 4 bytes a pixel, tightly packed rows.
    const std::size_t bytes = static_cast<std::size_t>(size.width()) * 4 * static_cast<std::size_t>(size.height());
    if (!staging_ || staging_->size() < bytes) {
        staging_.reset();
        // Some room to grow: a window being resized by dragging asks for a new size each frame.
        staging_ = X11PixelMemory::allocate(bytes + bytes / 4, useSharedMemory_ ? connection_->get() : nullptr);
    }
    return staging_.get();
}

// Fills memory with packed 4-byte rows of the rectangle, returning false on any failure or a depth
// that no longer matches.
bool X11FrameCapture::read(xcb_drawable_t drawable, const QRect& rect, uint8_t depth, xcb_visualid_t visual,
                           const X11PixelMemory& memory) {
    xcb_connection_t* c = connection_->get();
    const std::optional<X11PixelLayout> layout = connection_->pixelLayout(depth, visual);
    if (!layout || rect.isEmpty()) return false;
    // X11 request coordinates are 16-bit; the values are narrowed to that width.
    const auto x = static_cast<int16_t>(rect.x());
    const auto y = static_cast<int16_t>(rect.y());
    const auto w = static_cast<uint16_t>(rect.width());
    const auto h = static_cast<uint16_t>(rect.height());
    const std::size_t rowBytes = std::size_t{w} * 4;
    if (memory.size() < rowBytes * h) return false;
    // The shared-memory path hands the server's raw bytes straight over, so it needs the BGRX
    // layout.
    if (useSharedMemory_ && memory.segment() && isBgrx(*layout)) {
        auto reply = xcbutil::reply(
            c, xcb_shm_get_image(c, drawable, x, y, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, memory.segment(), 0),
            xcb_shm_get_image_reply);
        // A different depth in the reply means the drawable is no longer the one the layout was
        // looked up for.
        return reply && reply->depth == depth;
    }
    auto reply =
        xcbutil::reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, x, y, w, h, ~0u), xcb_get_image_reply);
    if (!reply || reply->depth != depth) return false;
    const uint8_t* data = xcb_get_image_data(reply.get());
    const auto length = static_cast<std::size_t>(xcb_get_image_data_length(reply.get()));
    if (isBgrx(*layout)) {
        if (length < rowBytes * h) return false;
        std::memcpy(memory.data(), data, rowBytes * h);
        return true;
    }
    // 16-bit or 30-bit displays: through the still capture's conversion.
    auto image = imageFromZPixmap(data, length, w, h, *layout, false);
    if (!image) return false;
    for (int row = 0; row < h; ++row)
        std::memcpy(memory.data() + row * static_cast<std::ptrdiff_t>(rowBytes), image->constScanLine(row), rowBytes);
    return true;
}

// Replaces what excluded windows show inside the grabbed area with what lies beneath them, either
// composed from the other windows' pixmaps or copied from the last frame without them.
void X11FrameCapture::paintOverOurWindows(uint8_t* pixels, std::ptrdiff_t stride, const QRect& grabbed) {
    if (target_.excludedWindows.empty()) return;
    xcb_connection_t* c = connection_->get();
    const xcb_window_t root = connection_->root();
    auto tree = xcbutil::reply(c, xcb_query_tree(c, root), xcb_query_tree_reply);
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const auto count = static_cast<std::size_t>(std::max(xcb_query_tree_children_length(tree.get()), 0));
    // Only the root's children are top-levels. QueryTree lists them from bottom to top, an order
    // the composing loop below relies on.
    const std::unordered_set<xcb_window_t> topLevels(children, children + count);

    // Our windows as children of the root (under a window manager, their frames).
    std::unordered_set<xcb_window_t> ours;
    // Each excluded window is matched in one of three ways: it is a top-level itself, its cached
    // top-level is still one, or its parents are walked up to the root.
    for (const uint64_t id : target_.excludedWindows) {
        const auto window = static_cast<xcb_window_t>(id);
        if (topLevels.contains(window)) {
            ours.insert(window);
            continue;
        }
        if (const auto known = ourTopLevels_.find(window);
            known != ourTopLevels_.end() && topLevels.contains(known->second)) {
            ours.insert(known->second);
            continue;
        }
        xcb_window_t current = window;
        for (int level = 0; level < maximumTreeDepth; ++level) {
            auto up = xcbutil::reply(c, xcb_query_tree(c, current), xcb_query_tree_reply);
            if (!up || up->parent == XCB_WINDOW_NONE) break;
            if (up->parent == root) {
                ourTopLevels_[window] = current;
                ours.insert(current);
                break;
            }
            current = up->parent;
        }
    }
    if (ours.empty()) return;

    struct Child {
        xcb_window_t id = 0;
        QRect outer;
        uint8_t depth = 0;
        xcb_visualid_t visual = 0;
        bool shown = false;
    };
    std::vector<Child> stack(count);
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies(count);
    std::vector<xcb_get_geometry_cookie_t> geometryCookies(count);
    // All requests are sent before any reply is read, so the whole stack costs one round trip.
    for (std::size_t i = 0; i < count; ++i) {
        attributeCookies[i] = xcb_get_window_attributes(c, children[i]);
        geometryCookies[i] = xcb_get_geometry(c, children[i]);
    }
    for (std::size_t i = 0; i < count; ++i) {
        auto attributes = xcbutil::reply(c, attributeCookies[i], xcb_get_window_attributes_reply);
        auto geometry = xcbutil::reply(c, geometryCookies[i], xcb_get_geometry_reply);
        stack[i].id = children[i];
        if (!attributes || !geometry) continue;
        // Only viewable InputOutput windows show pixels.
        stack[i].shown =
            attributes->map_state == XCB_MAP_STATE_VIEWABLE && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
        stack[i].outer = outerRect(*geometry);
        stack[i].depth = geometry->depth;
        stack[i].visual = attributes->visual;
    }

    const bool shaped = present(c, &xcb_shape_id);
    for (const Child& our : stack) {
        if (!our.shown || !ours.contains(our.id) || !our.outer.intersects(grabbed)) continue;
        // The parts it covers: its shape (the border is a frame with a hole, the panel has round
        // corners), else its whole rectangle.
        std::vector<QRect> covered;
        if (shaped) {
            auto shape = xcbutil::reply(c, xcb_shape_get_rectangles(c, our.id, XCB_SHAPE_SK_BOUNDING),
                                        xcb_shape_get_rectangles_reply);
            if (shape) {
                const xcb_rectangle_t* rects = xcb_shape_get_rectangles_rectangles(shape.get());
                const int n = xcb_shape_get_rectangles_rectangles_length(shape.get());
                for (int i = 0; i < n; ++i) {
                    covered.push_back(QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height));
                }
            }
        }
        // Shape rectangles are relative to the window's origin, inside its border.
        auto geometry = xcbutil::reply(c, xcb_get_geometry(c, our.id), xcb_get_geometry_reply);
        const QPoint origin = geometry
                                  ? QPoint(geometry->x + geometry->border_width, geometry->y + geometry->border_width)
                                  : our.outer.topLeft();
        if (covered.empty()) {
            covered.push_back(our.outer);
        } else {
            // Shape rectangles are relative to the inside of the border, so they are moved by x
            // plus border and y plus border.
            for (QRect& rect : covered) rect.translate(origin);
        }
        QRect box;
        for (QRect& rect : covered) {
            rect = rect.intersected(grabbed);
            // box is the union of the clipped covered parts, the only area that has to be rebuilt.
            box |= rect;
        }
        if (box.isEmpty()) continue;

        // What lies beneath, composed into a scratch picture of the box, then copied where ours
        // covers.
        const QPoint boxInFrame = box.topLeft() - grabbed.topLeft();
        const std::ptrdiff_t scratchStride = static_cast<std::ptrdiff_t>(box.width()) * 4;
        std::vector<uint8_t> scratch(static_cast<std::size_t>(scratchStride) * static_cast<std::size_t>(box.height()),
                                     0);
        if (!composite_) {
            // No window pictures to compose from: the last frame's pixels, which had ours left out.
            const std::size_t frameBytes =
                static_cast<std::size_t>(stride) * static_cast<std::size_t>(grabbed.height());
            if (lastClean_.size() == frameBytes) {
                copyPixels(lastClean_.data(), stride, boxInFrame, scratch.data(), scratchStride, QPoint(0, 0),
                           box.size());
            }
        } else {
            // Wallpaper first, then every shown top-level that is not ours, in stacking order,
            // including windows above ours, so the scratch shows the screen without our windows.
            paintDesktopBackground(scratch.data(), scratchStride, box);
            for (const Child& below : stack) {
                if (!below.shown || ours.contains(below.id)) continue;
                const QRect part = below.outer.intersected(box);
                if (part.isEmpty()) continue;
                const std::optional<X11PixelLayout> layout = connection_->pixelLayout(below.depth, below.visual);
                // Windows whose layout is not BGRX are skipped and leave what lies beneath them.
                if (!layout || !isBgrx(*layout)) continue;
                const xcb_pixmap_t pixmap = xcb_generate_id(c);
                if (xcbutil::check(c, xcb_composite_name_window_pixmap_checked(c, below.id, pixmap))) continue;
                const QRect inPixmap = part.translated(-below.outer.topLeft());
                auto image = xcbutil::reply(
                    c,
                    xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, static_cast<int16_t>(inPixmap.x()),
                                  static_cast<int16_t>(inPixmap.y()), static_cast<uint16_t>(inPixmap.width()),
                                  static_cast<uint16_t>(inPixmap.height()), ~0u),
                    xcb_get_image_reply);
                // Freed at once; the reply already holds the pixels.
                xcb_free_pixmap(c, pixmap);
                const std::size_t bytes =
                    static_cast<std::size_t>(part.width()) * 4 * static_cast<std::size_t>(part.height());
                if (!image || static_cast<std::size_t>(xcb_get_image_data_length(image.get())) < bytes) continue;
                const uint8_t* data = xcb_get_image_data(image.get());
                const QPoint at = part.topLeft() - box.topLeft();
                if (below.depth == 32) {
                    // A translucent window: over what lies beneath it.
                    std::vector<uint32_t> argb(bytes / 4);
                    std::memcpy(argb.data(), data, bytes);
                    blendPremultiplied(argb.data(), part.width(), part.size(), scratch.data(), scratchStride,
                                       box.size(), at);
                } else {
                    copyPixels(data, static_cast<std::ptrdiff_t>(part.width()) * 4, QPoint(0, 0), scratch.data(),
                               scratchStride, at, part.size());
                }
            }
        }
        for (const QRect& rect : covered) {
            // Only the covered parts are copied back, so parts of the box outside a shape keep the
            // grabbed pixels.
            if (rect.isEmpty()) continue;
            copyPixels(scratch.data(), scratchStride, rect.topLeft() - box.topLeft(), pixels, stride,
                       rect.topLeft() - grabbed.topLeft(), rect.size());
        }
    }
}

void X11FrameCapture::paintDesktopBackground(uint8_t* pixels, std::ptrdiff_t stride, const QRect& rect) {
    // The wallpaper that desktop programs leave on the root (_XROOTPMAP_ID); black without one.
    // Desktops that draw the desktop as a window of its own are composed with the others.
    xcb_connection_t* c = connection_->get();
    static constexpr char name[] = "_XROOTPMAP_ID";
    auto atom = xcbutil::reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), xcb_intern_atom_reply);
    if (!atom || atom->atom == XCB_ATOM_NONE) return;
    auto property = xcbutil::reply(c, xcb_get_property(c, 0, connection_->root(), atom->atom, XCB_ATOM_PIXMAP, 0, 1),
                                   xcb_get_property_reply);
    if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 4) return;
    xcb_pixmap_t wallpaper = 0;
    std::memcpy(&wallpaper, xcb_get_property_value(property.get()), 4);
    // The wallpaper pixmap is read at the root's origin; its depth must match the root's so the
    // root's pixel layout (visual 0) applies.
    auto geometry = xcbutil::reply(c, xcb_get_geometry(c, wallpaper), xcb_get_geometry_reply);
    if (!geometry || geometry->depth != connection_->screen().root_depth) return;
    const QRect part = rect.intersected(QRect(0, 0, geometry->width, geometry->height));
    if (part.isEmpty()) return;
    auto image = xcbutil::reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, wallpaper, static_cast<int16_t>(part.x()),
                                              static_cast<int16_t>(part.y()), static_cast<uint16_t>(part.width()),
                                              static_cast<uint16_t>(part.height()), ~0u),
                                xcb_get_image_reply);
    const std::optional<X11PixelLayout> layout = connection_->pixelLayout(geometry->depth, 0);
    const std::size_t bytes = static_cast<std::size_t>(part.width()) * 4 * static_cast<std::size_t>(part.height());
    if (!image || !layout || !isBgrx(*layout) ||
        static_cast<std::size_t>(xcb_get_image_data_length(image.get())) < bytes) {
        return;
    }
    copyPixels(xcb_get_image_data(image.get()), static_cast<std::ptrdiff_t>(part.width()) * 4, QPoint(0, 0), pixels,
               stride, part.topLeft() - rect.topLeft(), part.size());
}

// Returns nullptr when there is nothing to read, when the pool has no free buffer (then dropped is
// set), or when the read fails.
std::shared_ptr<const VideoFrame> X11FrameCapture::grab(bool* dropped) {
    *dropped = false;
    xcb_connection_t* c = connection_->get();
    const xcb_screen_t& screen = connection_->screen();

    xcb_drawable_t drawable = connection_->root();
    QRect rect;     // what to read, in the drawable's pixels
    QRect rootRect; // the same on the screen
    uint8_t depth = screen.root_depth;
    xcb_visualid_t visual = screen.root_visual;
    if (target_.kind == RecordingTarget::Kind::window) {
        if (composite_) {
            // Naming may have failed before, for example while the window was unmapped, so it is
            // tried again.
            if (!pixmap_) namePixmap();
            if (!pixmap_) {
                // changed_ is cleared so a caller that waits for it does not ask again at once.
                changed_ = false; // minimised, or on its way out: its map or its end says more
                return nullptr;
            }
            drawable = pixmap_;
            rect = location_.areaInFrame;
            rootRect = location_.areaRootRect();
            depth = location_.depth;
            visual = location_.visual;
        } else {
            // Without Composite the window is read from the root where it lies, clipped to the
            // screen, so anything covering it shows too.
            rect = location_.areaRootRect().intersected(QRect(0, 0, screen.width_in_pixels, screen.height_in_pixels));
            rootRect = rect;
        }
    } else {
        rect = captureRect_;
        rootRect = rect;
    }
    if (rect.isEmpty()) {
        changed_ = false; // nothing of it on the screen
        return nullptr;
    }

    const int index = pool_->take();
    if (index < 0) {
        *dropped = true;
        return nullptr;
    }
    // Cleared before the read, so a change that arrives during it asks for another frame.
    changed_ = false;
    const QSize output = pool_->size();
    const QSize extra = rect.size() - output;
    // A display grab of the frame's own size goes straight into the frame's buffer.
    const bool direct = target_.kind == RecordingTarget::Kind::display && extra.width() >= 0 && extra.width() <= 1 &&
                        extra.height() >= 0 && extra.height() <= 1;
    if (direct) {
        rect.setSize(output);
        rootRect.setSize(output);
    }
    const X11PixelMemory* memory = direct ? &pool_->memory(index) : staging(rect.size());
    const int64_t grabbedAt = monotonicNs();
    if (!memory || !read(drawable, rect, depth, visual, *memory)) {
        pool_->release(index);
        // A window that went away between its last event and this grab; its events follow.
        if (target_.kind == RecordingTarget::Kind::window) namePixmap();
        xcb_flush(c);
        return nullptr;
    }
    uint8_t* pixels = memory->data();
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(rect.width()) * 4;
    if (target_.kind == RecordingTarget::Kind::display && !target_.excludedWindows.empty()) {
        paintOverOurWindows(pixels, stride, rootRect);
        // Saved after the exclusions are painted but before the cursor, for the non-Composite path
        // of the next grab.
        if (!composite_) lastClean_.assign(pixels, pixels + stride * rect.height());
    }
    // The cursor is drawn after the exclusions so it stays visible over our own windows.
    drawCursor(pixels, stride, rootRect);
    if (!direct) {
        // Staged pixels are fitted into the pool's buffer at the output size.
        scaler_.fit(pixels, stride, rect.size(), pool_->memory(index).data(), pool_->stride(), output);
    }
    xcb_flush(c);
    // The frame carries the time taken just before the read.
    return pool_->frame(index, grabbedAt);
}
