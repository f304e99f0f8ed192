#include "text_rows.h"

#include <algorithm>
#include <cstring>

#include "byte_runs.h"
#include "utf8.h"

namespace textrows {

namespace {

// Code points that take two cells: the wide and full-width ranges of East Asian scripts.
bool isWide(std::uint32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0x303E) || (c >= 0x3041 && c <= 0x33FF) ||
           (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xA000 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD) ||
           utf8::isMarker(c);  // a byte that did not decode, shown as its two hexadecimal digits
}

}  // namespace

Glyph glyphAt(std::string_view text, size_t pos) {
    const utf8::Sequence s = utf8::sequenceAt(text, pos);
    if (s.length < 0) return {0, 0, 0};        // the rest has not arrived yet
    if (s.length == 0) return {0xFFFD, 1, 1};  // malformed: one byte
    return {s.code, s.length, isWide(s.code) ? 2 : 1};
}

}  // namespace textrows

void TextRows::reset(int columns) {
    columns_ = std::max(columns, 1);
    starts_.assign(1, 0);
    laidOut_ = 0;
    cells_ = 0;
    afterBlank_ = kNoBlank;
    afterCr_ = false;
}

void TextRows::beginRow(size_t at) {
    starts_.push_back(static_cast<std::uint32_t>(at));
    cells_ = 0;
    afterBlank_ = kNoBlank;
}

void TextRows::wrapBefore(std::string_view text, size_t pos) {
    const size_t from = afterBlank_ != kNoBlank && afterBlank_ < pos ? afterBlank_ : pos;
    beginRow(from);
    // What moved down with the broken word (no blanks: the break was after the last one).
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t at = from; at < pos;) {
        const auto c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c < 0x7F) {
            const size_t printable = byteruns::printableEnd(bytes, at, pos);
            cells_ += static_cast<int>(printable - at);
            at = printable;
            continue;
        }
        const textrows::Glyph g = textrows::glyphAt(text, at);
        cells_ += c == '\t' ? textrows::tabCells(cells_) : g.cells;
        at += static_cast<size_t>(g.length);
    }
}

void TextRows::extend(std::string_view text) {
    size_t pos = laidOut_;
    const size_t end = text.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    while (pos < end) {
        const unsigned char c = bytes[pos];
        if (c >= 0x20 && c < 0x7F) {
            afterCr_ = false;
            if (cells_ == columns_) {
                if (c == ' ') {  // a blank that does not fit ends its row
                    beginRow(++pos);
                    continue;
                }
                wrapBefore(text, pos);
                if (cells_ == columns_) beginRow(pos);  // a broken word as wide as a row
            }
            // A run of printable ASCII fills the row one cell per byte.
            const size_t stop = std::min(end, pos + static_cast<size_t>(columns_ - cells_));
            const size_t q = byteruns::printableEnd(bytes, pos + 1, stop);
            if (const void* blank = memrchr(bytes + pos, ' ', q - pos)) {
                afterBlank_ = static_cast<size_t>(static_cast<const unsigned char*>(blank) - bytes) + 1;
            }
            cells_ += static_cast<int>(q - pos);
            pos = q;
            continue;
        }
        if (c == '\n') {
            // The LF of a CR LF belongs to the break the CR made.
            if (afterCr_ && starts_.back() == pos) {
                starts_.back() = static_cast<std::uint32_t>(pos + 1);
            } else {
                beginRow(pos + 1);
            }
            afterCr_ = false;
            ++pos;
            continue;
        }
        afterCr_ = c == '\r';
        if (afterCr_) {
            beginRow(pos + 1);
            ++pos;
            continue;
        }
        const textrows::Glyph g = textrows::glyphAt(text, pos);
        if (g.length == 0) break;  // wait for the rest of the character
        // A tab's width depends on where it starts, so it is measured again after a wrap.
        auto cellsHere = [&] { return c == '\t' ? textrows::tabCells(cells_) : g.cells; };
        if (cells_ + cellsHere() > columns_ && cells_ > 0) {
            wrapBefore(text, pos);
            if (cells_ + cellsHere() > columns_ && cells_ > 0) beginRow(pos);
        }
        cells_ = std::min(cells_ + cellsHere(), columns_);
        pos += static_cast<size_t>(g.length);
    }
    laidOut_ = pos;
}

void TextRows::dropFront(size_t bytes) {
    if (bytes == 0) return;
    const auto first = std::lower_bound(starts_.begin(), starts_.end(), static_cast<std::uint32_t>(bytes));
    starts_.erase(starts_.begin(), first);
    for (auto& s : starts_) s -= static_cast<std::uint32_t>(bytes);
    if (afterBlank_ != kNoBlank) afterBlank_ = afterBlank_ > bytes ? afterBlank_ - bytes : kNoBlank;
    if (starts_.empty() || starts_.front() != 0) starts_.insert(starts_.begin(), 0);
    // With all that was laid out gone, an LF that follows starts a row of its own, as it would at
    // the start of a fresh layout, not after a CR that is no longer there.
    if (bytes >= laidOut_) afterCr_ = false;
    laidOut_ = laidOut_ > bytes ? laidOut_ - bytes : 0;
}

size_t TextRows::rowAt(size_t offset) const {
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), static_cast<std::uint32_t>(offset));
    return after == starts_.begin() ? 0 : static_cast<size_t>(after - starts_.begin()) - 1;
}

bool TextRows::rowStartFrom(size_t offset, size_t& start) const {
    const auto at = std::lower_bound(starts_.begin(), starts_.end(), static_cast<std::uint32_t>(offset));
    if (at == starts_.end()) return false;
    start = *at;
    return true;
}
