/*
 * Draws the tray and menu symbols from SVG drawings compiled in as resources, each used as a
 * coverage mask filled with one colour. rendererFor parses each drawing once into a cache shared
 * by has, render and the icon builders. render makes the plain square image; renderForPanel stacks
 * shifted halo copies beneath it and may add a badge disc. icon and trayIcon turn these into
 * QIcons at eight fixed sizes, with colours from the application palette unless tinted.
 */
#include "app/services/StatusIcons.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <string>

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>

// The drawings are compiled into this static library; a static library's
// resources are registered by hand (outside any namespace, as the macro asks).
static void initIconResources() { Q_INIT_RESOURCE(glimmerframe_icons); }

namespace StatusIcons {

namespace {

// Only these names are looked up in the resources; any other name finds no renderer.
constexpr std::array<std::string_view, 11> names{
    "scissors",
    "rectangle.dashed",
    "lasso",
    "macwindow",
    "display",
    "record.circle",
    "timer",
    "stop.circle.fill",
    "hourglass",
    "checkmark.circle.fill",
    "exclamationmark.triangle.fill",
};

// Sizes a panel or a menu asks for; QIcon scales between them.
constexpr std::array<int, 8> iconSizes{16, 20, 22, 24, 32, 40, 48, 64};

QString resourcePath(std::string_view symbolName) {
    // A function-local static is initialised once, so the resources are registered before the
    // first path is built and never again.
    static const bool loaded = (initIconResources(), true);
    Q_UNUSED(loaded);
    return QStringLiteral(":/icons/%1.svg").arg(QString::fromUtf8(symbolName));
}

QColor textColor(QPalette::ColorRole role) { return QGuiApplication::palette().color(QPalette::Active, role); }

// The outline takes the opposite lightness: a fill of lightness below 128 gets white, any other
// gets black, both at alpha 170.
QColor haloFor(const QColor& color) {
    QColor halo = color.lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black);
    halo.setAlpha(170);
    return halo;
}

} // namespace

QStringList symbolNames() {
    QStringList list;
    for (std::string_view name : names) list << QString::fromUtf8(name);
    return list;
}

namespace {

// Each drawing is read and parsed once, on first use, and kept (main thread):
// menus, the tray and the capture toolbar draw them again and again.
QSvgRenderer* rendererFor(std::string_view symbolName) {
    // The transparent comparator lets a string_view be looked up without building a std::string.
    static std::map<std::string, std::unique_ptr<QSvgRenderer>, std::less<>> renderers;
    if (const auto found = renderers.find(symbolName); found != renderers.end()) return found->second.get();
    std::unique_ptr<QSvgRenderer> renderer;
    // The name must be listed and its file present; a drawing that fails to parse leaves the
    // pointer null.
    if (std::find(names.begin(), names.end(), symbolName) != names.end() && QFile::exists(resourcePath(symbolName))) {
        renderer = std::make_unique<QSvgRenderer>(resourcePath(symbolName));
        if (!renderer->isValid()) renderer.reset();
    }
    // A null result is stored as well, so an unknown or broken name is not searched or parsed
    // again.
    return renderers.emplace(std::string(symbolName), std::move(renderer)).first->second.get();
}

} // namespace

bool has(std::string_view symbolName) { return rendererFor(symbolName) != nullptr; }

QImage render(std::string_view symbolName, int pixelSize, const QColor& color) {
    QSvgRenderer* renderer = rendererFor(symbolName);
    // A null image here is what renderForPanel, icon and trayIcon treat as "no symbol".
    if (pixelSize <= 0 || !renderer) return {};
    QImage image(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer->render(&painter, QRectF(0, 0, pixelSize, pixelSize));
    // The drawing is a mask: keep its coverage, take the colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

QImage renderForPanel(std::string_view symbolName, int pixelSize, const QColor& color, const QColor& halo,
                      const QString& badge) {
    const QImage glyph = render(symbolName, pixelSize, color);
    if (glyph.isNull()) return {};
    const QImage outline = render(symbolName, pixelSize, halo);
    QImage image(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // One pixel of outline on a 16-pixel icon, more on larger ones.
    const int radius = std::max(1, pixelSize / 16);
    // Shifted copies of the halo image trace a rough disc of offsets. At 16 px the radius is 1,
    // and all eight neighbours pass (diagonals give 2 ≤ 2). At 64 px the radius is 4, the limit is
    // 20, so (4,2) is drawn and (4,3) is not.
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            if ((dx != 0 || dy != 0) && dx * dx + dy * dy <= radius * radius + radius)
                painter.drawImage(dx, dy, outline);
    painter.drawImage(0, 0, glyph);

    if (!badge.isEmpty()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // At 32 px the disc is 19.84 px wide and starts at 12.16, so it covers the lower right.
        const qreal diameter = pixelSize * 0.62;
        const QRectF disc(pixelSize - diameter, pixelSize - diameter, diameter, diameter);
        QColor solidHalo = halo;
        solidHalo.setAlpha(255);
        painter.setPen(QPen(solidHalo, std::max(1.0, pixelSize / 16.0)));
        painter.setBrush(color);
        painter.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
        QFont font = QGuiApplication::font();
        font.setBold(true);
        // Two characters get a smaller face. At 16 px a single digit is 7 px, and two would be 5,
        // which is raised to 6.
        font.setPixelSize(std::max(6, static_cast<int>(diameter * (badge.size() > 1 ? 0.55 : 0.72))));
        painter.setFont(font);
        painter.setPen(solidHalo);
        painter.drawText(disc, Qt::AlignCenter, badge);
    }
    return image;
}

QIcon icon(std::string_view symbolName, const QColor& tint) {
    if (!has(symbolName)) return {};
    const QColor color = tint.isValid() ? tint : textColor(QPalette::Text);
    QIcon result;
    // has() was checked first, so every size yields a pixmap.
    for (int size : iconSizes) result.addPixmap(QPixmap::fromImage(render(symbolName, size, color)));
    return result;
}

QIcon trayIcon(std::string_view symbolName, const QColor& tint, const QString& badge) {
    if (!has(symbolName)) return {};
    const QColor foreground = textColor(QPalette::WindowText);
    const QColor color = tint.isValid() ? tint : foreground;
    // The halo follows the fill colour, so a tint also decides whether the outline is light or
    // dark.
    const QColor halo = haloFor(tint.isValid() ? tint : foreground);
    QIcon result;
    for (int size : iconSizes)
        result.addPixmap(QPixmap::fromImage(renderForPanel(symbolName, size, color, halo, badge)));
    return result;
}

} // namespace StatusIcons
