#pragma once

#include <string_view>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>
#include <QStringList>

// The program's own drawings of the symbols that the tray, its menu and the
// settings window show ("scissors", "rectangle.dashed", "lasso", "macwindow",
// "display", "record.circle", "timer", "stop.circle.fill", "hourglass",
// "checkmark.circle.fill", "exclamationmark.triangle.fill"). Each is an SVG on
// a 16-unit grid in resources/icons, used as a mask and filled with the colour
// asked for, so one drawing serves every size and theme. Main thread only.
namespace StatusIcons {

// The symbol names that have a drawing.
QStringList symbolNames();
bool has(std::string_view symbolName);

// The symbol filled with colour on a transparent square of pixelSize pixels;
// a null image for an unknown name.
QImage render(std::string_view symbolName, int pixelSize, const QColor& color);

// The same with a thin outline in halo around the shape, so the symbol stands
// out on a light and on a dark panel alike. A badge (a short text such as a
// countdown's "3") is drawn in a disc at the lower right.
QImage renderForPanel(std::string_view symbolName, int pixelSize, const QColor& color, const QColor& halo,
                      const QString& badge = {});

// For menus and windows: the palette's text colour unless tinted.
QIcon icon(std::string_view symbolName, const QColor& tint = {});

// For the tray: the palette's window-text colour (or the tint) with the
// outline of the opposite lightness, at every usual panel size from 16 to 64.
QIcon trayIcon(std::string_view symbolName, const QColor& tint = {}, const QString& badge = {});

} // namespace StatusIcons
