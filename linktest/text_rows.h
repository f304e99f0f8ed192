#pragma once
// Where the rows of a wrapped text begin: a line break (CR, LF or CR LF) ends a row, and a row
// holds at most `columns` cells (a wide East Asian character takes two, a tab runs to the next
// multiple of eight). A row that is full breaks after its last blank if it has one (so
// hexadecimal codes are never split), else before the character that does not fit; a blank
// that does not fit stays at the end of its row. The text is UTF-8 and only ever grows at its
// end or loses rows at its start, so the index is extended with each arrival instead of being
// rebuilt.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace textrows {

// One character of the text: its length in bytes, its code point (U+FFFD for a malformed
// sequence) and its width in cells before tab expansion. A sequence cut off by the end of the
// text has length 0.
struct Glyph {
    std::uint32_t code;
    int length;
    int cells;
};
Glyph glyphAt(std::string_view text, size_t pos);

// Cells of a tab that starts at cell `column` of a row.
inline int tabCells(int column) {
    return 8 - column % 8;
}

// Line-break and control bytes take the place of a character without a glyph of their own.
inline bool isLineBreak(unsigned char c) {
    return c == '\r' || c == '\n';
}

}  // namespace textrows

class TextRows {
public:
    explicit TextRows(int columns = 80) { reset(columns); }

    // Forgets every row; the next extend() lays the text out from its first byte.
    void reset(int columns);
    // Lays out what text holds beyond the part already done (text starts where the index starts).
    void extend(std::string_view text);
    // The text lost its first `bytes` bytes, which end at a row start (see rowStartFrom).
    void dropFront(size_t bytes);

    int columns() const { return columns_; }
    size_t rowCount() const { return starts_.size(); }
    size_t rowStart(size_t row) const { return starts_[row]; }
    // End of a row: the start of the next one, or where the layout has got to.
    size_t rowEnd(size_t row) const { return row + 1 < starts_.size() ? starts_[row + 1] : laidOut_; }
    // The row that holds the byte at offset.
    size_t rowAt(size_t offset) const;
    // The first row start at or after offset, if the layout has one.
    bool rowStartFrom(size_t offset, size_t& start) const;
    size_t laidOut() const { return laidOut_; }

private:
    static constexpr size_t kNoBlank = static_cast<size_t>(-1);
    void beginRow(size_t at);
    // Starts a new row because the character at pos does not fit in the current one.
    void wrapBefore(std::string_view text, size_t pos);

    int columns_ = 80;
    std::vector<std::uint32_t> starts_;  // byte offset of each row's first byte
    size_t laidOut_ = 0;                 // bytes of the text laid out so far
    int cells_ = 0;                      // cells used in the last row
    size_t afterBlank_ = kNoBlank;       // offset after the last blank of the last row
    bool afterCr_ = false;               // the last byte laid out was a CR that ended a row
};
