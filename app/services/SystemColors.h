#pragma once

#include <QColor>

// The few fixed colours of the interface that carry a meaning (stop, fine,
// warning), chosen once here in sRGB. The accent colour is the palette's
// highlight, not one of these.
namespace SystemColors {

inline QColor red() { return QColor(0xe0, 0x2f, 0x27); }
inline QColor green() { return QColor(0x2e, 0xa0, 0x43); }
inline QColor orange() { return QColor(0xe8, 0x80, 0x0c); }

} // namespace SystemColors
