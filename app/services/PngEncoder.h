#pragma once

#include <QByteArray>
#include <QImage>

// A PNG encoder tuned for screenshots, where encoding is most of the time
// between the shortcut and the file on disk.
//
// Each row is filtered with whichever of the five PNG filters leaves the
// smallest sum of residuals (libpng's adaptive choice), then deflated by
// zlib's greedy matcher, tuned. Horizontal strips are filtered and deflated
// on separate threads into one zlib stream, each strip ending on a byte
// boundary with a sync flush, so the file is one ordinary IDAT stream that
// every decoder reads. Opaque images are written as RGB, others as
// non-premultiplied RGBA; the resolution goes into pHYs.
namespace PngEncoder {

// Empty for a null image.
QByteArray encode(const QImage& image, int dotsPerMeter);

} // namespace PngEncoder
