#pragma once

#include <string_view>

#include <QColor>
#include <QPixmap>
#include <QStringList>

// The symbols of the capture toolbar, drawn for this program: the tray's drawings where it has
// the same symbol ("rectangle.dashed", "lasso", "macwindow", "display", "record.circle"), and
// our own for the toolbar's other ones ("xmark", "camera.viewfinder", "record.circle.fill"),
// on the same 16-unit grid. Main thread only.
namespace ToolbarIcons {

// Every symbol name the toolbar shows.
QStringList symbolNames();

// The symbol filled with colour, `size` logical pixels square at devicePixelRatio; a null
// pixmap for a name without a drawing.
QPixmap pixmap(std::string_view symbolName, int size, const QColor& color, qreal devicePixelRatio);

} // namespace ToolbarIcons
