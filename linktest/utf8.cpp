/*
 * Decodes one UTF-8 character: the lead byte fixes the length and the range of the second byte,
 * and each further byte adds six bits.
 */
#include "utf8.h"

namespace utf8 {

namespace {

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

}  // namespace

Sequence sequenceAt(std::string_view text, size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return {lead, 1};
    int length;
    char32_t code;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F;
        // Without this bound the overlong E0 80 80 would decode to 0.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {0, 0};
    }
    for (int k = 1; k < length; ++k) {
        // pos itself must lie inside text. A bad byte present is reported before a missing one: E0
        // 41 gives 0, not -1.
        if (pos + k >= text.size()) return {0, -1};
        const auto c = static_cast<unsigned char>(text[pos + k]);
        if (k == 1 ? (c < low || c > high) : !isContinuation(c)) return {0, 0};
        code = code << 6 | (c & 0x3F);
    }
    return {code, length};
}

}  // namespace utf8
