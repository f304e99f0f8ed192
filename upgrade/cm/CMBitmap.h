#pragma once
// TCMBitmap: an off-screen 24-bit picture in our own buffer. Rows run from top to bottom, each pixel
// is three bytes in the order blue, green, red, and each row is padded to a multiple of 4 bytes.
// A row table points at every row; a QImage view over the same bytes is the canvas QPainter draws on.
#include <QColor>
#include <QImage>
#include <QRect>
#include <cstdint>
#include <optional>
#include <vector>

class QPainter;

class TCMBitmap {
public:
    TCMBitmap() = default;
    TCMBitmap(const TCMBitmap&) = delete;
    TCMBitmap& operator=(const TCMBitmap&) = delete;

    // Releases the previous picture and makes a new one of that size, all black, or filled with the
    // background colour when one is set. A zero width or height leaves the picture empty.
    void LoadBlank(int width, int height);

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    bool Empty() const { return FWidth == 0 || FHeight == 0; }
    int BytesPerRow() const { return FBytesPerRow; }
    uint8_t* ScanLine(int y) { return FRows[y]; }
    const uint8_t* ScanLine(int y) const { return FRows[y]; }

    // The canvas: a QImage sharing this bitmap's bytes (no copy), for QPainter. Empty when the
    // picture is empty.
    QImage& Canvas() { return FCanvas; }
    const QImage& Canvas() const { return FCanvas; }

    // Colour the next LoadBlank fills the picture with; none by default.
    void SetBackgroundColor(std::optional<QColor> colour) { FBackground = colour; }

    // Draws the picture into rect: a plain pixel copy when rect has the picture's size, otherwise
    // stretched.
    void Draw(QPainter& canvas, const QRect& rect) const;

    // Replaces every pixel by its luminance 0.3 R + 0.59 G + 0.11 B, from three lookup tables.
    void Grayscale();

    // The three luminance tables (red, green, blue), as Grayscale uses them.
    struct GrayTables {
        uint8_t red[256], green[256], blue[256];
    };
    static const GrayTables& GrayscaleTables();

private:
    int FWidth = 0;
    int FHeight = 0;
    int FBytesPerRow = 0;
    std::vector<uint8_t> FBits;
    std::vector<uint8_t*> FRows;
    QImage FCanvas;
    std::optional<QColor> FBackground;
};
