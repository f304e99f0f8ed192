// libFuzzer target: the hexadecimal text of received bytes, written eight bytes at a time, equals
// a plain conversion byte by byte, wherever it is appended; and the send path reads it back as the
// same bytes with nothing left out.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "Umylib.h"

namespace {

void check(bool property) {
    if (!property) __builtin_trap();
}

std::string plainHex(std::string_view bytes) {
    std::string out;
    for (const char b : bytes) {
        char three[4];
        std::snprintf(three, sizeof three, "%02X ", static_cast<unsigned char>(b));
        out += three;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string before(input.ConsumeIntegralInRange(0, 9), '>');
    const std::string bytes = input.ConsumeRemainingBytesAsString();
    const std::string expected = plainHex(bytes);

    std::string out = before;
    TMYCLASS::AppendHexText(out, bytes);
    check(out == before + expected);
    check(TMYCLASS::BytesToHexStr(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                  static_cast<int>(bytes.size())) == expected);

    if (bytes.size() > THexBuf::kCapacity) return 0;  // beyond a send buffer
    const std::uint8_t* back = MyLib.HexStrToBytes(expected, TMYCLASS::TcpSendSlot);
    const THexBuf& buffer = MyLib.HexBuf[TMYCLASS::TcpSendSlot];
    check(buffer.ByteCount == static_cast<std::int32_t>(bytes.size()));
    check(std::memcmp(back, bytes.data(), bytes.size()) == 0);
    check(buffer.LeftOut.NonHex == 0 && buffer.LeftOut.LoneDigits == 0 && buffer.LeftOut.CutChars == 0);
    return 0;
}
