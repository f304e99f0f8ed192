#include "CMBitmap.h"

#include <QPainter>
#include <cmath>
#include <limits>

void TCMBitmap::LoadBlank(int width, int height) {
    FCanvas = QImage();
    FRows.clear();
    FBits.clear();
    FWidth = FHeight = FBytesPerRow = 0;
    if (width <= 0 || height <= 0) return;

    FWidth = width;
    FHeight = height;
    FBytesPerRow = (width * 3 + 3) & ~3;
    FBits.assign(static_cast<size_t>(FBytesPerRow) * height, 0);
    FRows.resize(height);
    for (int y = 0; y < height; ++y) FRows[y] = FBits.data() + static_cast<size_t>(y) * FBytesPerRow;
    FCanvas = QImage(FBits.data(), width, height, FBytesPerRow, QImage::Format_BGR888);
    if (FBackground) FCanvas.fill(*FBackground);
}

void TCMBitmap::Draw(QPainter& canvas, const QRect& rect) const {
    if (Empty()) return;
    if (rect.size() == FCanvas.size()) {
        canvas.drawImage(rect.topLeft(), FCanvas);
    } else {
        canvas.drawImage(rect, FCanvas);
    }
}

// The tables are defined by 80-bit extended arithmetic: each constant is taken at extended
// precision, multiplied by the value and truncated. In that arithmetic 0.59 × 100 and 0.59 × 200 come
// out just below 59 and 118, so the green table holds 58 and 117 there; every other entry is the
// exact truncated product. long double is that format on the x86 targets we build for.
static_assert(std::numeric_limits<long double>::digits == 64,
              "the luminance tables are defined by 80-bit extended arithmetic");

const TCMBitmap::GrayTables& TCMBitmap::GrayscaleTables() {
    static const GrayTables tables = [] {
        GrayTables t{};
        for (int v = 0; v < 256; ++v) {
            t.red[v] = static_cast<uint8_t>(std::trunc(0.3L * v));
            t.green[v] = static_cast<uint8_t>(std::trunc(0.59L * v));
            t.blue[v] = static_cast<uint8_t>(std::trunc(0.11L * v));
        }
        return t;
    }();
    return tables;
}

void TCMBitmap::Grayscale() {
    const GrayTables& t = GrayscaleTables();
    for (int y = 0; y < FHeight; ++y) {
        uint8_t* p = FRows[y];
        for (int x = 0; x < FWidth; ++x, p += 3) {
            // Bytes are blue, green, red; the sum never exceeds 255 (0.3 + 0.59 + 0.11 = 1).
            const uint8_t grey = static_cast<uint8_t>(t.red[p[2]] + t.green[p[1]] + t.blue[p[0]]);
            p[0] = p[1] = p[2] = grey;
        }
    }
}
