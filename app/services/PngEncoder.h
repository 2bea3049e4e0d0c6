#pragma once

#include <QByteArray>
#include <QImage>

// A PNG encoder tuned for screenshots, where encoding is most of the time
// between the shortcut and the file on disk.
//
// Each row is filtered with Sub or Up, whichever leaves the smaller sum of
// residuals; rows these leave busy (photographs, gradients, grain) also try
// Average and Paeth. Horizontal strips are filtered and deflated with
// libdeflate on separate threads, each into a complete deflate stream; all but
// the last are then made to run on into the next (their last block no longer
// marked last, then an empty stored block up to a byte boundary, as zlib's
// sync flush ends), so the file is one ordinary IDAT stream that every decoder
// reads. Opaque images are written as RGB, others as non-premultiplied RGBA;
// the resolution goes into pHYs.
//
// Threads: any thread; each call runs its strips on threads of its own and
// returns once they are done.
namespace PngEncoder {

// Empty for a null image.
QByteArray encode(const QImage& image, int dotsPerMeter);

// The same with the rows split into the given number of strips (at most one a
// row); encode above takes one a core, none thinner than 128 rows.
QByteArray encode(const QImage& image, int dotsPerMeter, int strips);

} // namespace PngEncoder
