#include "cmText.h"

#include <cstdint>

bool IsAllDigits(const char* text) {
    if (text == nullptr || *text == 0) return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}

int DigitsToInt(const char* text) {
    // Unsigned arithmetic, so that an overlong text wraps instead of overflowing.
    std::uint32_t value = 0;
    for (; text && *text; ++text) {
        value = value * 10u + static_cast<std::uint32_t>(static_cast<unsigned char>(*text) - '0');
    }
    return static_cast<int>(value);
}
