/*
 * Tests two image preparation steps on painted images. invertDarkBackgrounds must flip dark
 * regions, and the light strokes on them, while light regions and the dark marks on them stay as
 * they are. quietestRow must pick a row between lines of text, within a range, that is nearest a
 * wanted row. Each test paints a known layout, then checks pixels or rows against a table of
 * expected values, labelled by case.
 */
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "app/editor/recognition/ScreenshotPreparation.h"

namespace {

QImage greyImage(int width, int height, int grey) {
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(QColor(grey, grey, grey));
    return image;
}

// This reads one byte per pixel, so it gives the grey level only for Format_Grayscale8 images like
// those from greyImage.
int greyAt(const QImage& image, int x, int y) { return image.constScanLine(y)[x]; }

} // namespace

TEST(ScreenshotPreparation, DarkPanesTurnLightAndTheirTextDarkWhileLightPanesStay) {
    // Left: a dark pane with light strokes; right: a light pane with dark
    // strokes and a bold 5 × 5 blot; at the bottom, a light strip 8 pixels
    // high between two dark bars.
    QImage grey = greyImage(200, 140, 255);
    {
        QPainter painter(&grey);
        painter.fillRect(0, 0, 100, 100, QColor(0x20, 0x20, 0x20));
        painter.fillRect(20, 20, 40, 1, QColor(0xe0, 0xe0, 0xe0));
        painter.fillRect(20, 22, 1, 10, QColor(0xe0, 0xe0, 0xe0));
        painter.fillRect(120, 20, 40, 1, QColor(0x20, 0x20, 0x20));
        painter.fillRect(150, 50, 5, 5, Qt::black);
        painter.fillRect(0, 110, 200, 10, QColor(0x30, 0x30, 0x30));
        painter.fillRect(0, 128, 200, 12, QColor(0x30, 0x30, 0x30));
    }
    // The pixels change in place. A dark region becomes 255 minus its value, so the 0x20 pane
    // turns to 0xdf and its 0xe0 strokes turn to 0x1f.
    ScreenshotPreparation::invertDarkBackgrounds(grey, 3);
    struct Probe {
        const char* what;
        int x, y, grey;
    };
    // The probes at x 99 and 100 show that the inversion stops exactly at the pane's edge. The
    // black blot stays 0, so a bold dark mark on a light pane is not taken for a dark background.
    const Probe probes[] = {
        {"dark pane", 50, 60, 255 - 0x20},
        {"light stroke on it", 40, 20, 255 - 0xe0},
        {"light stroke's end", 20, 31, 255 - 0xe0},
        {"pane's edge, dark side", 99, 50, 255 - 0x20},
        {"pane's edge, light side", 100, 50, 255},
        {"light pane", 150, 80, 255},
        {"dark stroke on it", 140, 20, 0x20},
        {"blot's middle", 152, 52, 0},
        {"light strip", 100, 124, 255},
        {"dark bar", 100, 115, 255 - 0x30},
    };
    for (const Probe& probe : probes) EXPECT_EQ(greyAt(grey, probe.x, probe.y), probe.grey) << probe.what;
}

TEST(ScreenshotPreparation, CutsBetweenLinesOfTextNearestTheWantedRow) {
    QImage image(120, 100, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        // A dark side bar crosses every row; "text" lies on rows 0–29 and 50–99
        // but for rows 40–44 on the right.
        painter.fillRect(0, 0, 20, 100, QColor(0x20, 0x20, 0x20));
        for (int y = 0; y < 100; ++y)
            if (y < 30 || y >= 50)
                for (int x = 30; x < 110; x += 4) painter.fillRect(x, y, 2, 1, Qt::black);
        painter.fillRect(60, 40, 40, 5, Qt::black);
    }
    struct Case {
        int from, to, near, row;
    };
    // Rows 30–39 and 45–49 are the only quiet rows, and the side bar on every row does not count
    // as text. A wanted row of 43 gives 45 (two away) over 39 (four away), and 41 gives 39. In
    // 50..100 every row has text, and the wanted row 75 comes back.
    const Case cases[] = {{0, 100, 50, 49}, {0, 100, 0, 30}, {0, 100, 43, 45}, {0, 100, 41, 39}, {50, 100, 75, 75}};
    for (const Case& c : cases)
        EXPECT_EQ(ScreenshotPreparation::quietestRow(image, c.from, c.to, c.near), c.row)
            << c.from << ".." << c.to << " near " << c.near;
}
