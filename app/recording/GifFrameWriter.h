#pragma once

#include <cstdint>
#include <vector>

#include <QString>

class QIODevice;
struct GifFileType;

// Writes an endlessly looping GIF89a animation of equally long frames to a device.
//
// Every frame gets its own palette (libimagequant, lightly dithered). After the first frame only
// the bounding rectangle of the pixels that changed is written; inside it the unchanged pixels
// are transparent and keep what the earlier frames left (frames are not disposed). A pixel counts
// as unchanged while no channel differs by more than changeThreshold from the colour it had when
// it was last written, so compression noise in a still area costs nothing and slow drifts still
// show up once they add up.
//
// The first frame is quantised at full quality: what stays still keeps its colours for the whole
// animation. The later frames, mostly what moves, may use fewer colours (up to
// laterFrameQuality), which keeps the file small where the eye follows the motion.
//
// Threads: one writer belongs to one thread at a time.
class GifFrameWriter {
public:
    static constexpr int changeThreshold = 4;
    static constexpr int quantiserSpeed = 5;
    static constexpr int laterFrameQuality = 96; ///< libimagequant's 0-100 scale
    static constexpr float ditheringLevel = 0.3f;

    /// delayCentiseconds: how long each frame is shown (at least 1).
    GifFrameWriter(QIODevice& device, int width, int height, int delayCentiseconds);
    ~GifFrameWriter();
    GifFrameWriter(const GifFrameWriter&) = delete;
    GifFrameWriter& operator=(const GifFrameWriter&) = delete;

    /// The header, the screen and the loop extension. False when writing fails.
    bool begin();
    /// rgba: width * height * 4 bytes of straight RGBA (the alpha is ignored). False on failure.
    bool addFrame(const uint8_t* rgba);
    /// The trailer. False when writing fails; the device then holds no complete GIF.
    bool finish();

    /// What went wrong, when something did (giflib's or libimagequant's words).
    const QString& error() const noexcept { return error_; }

private:
    bool putImage(int left, int top, int width, int height, const uint8_t* indices, const uint8_t* paletteRgb,
                  int colours, int transparentIndex);
    bool fail(const QString& what, int gifError = 0);

    QIODevice& device_;
    int width_;
    int height_;
    int delay_;
    GifFileType* gif_ = nullptr;
    bool first_ = true;
    std::vector<uint8_t> basis_; // per pixel, the RGBA source colour it was last written with
    std::vector<uint8_t> rect_;  // the changed rectangle handed to the quantiser
    std::vector<uint8_t> indices_;
    QString error_;
};
