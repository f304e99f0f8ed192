#pragma once
// Where a run of bytes of one kind ends, eight bytes at a time: the receive path looks for the
// end of plain ASCII (no decoding needed) and of printable ASCII (one cell a byte) in every
// arrival, so these scans are its inner loops.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace byteruns {

namespace detail {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

inline std::uint64_t load(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Whether any byte of the word is below 0x20 or above 0x7E (a byte of 0x80 or more included).
inline bool hasUnprintable(std::uint64_t word) {
    const std::uint64_t below = (word - kOnes * 0x20) & ~word;
    const std::uint64_t above = (word + kOnes * (0x7F - 0x7E)) | word;
    return ((below | above) & kHighBits) != 0;
}

}  // namespace detail

// The first position from pos on (at most end) whose byte is 0x80 or above.
inline size_t asciiEnd(const unsigned char* bytes, size_t pos, size_t end) {
    while (pos + 8 <= end && (detail::load(bytes + pos) & detail::kHighBits) == 0) pos += 8;
    while (pos < end && bytes[pos] < 0x80) ++pos;
    return pos;
}

// The first position from pos on (at most end) whose byte is not printable ASCII (0x20-0x7E).
inline size_t printableEnd(const unsigned char* bytes, size_t pos, size_t end) {
    while (pos + 8 <= end && !detail::hasUnprintable(detail::load(bytes + pos))) pos += 8;
    while (pos < end && bytes[pos] >= 0x20 && bytes[pos] < 0x7F) ++pos;
    return pos;
}

}  // namespace byteruns
