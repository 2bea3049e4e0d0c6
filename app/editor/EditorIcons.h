#pragma once

#include <string_view>

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;

// The editor's icons, drawn here for this program as simple line art on a
// 24-unit grid, one per symbol name of the tools and commands ("pencil.tip",
// "highlighter", "rectangle", "circle", "arrow.up.right", "line.diagonal",
// "crop", "eraser", "rectangle.fill", "text.viewfinder", "arrow.uturn.backward",
// "arrow.uturn.forward", "doc.on.doc", "square.and.arrow.down", "eye.slash").
namespace EditorIcons {

// Draws the symbol into box (square) in colour.
void paint(QPainter& painter, const QRectF& box, std::string_view symbolName, const QColor& color);

// The symbol as an icon in the application palette's text colour (greyed when disabled).
QIcon icon(std::string_view symbolName);

} // namespace EditorIcons
