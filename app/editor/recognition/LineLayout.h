#pragma once

#include <vector>

#include <QSize>

#include "app/editor/recognition/TextObservation.h"

// Turning the engine's lines of a screenshot into the lines a reader sees, in
// the order a reader reads them. Pure functions; any thread.
namespace LineLayout {

// Joins the pieces of one line that the engine split at a wide space (same
// height, side by side, at most two line heights apart) into one
// line, the texts joined with a space; then orders the lines: lines that
// follow each other in a column form a block, and blocks are read by cutting
// the page at its widest empty bands, across first (top to bottom), then
// along (left to right), recursively.
std::vector<TextObservation> arrange(std::vector<TextObservation> lines, QSize imageSize);

} // namespace LineLayout
