#include "Umylib.h"

#include <algorithm>
#include <bit>
#include <cstring>

TMYCLASS MyLib;

namespace {

// Value of each character as a hexadecimal digit, -1 for every other character.
struct NibbleTable {
    std::int8_t value[256];
    constexpr NibbleTable() : value() {
        for (int c = 0; c < 256; ++c) value[c] = -1;
        for (int c = '0'; c <= '9'; ++c) value[c] = static_cast<std::int8_t>(c - '0');
        for (int c = 'A'; c <= 'F'; ++c) value[c] = static_cast<std::int8_t>(c - 'A' + 10);
        for (int c = 'a'; c <= 'f'; ++c) value[c] = static_cast<std::int8_t>(c - 'a' + 10);
    }
};
constexpr NibbleTable kNibbles;

// The three characters each byte is written as, two upper-case digits and a blank, in the low
// three bytes of a word: two bytes are written with one store of eight (its last two bytes are
// overwritten by what follows, or cut off at the end).
struct HexTable {
    std::uint64_t word[256];
    constexpr HexTable() : word() {
        constexpr char digits[] = "0123456789ABCDEF";
        for (int b = 0; b < 256; ++b) {
            const auto high = static_cast<std::uint8_t>(digits[b >> 4]);
            const auto low = static_cast<std::uint8_t>(digits[b & 15]);
            word[b] = std::uint64_t{high} | std::uint64_t{low} << 8 | std::uint64_t{' '} << 16;
        }
    }
};
constexpr HexTable kHex;

std::int8_t nibbleOf(char c) {
    return kNibbles.value[static_cast<unsigned char>(c)];
}

// Blanks and line breaks separate groups of digits; any other character that is no digit is not
// hexadecimal text.
bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0';
}

}  // namespace

TMYCLASS::TMYCLASS()
    : BaudRateNames{"Custom", "110",    "300",    "600",    "1200",  "2400",  "4800",
                    "9600",   "14400",  "19200",  "38400",  "56000", "57600", "115200",
                    "128000", "256000", "230400", "460800", "921600"},
      StopBitsNames{"1", "1.5", "2"},
      DataBitsNames{"5", "6", "7", "8"},
      ParityNames{"None", "Odd", "Even", "Mark", "Space"} {}

std::uint8_t TMYCLASS::HexCharToNibble(char c) {
    const std::int8_t v = nibbleOf(c);
    return v < 0 ? 0 : static_cast<std::uint8_t>(v);
}

std::uint8_t* TMYCLASS::HexStrToBytes(std::string_view text, std::uint8_t slot) {
    THexBuf& buf = HexBuf[slot];
    THexLeftOut leftOut{};
    std::int32_t k = 0;
    const size_t length = text.size();
    size_t i = 0;
    for (; i < length && k < THexBuf::kCapacity; ++i) {
        const char c = text[i];
        if (nibbleOf(c) < 0) {
            if (!isSeparator(c)) ++leftOut.NonHex;
            continue;
        }
        // The partner: the next character, or the terminating zero at the end of the text.
        const char n = i + 1 < length ? text[i + 1] : '\0';
        if (nibbleOf(n) < 0) ++leftOut.LoneDigits;
        if (n != '\0' && n != ' ') {
            if (nibbleOf(n) < 0 && !isSeparator(n)) ++leftOut.NonHex;
            buf.Data[k++] = static_cast<std::uint8_t>(HexCharToNibble(c) * 16 + HexCharToNibble(n));
            ++i;  // the partner is used up, whatever character it is
        } else {
            buf.Data[k++] = HexCharToNibble(c);
        }
    }
    // Only blanks may follow where the buffer is full without anything being cut.
    const std::string_view rest = text.substr(std::min(i, length));
    if (rest.find_first_not_of(" \t\r\n") != std::string_view::npos) leftOut.CutChars = rest.size();
    buf.ByteCount = k;
    buf.LeftOut = leftOut;
    return buf.Data;
}

std::string TMYCLASS::BytesToHexStr(const std::uint8_t* data, int len) {
    std::string out;
    if (len > 0)
        AppendHexText(out, std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(len)));
    return out;
}

void TMYCLASS::AppendHexText(std::string& out, std::string_view bytes) {
    static_assert(std::endian::native == std::endian::little, "the table's words are little-endian");
    if (bytes.empty()) return;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    const size_t at = out.size();
    out.resize(at + 3 * n + 2);  // room for the last store's two bytes beyond the text
    char* put = out.data() + at;
    size_t i = 0;
    for (; i + 2 <= n; i += 2, put += 6) {
        const std::uint64_t pair = kHex.word[in[i]] | kHex.word[in[i + 1]] << 24;
        std::memcpy(put, &pair, sizeof pair);
    }
    if (i < n) std::memcpy(put, &kHex.word[in[i]], 4);
    out.resize(at + 3 * n);
}

std::string TMYCLASS::NibbleToHexLetter(std::uint8_t n) {
    if (n < 10 || n > 15) return {};
    return std::string(1, static_cast<char>('A' + (n - 10)));
}

std::string TMYCLASS::IPToStr(std::uint32_t ip) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8) {
        if (shift) out += '.';
        out += std::to_string((ip >> shift) & 0xFFu);
    }
    return out;
}

void TMYCLASS::AddToCount(std::int64_t& counter, std::int64_t n) {
    counter += n;
}
