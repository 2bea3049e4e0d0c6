#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <QImage>
#include <QRect>

#include <xcb/xcb.h>

#include "platform/Expected.h"
#include "platform/ScreenCaptureService.h"
#include "platform/x11/X11Connection.h"

/// Converts the ZPixmap bytes of a w x h image to a QImage: Format_RGB32 (the unused byte set to
/// 0xff), or Format_ARGB32_Premultiplied when keepAlpha is set and the depth is 32.
/// Reads 24/32-bit (8 bits a channel), 30-bit and 16-bit (5-6-5) true colour.
Expected<QImage, ScreenCaptureError> imageFromZPixmap(const uint8_t* data, std::size_t length, int width, int height,
                                                      const X11PixelLayout& layout, bool keepAlpha);

/// Reads rectangles of drawables through MIT-SHM, or with plain GetImage where shared memory is
/// not available (a remote display) or not wanted. Safe to use from several threads at once.
///
/// An opaque image of 32-bit pixels read through shared memory is the segment itself, lent to
/// the image and its copies until the last of them goes (on any thread); a grab meanwhile uses
/// another segment. Other images are copied out of the segment.
///
/// Shared-memory segments are kept for reuse (a few, each at most twice the size asked for): the
/// server takes about four times longer to fill a fresh segment, whose pages it must first fault
/// in, than one it has filled before.
class X11ImageGrabber {
public:
    X11ImageGrabber(const X11Connection& connection, bool useSharedMemory);
    ~X11ImageGrabber();
    X11ImageGrabber(const X11ImageGrabber&) = delete;
    X11ImageGrabber& operator=(const X11ImageGrabber&) = delete;

    /// area must lie inside the drawable. visual 0 means the root's visual.
    Expected<QImage, ScreenCaptureError> grab(xcb_drawable_t drawable, const QRect& area, uint8_t depth,
                                              xcb_visualid_t visual, bool keepAlpha) const;

    bool usesSharedMemory() const noexcept { return useSharedMemory_; }

    /// Makes a shared segment for a grab of each area and has the server fill it once, so that
    /// its pages are in on both sides before the first real grab. These segments stay through
    /// releaseKeptSegments (one for each area; the latest call counts). Any thread.
    void prepare(xcb_drawable_t drawable, const std::vector<QRect>& areas, uint8_t depth, xcb_visualid_t visual) const;

    /// Frees the shared segments kept for the next grabs (they are made again when needed),
    /// but those that prepare made ready.
    void releaseKeptSegments() const;

    /// The kept segments, shared with the images that hold one of them.
    struct SegmentPool;

private:
    Expected<QImage, ScreenCaptureError> grabShared(xcb_drawable_t drawable, const QRect& area,
                                                    const X11PixelLayout& layout, bool keepAlpha, bool* fallBack) const;
    Expected<QImage, ScreenCaptureError> grabPlain(xcb_drawable_t drawable, const QRect& area,
                                                   const X11PixelLayout& layout, bool keepAlpha) const;

    const X11Connection& connection_;
    bool useSharedMemory_;
    std::shared_ptr<SegmentPool> pool_;
};
