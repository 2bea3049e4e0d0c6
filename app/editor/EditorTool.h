#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "app/editor/ShapeKind.h"

// The editor's tools, in toolbar order (the order also decides which tool a
// shortcut key picks). The raw values are identities in lists: never rename them.
class EditorTool {
public:
    enum Value : std::uint8_t {
        pen,
        highlighter,
        rectangle,
        ellipse,
        arrow,
        line,
        crop,
        eraser,
        redact,
        text
    };

    constexpr EditorTool(Value value) noexcept : value_(value) {}
    constexpr operator Value() const noexcept { return value_; }

    static std::optional<EditorTool> fromRawValue(std::string_view raw) noexcept;
    static std::span<const EditorTool> allCases() noexcept;

    // The first tool, in table order, whose shortcut key is key (lower case).
    static std::optional<EditorTool> forKey(char32_t key) noexcept;

    std::string_view rawValue() const noexcept;
    std::string_view id() const noexcept { return rawValue(); }
    // The toolbar's help text, with the shortcut key: "Pen (P)".
    std::string_view title() const noexcept;
    // The name of the tool's icon (SymbolIcons draws it).
    std::string_view symbolName() const noexcept;
    // The single key, without modifiers, that selects the tool.
    char key() const noexcept;

    // The shape the tool draws: rectangle, ellipse, arrow and line only.
    std::optional<ShapeKind> shapeKind() const noexcept;

private:
    Value value_;
};

template <>
struct std::hash<EditorTool> {
    std::size_t operator()(EditorTool tool) const noexcept { return static_cast<std::size_t>(tool); }
};
