#pragma once
// UTF-8 as the receive path reads it: one character at a time, strictly (Unicode's table of
// well-formed byte sequences: no overlong forms, no surrogates, nothing above U+10FFFF), and the
// code points that stand for a byte that did not decode (U+10FF00 plus the byte: plane 16,
// private use, which no GBK character and no text of the kit uses).
#include <cstddef>
#include <string_view>

namespace utf8 {

// The character at some position of a text: its code point and its length in bytes. Length 0:
// the bytes there are not a well-formed sequence; -1: the text ends before the sequence is
// complete (the rest may still arrive).
struct Sequence {
    char32_t code;
    int length;
};
Sequence sequenceAt(std::string_view text, size_t pos);

inline constexpr char32_t kMarkerBase = 0x10FF00;

inline bool isMarker(char32_t code) {
    return code >= kMarkerBase && code <= kMarkerBase + 0xFF;
}
inline unsigned char markedByte(char32_t code) {
    return static_cast<unsigned char>(code - kMarkerBase);
}

}  // namespace utf8
