#pragma once

#include <optional>

#include <QByteArrayView>
#include <QImage>
#include <QString>

#include "platform/Expected.h"

// A quick reader for the PNG files desktops write their screenshots as: 8-bit RGB or RGBA, not
// interlaced. The pixels are inflated in one go (libdeflate) and each row unfiltered straight
// into the image, with no conversion afterwards: a 3840 x 1080 desktop in a fraction of the
// time the toolkit's reader takes.
//
// Any thread.
namespace PngDecoder {

/// What decode gives: the picture, or why the file is broken.
using Decoded = Expected<QImage, QString>;

/// The picture as the toolkit's reader would give it: Format_RGB32 where every pixel is opaque,
/// else Format_ARGB32 (not premultiplied). Nothing where the file is a PNG of another kind
/// (other bit depths or colour types, interlaced, with a colour profile or gamma) or no PNG at
/// all: the toolkit's reader is for those. A file of this kind that is cut short or corrupt
/// fails with a sentence saying so.
std::optional<Decoded> decode(QByteArrayView file);

} // namespace PngDecoder
