#pragma once

#include <string_view>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

// Every symbol the program shows, drawn for this program: the tray and its
// menu, the settings window, the capture toolbar and the editor all take their
// symbols from here. Each symbol is an SVG in resources/icons named after it
// ("scissors.svg", "pencil.tip.svg", ...), on its own grid (16 units for the
// tray's and the capture toolbar's, 24 for the editor's line art). A drawing
// is a mask: its shape is kept and filled with the colour asked for, so one
// drawing serves every size, theme and tint.
//
// Main thread only (the parsed drawings are cached without a lock).
namespace SymbolIcons {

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

// The symbol filled with colour, `size` logical pixels square at devicePixelRatio; a null
// pixmap for an unknown name.
QPixmap pixmap(std::string_view symbolName, int size, const QColor& color, qreal devicePixelRatio);

// Draws the symbol into box in colour, sharp at the painter's scale and the
// device's pixel ratio. Draws nothing for an unknown name.
void paint(QPainter& painter, const QRectF& box, std::string_view symbolName, const QColor& color);

// For menus, buttons and windows, drawn at whatever size is asked: the tint,
// else the application palette's window-text colour; the palette's disabled
// colour when the control is disabled. A null icon for an unknown name.
QIcon icon(std::string_view symbolName, const QColor& tint = {});

// For the tray: the palette's window-text colour (or the tint) with the
// outline of the opposite lightness, at every usual panel size from 16 to 64.
QIcon trayIcon(std::string_view symbolName, const QColor& tint = {}, const QString& badge = {});

// The program's own icon (resources/glimmerframe.svg) in its own colours, not
// a mask: for the title bars of our windows and for notifications. A square
// of pixelSize pixels; a null image for a size of zero or less.
QImage applicationImage(int pixelSize);
QIcon applicationIcon();

} // namespace SymbolIcons
