/*
 * Describes each editor tool by a row of table data (raw value, toolbar title, icon name and
 * shortcut key), looked up by the enum's numeric value. Lookups by raw value or key scan the tools
 * in table order and return the first match, or nothing.
 */
#include "app/editor/EditorTool.h"

#include <array>

namespace {

struct Row {
    std::string_view rawValue, title, symbolName;
    char key;
};

// Indexed by EditorTool::Value, so row i must describe enumerator i: rows[3] is ellipse.
constexpr std::array<Row, 10> rows{{
    {"pen", "Pen (P)", "pencil.tip", 'p'},
    {"highlighter", "Highlighter (H)", "highlighter", 'h'},
    {"rectangle", "Rectangle (R)", "rectangle", 'r'},
    {"ellipse", "Ellipse (O)", "circle", 'o'},
    {"arrow", "Arrow (A)", "arrow.up.right", 'a'},
    {"line", "Line (L)", "line.diagonal", 'l'},
    {"crop", "Crop (C)", "crop", 'c'},
    {"eraser", "Eraser (E)", "eraser", 'e'},
    {"redact", "Redact area (X)", "rectangle.fill", 'x'},
    {"text", "Select text (T)", "text.viewfinder", 't'},
}};

// Same order as rows; allCases hands it out as toolbar order.
constexpr std::array<EditorTool, 10> cases{
    EditorTool::pen,  EditorTool::highlighter, EditorTool::rectangle, EditorTool::ellipse, EditorTool::arrow,
    EditorTool::line, EditorTool::crop,        EditorTool::eraser,    EditorTool::redact,  EditorTool::text};

const Row& row(EditorTool tool) { return rows[static_cast<std::size_t>(tool)]; }

} // namespace

std::optional<EditorTool> EditorTool::fromRawValue(std::string_view raw) noexcept {
    for (EditorTool tool : cases)
        if (row(tool).rawValue == raw) return tool;
    return std::nullopt;
}

std::span<const EditorTool> EditorTool::allCases() noexcept { return cases; }

// The stored key is widened to char32_t and compared exactly, so only the lower-case letter
// matches: 'P' finds no tool.
std::optional<EditorTool> EditorTool::forKey(char32_t key) noexcept {
    for (EditorTool tool : cases)
        if (static_cast<char32_t>(row(tool).key) == key) return tool;
    return std::nullopt;
}

std::string_view EditorTool::rawValue() const noexcept { return row(*this).rawValue; }
std::string_view EditorTool::title() const noexcept { return row(*this).title; }
std::string_view EditorTool::symbolName() const noexcept { return row(*this).symbolName; }
char EditorTool::key() const noexcept { return row(*this).key; }

// Pen, highlighter, crop, eraser, redact and text draw no shape and give nothing.
std::optional<ShapeKind> EditorTool::shapeKind() const noexcept {
    switch (value_) {
    case rectangle:
        return ShapeKind::rectangle;
    case ellipse:
        return ShapeKind::ellipse;
    case arrow:
        return ShapeKind::arrow;
    case line:
        return ShapeKind::line;
    default:
        return std::nullopt;
    }
}
