/*
 * Draws a fake application window into a QImage and records the truth for each line drawn, so that
 * recognised text can be scored against it. renderScreenshot picks a palette and creates one
 * Painter bound to the image and to shot.lines. Through it, it fills the panels and draws text in
 * 1x coordinates that the Painter scales; each text call appends one line, in drawing order.
 * Layout runs title bar, side bar, heading and sentence columns, code panel, status bar. The text
 * comes from fixed static lists.
 */
#pragma once

// Screenshots drawn with Qt for the text recogniser's tests and benchmark: a
// window with a title bar, a side bar, a text pane (two columns when wide
// enough), a code panel and a status bar, in UI font sizes (11 to 16 pixels at
// 1x), light, dark or mixed (dark bars and code panel beside a light pane), at
// 1x or 2x. Every line drawn is returned with its text and its rectangle.
// Needs a QGuiApplication (fonts).

#include <algorithm>
#include <vector>

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>
#include <QStringList>

enum class ScreenshotTheme {
    light,
    dark,
    mixed
};

// rect is the ink box measured by QFontMetrics, in scaled pixels, so at 2x it is about twice the
// 1x size.
struct RenderedLine {
    QString text;
    QRect rect; // image pixels, origin top-left
};

struct RenderedScreenshot {
    QImage image;
    std::vector<RenderedLine> lines;
};

namespace rendered_screenshot_detail {

// One background and text colour per region. secondary is used for every fifth sentence in the
// pane.
struct Palette {
    QColor window, text, bar, barText, side, sideText, code, codeText, secondary;
};

inline Palette paletteFor(ScreenshotTheme theme) {
    const Palette light{"#ffffff", "#1f1f1f", "#e8e8e8", "#333333", "#f3f3f3",
                        "#3c3c3c", "#f6f8fa", "#24292f", "#5f6368"};
    const Palette dark{"#1e1e1e", "#e4e4e4", "#323233", "#cccccc", "#252526",
                       "#c8c8c8", "#0d1117", "#c9d1d9", "#9aa0a6"};
    if (theme == ScreenshotTheme::light) return light;
    if (theme == ScreenshotTheme::dark) return dark;
    // Mixed keeps light's window, text and secondary colours for the pane.
    Palette mixed = light;
    mixed.bar = dark.bar;
    mixed.barText = dark.barText;
    mixed.side = dark.side;
    mixed.sideText = dark.sideText;
    mixed.code = dark.code;
    mixed.codeText = dark.codeText;
    return mixed;
}

// Indexed modulo its size, so long panes repeat the sentences.
inline const QStringList& sentences() {
    static const QStringList list{
        QStringLiteral("The quarterly report is due on Friday, March 14."),
        QStringLiteral("Please review the attached draft before the meeting."),
        QStringLiteral("Email: jane.doe@example.com"),
        QStringLiteral("Call me: +1 (555) 123-4567"),
        QStringLiteral("Shipping address: 221 Baker Street, London"),
        QStringLiteral("Order #48213 was delivered yesterday at 4:05 PM."),
        QStringLiteral("Battery 87% - charging, 1 hr 20 min remaining"),
        QStringLiteral("Download complete: setup-2.4.1.tar.gz (38.2 MB)"),
        QStringLiteral("Remember to back up your files every week."),
        QStringLiteral("Meeting moved to Room 3B, second floor."),
        QStringLiteral("Invoice total: $1,249.99 including tax"),
        QStringLiteral("New comment from Alex: looks good to me!"),
        QStringLiteral("Settings > Privacy > Location Services"),
        QStringLiteral("Temperature today: 18 C, light rain expected"),
        QStringLiteral("Your password will expire in 5 days."),
        QStringLiteral("Version 3.2 adds dark mode and faster search."),
    };
    return list;
}

// Drawn top down only while room remains above the status bar.
inline const QStringList& sideItems() {
    static const QStringList list{QStringLiteral("Inbox"),         QStringLiteral("Drafts"),
                                  QStringLiteral("Sent Items"),    QStringLiteral("Archive 2024"),
                                  QStringLiteral("Project Notes"), QStringLiteral("Travel Plans"),
                                  QStringLiteral("Receipts"),      QStringLiteral("Team Updates")};
    return list;
}

// The line starting "return" is indented when drawn.
inline const QStringList& codeLines() {
    static const QStringList list{QStringLiteral("int main(int argc, char** argv) {"),
                                  QStringLiteral("return run(argc, argv);"), QStringLiteral("}")};
    return list;
}

// Draws `text` with its top-left corner at (x, y) in 1x units and records it.
class Painter {
public:
    Painter(QImage& image, int scale, std::vector<RenderedLine>& lines)
        : painter_(&image), scale_(scale), lines_(lines) {
        painter_.setRenderHint(QPainter::TextAntialiasing);
    }

    void fill(int x, int y, int width, int height, const QColor& colour) {
        // Every coordinate is multiplied by the scale, so callers work in 1x units.
        painter_.fillRect(QRect(x * scale_, y * scale_, width * scale_, height * scale_), colour);
    }

    // Returns the height of the line in 1x units.
    int text(const QString& text, int x, int y, int pixelSize, const QColor& colour, const QString& family,
             bool bold = false) {
        QFont font(family);
        // 13 at scale 2 gives 26-pixel text.
        font.setPixelSize(pixelSize * scale_);
        font.setBold(bold);
        painter_.setFont(font);
        painter_.setPen(colour);
        const QFontMetrics metrics(font);
        // drawText takes a baseline, so adding the ascent puts the top of the line at y.
        const QPoint origin(x * scale_, y * scale_ + metrics.ascent());
        painter_.drawText(origin, text);
        // boundingRect is relative to a baseline at 0, so translating by origin gives the ink's
        // place in the image.
        const QRect ink = metrics.boundingRect(text).translated(origin);
        lines_.push_back({text, ink});
        // Rounds the scaled height up into 1x units: a height of 31 at scale 2 gives (31 + 1) / 2
        // = 16.
        return (metrics.height() + scale_ - 1) / scale_;
    }

private:
    QPainter painter_;
    int scale_;
    // Refers to the caller's vector, which must outlive the Painter.
    std::vector<RenderedLine>& lines_;
};

} // namespace rendered_screenshot_detail

// width and height in 1x units; the image is scale times as large.
inline RenderedScreenshot renderScreenshot(int width, int height, int scale, ScreenshotTheme theme) {
    using namespace rendered_screenshot_detail;
    const Palette palette = paletteFor(theme);
    RenderedScreenshot shot;
    shot.image = QImage(width * scale, height * scale, QImage::Format_RGB32);
    shot.image.fill(palette.window);
    Painter paint(shot.image, scale, shot.lines);
    const QString sans = QStringLiteral("DejaVu Sans");
    const QString mono = QStringLiteral("DejaVu Sans Mono");

    const int barHeight = 30;
    const int statusHeight = 24;
    // A quarter of the width, capped at 220: 800 gives 200.
    const int sideWidth = std::min(220, width / 4);
    paint.fill(0, 0, width, barHeight, palette.bar);
    paint.text(QStringLiteral("Project Notes - Weekly Summary"), 16, 8, 13, palette.barText, sans, true);

    paint.fill(0, barHeight, sideWidth, height - barHeight - statusHeight, palette.side);
    int y = barHeight + 14;
    for (const QString& item : sideItems()) {
        // Stops once the next item would come within 40 units of the status bar.
        if (y + 40 > height - statusHeight) break;
        paint.text(item, 16, y, 13, palette.sideText, sans);
        y += 30;
    }

    // The text pane: a heading, then columns of sentences in sizes 11 to 14.
    const int paneLeft = sideWidth + 24;
    // Width 1400 gives paneLeft 244 and 1156 units to the right edge, so two columns.
    const int columns = width - paneLeft >= 1000 ? 2 : 1;
    const int columnWidth = (width - paneLeft - 24) / columns;
    // Room for three 20-unit code lines plus 20 of padding.
    const int codeHeight = 3 * 20 + 20;
    // Sentences stop 12 units above the code panel, which starts at codeTop.
    const int paneBottom = height - statusHeight - codeHeight - 24;
    paint.text(QStringLiteral("Weekly Summary"), paneLeft, barHeight + 14, 16, palette.text, sans, true);
    // index carries over between columns, so the second column continues the sentence and size
    // sequence.
    int index = 0;
    for (int column = 0; column < columns; ++column) {
        const int left = paneLeft + column * columnWidth;
        y = barHeight + 50;
        for (;;) {
            const int size = 11 + index % 4;
            // A sentence is drawn only if twice its size still fits above paneBottom.
            if (y + size * 2 > paneBottom) break;
            const QString& sentence = sentences()[index % sentences().size()];
            const QColor colour = index % 5 == 4 ? palette.secondary : palette.text;
            // Advances by the drawn line height plus a 9-unit gap.
            y += paint.text(sentence, left, y, size, colour, sans) + 9;
            ++index;
        }
    }

    // A code panel under the text.
    const int codeTop = height - statusHeight - codeHeight - 12;
    paint.fill(paneLeft, codeTop, std::min(520, width - paneLeft - 24), codeHeight, palette.code);
    y = codeTop + 10;
    for (const QString& line : codeLines()) {
        // Indents the "return" line by 28 units, four 7-unit steps.
        const int indent = line.startsWith(QLatin1String("return")) ? 4 * 7 : 0;
        y += paint.text(line, paneLeft + 12 + indent, y, 12, palette.codeText, mono) + 5;
    }

    paint.fill(0, height - statusHeight, width, statusHeight, palette.bar);
    paint.text(QStringLiteral("Ready"), 12, height - statusHeight + 5, 12, palette.barText, sans);
    // Starts 180 units from the right edge, so it sits at the right of the status bar.
    paint.text(QStringLiteral("42 items, 3 selected"), width - 180, height - statusHeight + 5, 12, palette.barText,
               sans);
    return shot;
}
