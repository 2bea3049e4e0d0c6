// The program's symbol drawings, as the tray, the capture toolbar and the
// editor use them. Runs under with-xvfb.sh (fonts and palette of a real
// QApplication).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include "app/editor/EditorTool.h"
#include "app/services/SymbolIcons.h"
#include "core/CaptureMode.h"
#include "core/RecordTarget.h"

namespace {

// What the tray, its menu and the settings window show.
QStringList traySymbols() {
    QStringList names{
        "scissors", "timer", "stop.circle.fill", "hourglass", "checkmark.circle.fill", "exclamationmark.triangle.fill"};
    for (CaptureMode mode : CaptureMode::allCases()) names << QString::fromUtf8(mode.symbolName().data());
    for (RecordTarget target : RecordTarget::allCases()) names << QString::fromUtf8(target.symbolName().data());
    names.removeDuplicates();
    return names;
}

TEST(SymbolIcons, OnlyKnownNamesHaveADrawing) {
    for (const QString& name : traySymbols()) EXPECT_TRUE(SymbolIcons::has(name.toStdString())) << name.toStdString();
    for (const char* name : {"no.such.symbol", "", "../icons/scissors", "icons/scissors", "scissors.svg"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(SymbolIcons::has(name));
        EXPECT_TRUE(SymbolIcons::render(name, 16, Qt::black).isNull());
        EXPECT_TRUE(SymbolIcons::pixmap(name, 16, Qt::black, 1).isNull());
        EXPECT_TRUE(SymbolIcons::icon(name).isNull());
        EXPECT_TRUE(SymbolIcons::trayIcon(name).isNull());
    }
    // symbolNames lists exactly the names that draw.
    const QStringList all = SymbolIcons::symbolNames();
    for (const QString& name : traySymbols()) EXPECT_TRUE(all.contains(name)) << name.toStdString();
    for (const QString& name : all) EXPECT_TRUE(SymbolIcons::has(name.toStdString())) << name.toStdString();
}

TEST(SymbolIcons, EveryTraySymbolIsDrawnCrispAndStandsOutOnLightAndDarkPanels) {
    for (const QString& name : traySymbols()) {
        for (int size : {16, 22, 32, 64}) {
            SCOPED_TRACE(name.toStdString() + " at " + std::to_string(size));
            const QImage glyph = SymbolIcons::render(name.toStdString(), size, QColor(20, 120, 200));
            ASSERT_EQ(glyph.size(), QSize(size, size));
            // Drawn at the size asked for: solid where the shape is (thin
            // curves and slants keep soft edges), in exactly the colour asked
            // for.
            int covered = 0, solid = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) {
                    const QColor pixel = glyph.pixelColor(x, y);
                    if (pixel.alpha() == 0) continue;
                    ++covered;
                    if (pixel.alpha() == 255) {
                        ++solid;
                        EXPECT_EQ(pixel.rgb(), QColor(20, 120, 200).rgb());
                    }
                }
            EXPECT_GT(covered, size * size / 12);
            EXPECT_GE(solid * 10, covered);

            // On a white and on a black panel alike, the icon changes a fair
            // share of its square by a clear step of lightness.
            for (const QColor& foreground : {QColor(Qt::black), QColor(Qt::white)}) {
                QColor halo = foreground == QColor(Qt::black) ? QColor(Qt::white) : QColor(Qt::black);
                halo.setAlpha(170);
                const QImage icon = SymbolIcons::renderForPanel(name.toStdString(), size, foreground, halo);
                for (const QColor& panel : {QColor(Qt::white), QColor(Qt::black)}) {
                    QImage onPanel(size, size, QImage::Format_RGB32);
                    onPanel.fill(panel);
                    QPainter(&onPanel).drawImage(0, 0, icon);
                    int contrasting = 0;
                    for (int y = 0; y < size; ++y)
                        for (int x = 0; x < size; ++x)
                            contrasting += std::abs(onPanel.pixelColor(x, y).lightness() - panel.lightness()) > 100;
                    EXPECT_GT(contrasting, size * size / 12)
                        << "foreground " << foreground.lightness() << " on " << panel.lightness();
                }
            }
        }
    }
    // A countdown draws its number into the icon.
    const QImage plain = SymbolIcons::renderForPanel("timer", 22, Qt::black, Qt::white);
    EXPECT_NE(SymbolIcons::renderForPanel("timer", 22, Qt::black, Qt::white, "3"), plain);
    EXPECT_NE(SymbolIcons::renderForPanel("timer", 22, Qt::black, Qt::white, "3"),
              SymbolIcons::renderForPanel("timer", 22, Qt::black, Qt::white, "2"));
}

// The icon the tray really gets, in a light and in a dark desktop palette: it
// stands out on a panel of any lightness, our palette's or the opposite one
// (a panel need not follow the application's palette).
TEST(SymbolIcons, TheTrayIconStandsOutOnPanelsOfAnyLightnessInEitherPalette) {
    const QPalette saved = QApplication::palette();
    for (const QColor& text : {QColor(Qt::black), QColor(Qt::white)}) {
        QPalette palette = saved;
        palette.setColor(QPalette::Active, QPalette::WindowText, text);
        QApplication::setPalette(palette);
        for (const QString& name : traySymbols()) {
            const QIcon icon = SymbolIcons::trayIcon(name.toStdString());
            for (int size : {16, 22}) {
                const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
                for (int lightness : {0, 60, 128, 190, 255}) {
                    SCOPED_TRACE(name.toStdString() + " at " + std::to_string(size) + " on " +
                                 std::to_string(lightness) + ", text " + std::to_string(text.lightness()));
                    QImage onPanel(size, size, QImage::Format_RGB32);
                    onPanel.fill(QColor(lightness, lightness, lightness));
                    QPainter(&onPanel).drawImage(0, 0, image);
                    int contrasting = 0;
                    for (int y = 0; y < size; ++y)
                        for (int x = 0; x < size; ++x)
                            contrasting += std::abs(onPanel.pixelColor(x, y).lightness() - lightness) > 100;
                    EXPECT_GT(contrasting, size * size / 12);
                }
            }
        }
    }
    QApplication::setPalette(saved);
}

// Every drawing, the editor's line art included: a visible shape inside its
// square, in the colour asked for, at any size.
TEST(SymbolIcons, EverySymbolIsAShapeInTheColourAskedFor) {
    const QColor color(200, 40, 90);
    for (const QString& name : SymbolIcons::symbolNames()) {
        for (int size : {16, 24, 48}) {
            SCOPED_TRACE(name.toStdString() + " at " + std::to_string(size));
            const QImage glyph = SymbolIcons::render(name.toStdString(), size, color);
            ASSERT_EQ(glyph.size(), QSize(size, size));
            int covered = 0, solid = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) {
                    const QColor pixel = glyph.pixelColor(x, y);
                    covered += pixel.alpha() > 0;
                    if (pixel.alpha() == 255) {
                        ++solid;
                        EXPECT_EQ(pixel.rgb(), color.rgb());
                    }
                }
            EXPECT_GT(covered, size) << "a line across the square at the least";
            EXPECT_LT(covered, size * size * 9 / 10) << "not a filled square";
            if (size >= 24) {
                EXPECT_GT(solid, 0) << "strokes at least a pixel wide are solid somewhere";
            }
        }
    }
}

// Symbols that sit side by side on one toolbar (the editor's tools, the
// capture modes) must not be taken for one another: any two share well under
// half of their inked pixels.
TEST(SymbolIcons, SymbolsOnOneToolbarAreToldApart) {
    const auto inked = [](const QString& name) {
        const QImage image = SymbolIcons::render(name.toStdString(), 48, Qt::black);
        std::vector<bool> mask;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 48; ++x) mask.push_back(image.pixelColor(x, y).alpha() > 127);
        return mask;
    };
    QStringList editorTools, captureModes;
    for (EditorTool tool : EditorTool::allCases()) editorTools << QString::fromUtf8(tool.symbolName().data());
    for (CaptureMode mode : CaptureMode::allCases()) captureModes << QString::fromUtf8(mode.symbolName().data());
    for (const QStringList& toolbar : {editorTools, captureModes}) {
        for (qsizetype i = 0; i < toolbar.size(); ++i)
            for (qsizetype j = i + 1; j < toolbar.size(); ++j) {
                const std::vector<bool> a = inked(toolbar[i]), b = inked(toolbar[j]);
                int both = 0, either = 0;
                for (std::size_t k = 0; k < a.size(); ++k) {
                    both += a[k] && b[k];
                    either += a[k] || b[k];
                }
                EXPECT_LT(both * 2, either) << toolbar[i].toStdString() << " and " << toolbar[j].toStdString();
            }
    }
}

// The program's own icon, for windows and notifications: in its colours (not
// a one-colour mask), whole and opaque inside its tile, at every size asked.
TEST(SymbolIcons, TheApplicationIconIsInColourAtEverySize) {
    for (int size : {16, 32, 128}) {
        SCOPED_TRACE(size);
        const QImage image = SymbolIcons::applicationImage(size);
        ASSERT_EQ(image.size(), QSize(size, size));
        int colourful = 0;
        QList<int> hues;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() < 255 || pixel.hsvSaturation() < 100) continue;
                ++colourful;
                if (!hues.contains(pixel.hsvHue() / 30)) hues << pixel.hsvHue() / 30;
            }
        EXPECT_GT(colourful, size * size / 3);
        EXPECT_GE(hues.size(), 3) << "more than one colour";
        EXPECT_EQ(image.pixelColor(size / 2, size / 2).alpha(), 255);
    }
    EXPECT_TRUE(SymbolIcons::applicationImage(0).isNull());
    const QIcon icon = SymbolIcons::applicationIcon();
    EXPECT_TRUE(icon.availableSizes().contains(QSize(48, 48)));
    EXPECT_EQ(icon.pixmap(QSize(64, 64), 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
              SymbolIcons::applicationImage(64));
}

// Sharp on a scaled screen: a pixmap at a pixel ratio, and a drawing into a
// scaled painter, have the pixels of the symbol rendered at that many pixels.
TEST(SymbolIcons, ScaledPixmapsAndPaintingMatchTheRenderingAtDevicePixels) {
    for (const char* name : {"pencil.tip", "xmark", "scissors"}) {
        SCOPED_TRACE(name);
        const QImage doubled = SymbolIcons::render(name, 36, Qt::black);
        const QPixmap pixmap = SymbolIcons::pixmap(name, 18, Qt::black, 2);
        EXPECT_EQ(pixmap.size(), QSize(36, 36));
        EXPECT_EQ(pixmap.devicePixelRatio(), 2);
        EXPECT_EQ(pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), doubled);

        QImage canvas(40, 40, QImage::Format_ARGB32_Premultiplied);
        canvas.setDevicePixelRatio(2);
        canvas.fill(Qt::transparent);
        {
            QPainter painter(&canvas);
            SymbolIcons::paint(painter, QRectF(1, 1, 18, 18), name, Qt::black);
        }
        EXPECT_EQ(canvas.copy(2, 2, 36, 36), doubled);
    }
}

TEST(SymbolIcons, AnIconTakesItsTintOrThePaletteAndGreysWhenDisabled) {
    const QPalette saved = QApplication::palette();
    QPalette palette = saved;
    palette.setColor(QPalette::Active, QPalette::WindowText, QColor(10, 200, 30));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(150, 150, 150));
    QApplication::setPalette(palette);

    // The colour of the most opaque pixel.
    const auto colorOf = [](const QIcon& icon, QIcon::Mode mode) {
        const QImage image = icon.pixmap(QSize(32, 32), 1.0, mode).toImage();
        QColor best(Qt::transparent);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y).alpha() > best.alpha()) best = image.pixelColor(x, y);
        return best.rgb();
    };
    const QIcon plain = SymbolIcons::icon("eraser");
    EXPECT_EQ(colorOf(plain, QIcon::Normal), QColor(10, 200, 30).rgb());
    EXPECT_EQ(colorOf(plain, QIcon::Disabled), QColor(150, 150, 150).rgb());
    EXPECT_EQ(colorOf(SymbolIcons::icon("checkmark.circle.fill", QColor(250, 120, 0)), QIcon::Normal),
              QColor(250, 120, 0).rgb());
    // The tray's icon comes at every usual panel size.
    EXPECT_EQ(SymbolIcons::trayIcon("scissors").availableSizes().size(), 8);

    QApplication::setPalette(saved);
}

} // namespace
