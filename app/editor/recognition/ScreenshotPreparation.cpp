#include "app/editor/recognition/ScreenshotPreparation.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// The range (largest minus smallest grey) of the square of 2 × radius + 1
// pixels around every pixel.
std::vector<std::uint8_t> localRange(const QImage& grey, int radius) {
    const int width = grey.width();
    const int height = grey.height();
    const auto index = [width](int x, int y) { return std::size_t(y) * std::size_t(width) + std::size_t(x); };
    std::vector<std::uint8_t> rowMax(std::size_t(width) * std::size_t(height));
    std::vector<std::uint8_t> rowMin(rowMax.size());
    for (int y = 0; y < height; ++y) {
        const uchar* line = grey.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            uchar high = 0, low = 255;
            for (int i = std::max(0, x - radius); i <= std::min(width - 1, x + radius); ++i) {
                high = std::max(high, line[i]);
                low = std::min(low, line[i]);
            }
            rowMax[index(x, y)] = high;
            rowMin[index(x, y)] = low;
        }
    }
    std::vector<std::uint8_t> range(rowMax.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t high = 0, low = 255;
            for (int j = std::max(0, y - radius); j <= std::min(height - 1, y + radius); ++j) {
                high = std::max(high, rowMax[index(x, j)]);
                low = std::min(low, rowMin[index(x, j)]);
            }
            range[index(x, y)] = std::uint8_t(high - low);
        }
    }
    return range;
}

// Light text on dark panes becomes dark text on light. The background is
// where the grey is even over a square wider than a text stroke; it is dark
// or light by its own grey. Every other pixel (text, edges, pictures) belongs
// to the nearest background pixel, and pixels on a dark background are
// inverted. Text beside a pane's edge keeps its own background, and a thin
// light strip between dark bars stays light.
} // namespace

void ScreenshotPreparation::invertDarkBackgrounds(QImage& grey, int radius) {
    const int width = grey.width();
    const int height = grey.height();
    const auto index = [width](int x, int y) { return std::size_t(y) * std::size_t(width) + std::size_t(x); };
    const std::vector<std::uint8_t> range = localRange(grey, radius);
    constexpr std::uint16_t unknown = 0xffff;
    // Distance (8-connected steps) to the nearest background pixel, and whether that one is dark.
    std::vector<std::uint16_t> distance(range.size(), unknown);
    std::vector<std::uint8_t> dark(range.size(), 0);
    for (int y = 0; y < height; ++y) {
        const uchar* line = grey.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            if (range[index(x, y)] > 24) continue;
            distance[index(x, y)] = 0;
            dark[index(x, y)] = line[x] < 128;
        }
    }
    const auto relax = [&](int x, int y, int nx, int ny) {
        if (nx < 0 || ny < 0 || nx >= width || ny >= height) return;
        const std::uint16_t through = distance[index(nx, ny)];
        if (through != unknown && through + 1 < distance[index(x, y)]) {
            distance[index(x, y)] = std::uint16_t(through + 1);
            dark[index(x, y)] = dark[index(nx, ny)];
        }
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            relax(x, y, x - 1, y);
            relax(x, y, x - 1, y - 1);
            relax(x, y, x, y - 1);
            relax(x, y, x + 1, y - 1);
        }
    for (int y = height - 1; y >= 0; --y)
        for (int x = width - 1; x >= 0; --x) {
            relax(x, y, x + 1, y);
            relax(x, y, x + 1, y + 1);
            relax(x, y, x, y + 1);
            relax(x, y, x - 1, y + 1);
        }
    for (int y = 0; y < height; ++y) {
        uchar* line = grey.scanLine(y);
        for (int x = 0; x < width; ++x)
            if (dark[index(x, y)]) line[x] = uchar(255 - line[x]);
    }
}

int ScreenshotPreparation::quietestRow(const QImage& image, int from, int to, int near) {
    from = std::clamp(from, 0, image.height() - 1);
    to = std::clamp(to, from + 1, image.height());
    int best = from;
    int bestSteps = -1;
    for (int y = from; y < to; ++y) {
        const QImage row = image.copy(0, y, image.width(), 1).convertToFormat(QImage::Format_Grayscale8);
        const uchar* grey = row.constScanLine(0);
        int steps = 0;
        for (int x = 1; x < row.width(); ++x) steps += std::abs(int(grey[x]) - int(grey[x - 1])) > 32;
        if (bestSteps < 0 || steps < bestSteps || (steps == bestSteps && std::abs(y - near) < std::abs(best - near))) {
            best = y;
            bestSteps = steps;
        }
    }
    return best;
}
