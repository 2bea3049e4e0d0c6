#include "app/services/SymbolIcons.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>

// The drawings are compiled into this static library; a static library's
// resources are registered by hand (outside any namespace, as the macro asks).
static void initIconResources() { Q_INIT_RESOURCE(glimmerframe_icons); }

namespace SymbolIcons {

namespace {

const QString& iconFolder() {
    static const QString folder = (initIconResources(), QStringLiteral(":/icons"));
    return folder;
}

// Sizes a panel asks the tray for; QIcon scales between them.
constexpr std::array<int, 8> traySizes{16, 20, 22, 24, 32, 40, 48, 64};

QColor haloFor(const QColor& color) {
    QColor halo = color.lightness() < 128 ? QColor(Qt::white) : QColor(Qt::black);
    halo.setAlpha(170);
    return halo;
}

// Each drawing is read and parsed once, on first use, and kept: menus, the
// tray, the toolbars and the editor draw them again and again. The file name
// is the symbol name, so a name with a path separator in it finds nothing.
QSvgRenderer* rendererFor(std::string_view symbolName) {
    static std::map<std::string, std::unique_ptr<QSvgRenderer>, std::less<>> renderers;
    if (const auto found = renderers.find(symbolName); found != renderers.end()) return found->second.get();
    std::unique_ptr<QSvgRenderer> renderer;
    const QString name = QString::fromUtf8(symbolName);
    if (!name.isEmpty() && !name.contains(QLatin1Char('/'))) {
        const QString path = iconFolder() + QLatin1Char('/') + name + QStringLiteral(".svg");
        if (QFile::exists(path)) {
            renderer = std::make_unique<QSvgRenderer>(path);
            if (!renderer->isValid()) renderer.reset();
        }
    }
    return renderers.emplace(std::string(symbolName), std::move(renderer)).first->second.get();
}

// The drawing stretched over size pixels, as a mask filled with colour.
QImage renderMask(QSvgRenderer& renderer, QSize size, const QColor& color) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), size));
    // Keep the drawing's coverage, take the colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

// Draws the symbol on demand at whatever size and mode is asked, in the
// palette of the moment (so a change of theme shows at the next repaint).
class SymbolEngine final : public QIconEngine {
public:
    SymbolEngine(std::string name, QColor tint) : name_(std::move(name)), tint_(tint) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const double side = std::min(rect.width(), rect.height());
        SymbolIcons::paint(
            *painter, QRectF(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2, side, side),
            name_, colorFor(mode));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    QIconEngine* clone() const override { return new SymbolEngine(name_, tint_); }
    QString key() const override { return QStringLiteral("GlimmerframeSymbol"); }
    QString iconName() override { return QString::fromStdString(name_); }

private:
    QColor colorFor(QIcon::Mode mode) const {
        const QPalette palette = QGuiApplication::palette();
        if (mode == QIcon::Disabled) return palette.color(QPalette::Disabled, QPalette::WindowText);
        return tint_.isValid() ? tint_ : palette.color(QPalette::Active, QPalette::WindowText);
    }

    std::string name_;
    QColor tint_;
};

} // namespace

QStringList symbolNames() {
    QStringList names;
    for (const QString& file : QDir(iconFolder()).entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name))
        names << file.chopped(4);
    return names;
}

bool has(std::string_view symbolName) { return rendererFor(symbolName) != nullptr; }

QImage render(std::string_view symbolName, int pixelSize, const QColor& color) {
    QSvgRenderer* renderer = rendererFor(symbolName);
    if (pixelSize <= 0 || !renderer) return {};
    return renderMask(*renderer, QSize(pixelSize, pixelSize), color);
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
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx)
            if ((dx != 0 || dy != 0) && dx * dx + dy * dy <= radius * radius + radius)
                painter.drawImage(dx, dy, outline);
    painter.drawImage(0, 0, glyph);

    if (!badge.isEmpty()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const qreal diameter = pixelSize * 0.62;
        const QRectF disc(pixelSize - diameter, pixelSize - diameter, diameter, diameter);
        QColor solidHalo = halo;
        solidHalo.setAlpha(255);
        painter.setPen(QPen(solidHalo, std::max(1.0, pixelSize / 16.0)));
        painter.setBrush(color);
        painter.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
        QFont font = QGuiApplication::font();
        font.setBold(true);
        font.setPixelSize(std::max(6, static_cast<int>(diameter * (badge.size() > 1 ? 0.55 : 0.72))));
        painter.setFont(font);
        painter.setPen(solidHalo);
        painter.drawText(disc, Qt::AlignCenter, badge);
    }
    return image;
}

QPixmap pixmap(std::string_view symbolName, int size, const QColor& color, qreal devicePixelRatio) {
    if (size <= 0) return {};
    const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    const QImage image = render(symbolName, static_cast<int>(std::ceil(size * ratio)), color);
    if (image.isNull()) return {};
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(ratio);
    return result;
}

void paint(QPainter& painter, const QRectF& box, std::string_view symbolName, const QColor& color) {
    QSvgRenderer* renderer = rendererFor(symbolName);
    if (!renderer || box.isEmpty()) return;
    // As many image pixels as the box covers on the device (the device
    // transform includes the device's pixel ratio), so the mask is drawn one
    // to one and stays sharp.
    const qreal scale = std::sqrt(std::abs(painter.deviceTransform().determinant()));
    const qreal ratio = scale > 0 ? scale : 1;
    const QSize pixels(std::max(1, static_cast<int>(std::ceil(box.width() * ratio))),
                       std::max(1, static_cast<int>(std::ceil(box.height() * ratio))));
    const QImage mask = renderMask(*renderer, pixels, color);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(box, mask);
    painter.restore();
}

QIcon icon(std::string_view symbolName, const QColor& tint) {
    if (!has(symbolName)) return {};
    return QIcon(new SymbolEngine(std::string(symbolName), tint));
}

QIcon trayIcon(std::string_view symbolName, const QColor& tint, const QString& badge) {
    if (!has(symbolName)) return {};
    const QColor foreground = QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
    const QColor color = tint.isValid() ? tint : foreground;
    const QColor halo = haloFor(color);
    QIcon result;
    for (int size : traySizes)
        result.addPixmap(QPixmap::fromImage(renderForPanel(symbolName, size, color, halo, badge)));
    return result;
}

QImage applicationImage(int pixelSize) {
    static QSvgRenderer renderer((initIconResources(), QStringLiteral(":/glimmerframe.svg")));
    if (pixelSize <= 0 || !renderer.isValid()) return {};
    QImage image(pixelSize, pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, pixelSize, pixelSize));
    return image;
}

namespace {

// The application icon, drawn once per size when a window or a panel first
// asks for it: nothing is drawn at start-up, when the icon is only set. Every
// window of ours carries the icon at each size listed (capture overlays too,
// as they are made on the shortcut's path), so the list is kept short.
class ApplicationEngine final : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const int side = std::min(rect.width(), rect.height());
        painter->drawPixmap(QPoint(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2),
                            pixmap(QSize(side, side), mode, state));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        if (side <= 0) return {};
        QPixmap& drawn = drawn_[side];
        if (drawn.isNull()) drawn = QPixmap::fromImage(applicationImage(side));
        return drawn;
    }
    QIconEngine* clone() const override { return new ApplicationEngine(*this); }
    QString key() const override { return QStringLiteral("GlimmerframeApplication"); }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int size : windowIconSizes) sizes << QSize(size, size);
        return sizes;
    }

private:
    static constexpr std::array<int, 4> windowIconSizes{16, 32, 48, 64};
    QHash<int, QPixmap> drawn_;
};

} // namespace

QIcon applicationIcon() { return QIcon(new ApplicationEngine); }

} // namespace SymbolIcons
