#pragma once

#include <QByteArray>
#include <QImage>

// A PNG encoder tuned for screenshots, where encoding is most of the time
// between the shortcut and the file on disk.
//
// Each row is filtered with Sub or Up, whichever leaves the smaller sum of
// residuals (cheap, and on screen content close to libpng's full adaptive
// search), then deflated at the fastest level. Horizontal strips are deflated
// on separate threads into one zlib stream, each strip ending on a byte
// boundary with a sync flush, so the file is one ordinary IDAT stream that
// every decoder reads. Opaque images are written as RGB, others as
// non-premultiplied RGBA; the resolution goes into pHYs.
namespace PngEncoder {

// Empty for a null image.
QByteArray encode(const QImage& image, int dotsPerMeter);

} // namespace PngEncoder
