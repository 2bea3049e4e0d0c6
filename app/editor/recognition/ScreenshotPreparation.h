#pragma once

#include <QImage>

// Making a screenshot easy for the text engine, which was made for dark print
// on light paper. Pure functions on images; any thread.
namespace ScreenshotPreparation {

// Inverts the pixels of an 8-bit grey picture that lie on a dark background,
// so that light text on dark panes becomes dark text on light. A background
// is where the grey is even over a square of 2 × radius + 1 pixels.
void invertDarkBackgrounds(QImage& grey, int radius);

// The row in [from, to) that crosses the fewest edges (steps of more than 32
// grey levels between neighbours), the one nearest `near` among equals: a row
// between lines of text, where the picture can be cut without cutting a line.
int quietestRow(const QImage& image, int from, int to, int near);

} // namespace ScreenshotPreparation
