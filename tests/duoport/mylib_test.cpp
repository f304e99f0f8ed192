// The conversions of MyLib: hexadecimal text to bytes and back, digits, addresses, counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "Umylib.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Converts into the given slot and returns a copy of its bytes, so the result outlives the next
// conversion into that slot. It also checks that the returned pointer is the slot's own buffer; a
// mismatch is recorded but does not end the test.
Bytes converted(TMYCLASS& lib, std::string_view text, std::uint8_t slot = 1) {
    const std::uint8_t* data = lib.HexStrToBytes(text, slot);
    EXPECT_EQ(data, lib.HexBuf[slot].Data);
    return Bytes(data, data + lib.HexBuf[slot].ByteCount);
}

// The text is a std::string rather than a char pointer because one case carries a zero byte in its
// middle.
struct HexCase {
    const char* name;
    std::string text;
    Bytes bytes;
};

// The rule, traced: in "123" the 1 takes the 2 and gives 12, then the 3 meets the end and gives
// 03. In "A,B" the A takes the comma, which counts 0, so A0 comes out and B is left alone as 0B.
// In "1\r\n2" the CR is such a partner too, hence 10 and not 01.
TEST(HexStrToBytes, PairsADigitWithTheCharacterAfterItUnlessThatIsABlankOrTheEnd) {
    const HexCase cases[] = {
        {"pairs between blanks", "01 02 0A ff", {0x01, 0x02, 0x0A, 0xFF}},
        {"digits in a row", "123", {0x12, 0x03}},
        {"single digits between blanks", "1 2 3", {0x01, 0x02, 0x03}},
        {"odd groups", "ABC DEF", {0xAB, 0x0C, 0xDE, 0x0F}},
        {"x pairs with the 0", "0x1F", {0x00, 0x1F}},
        {"comma is a partner worth 0", "A,B", {0xA0, 0x0B}},
        {"CR is consumed, LF skipped", "1\r\n2", {0x10, 0x02}},
        {"letters beyond F", "xyz", {}},
        {"empty text", "", {}},
        {"a final lone digit", "7", {0x07}},
        {"double-byte characters are skipped",
         "\xe4\xb8\xad"
         "1",
         {0x01}},
        {"a high byte as partner counts 0", "1\xe4", {0x10}},
        {"a zero inside the text ends a pair like the end",
         std::string("1\0"
                     "2",
                     3),
         {0x01, 0x02}},
        {"several blanks and tabs between pairs", "  AA \t BB  ", {0xAA, 0xBB}},
    };
    // One object and one slot serve all cases, so the byte count has to start again at each call:
    // "xyz" must give nothing although the case before it left two bytes.
    TMYCLASS lib;
    for (const HexCase& c : cases) EXPECT_EQ(converted(lib, c.text), c.bytes) << c.name;
}

// Slot 0 is filled past its end on purpose, with marks set in slot 1 beforehand; the marks have to
// be unchanged afterwards.
TEST(HexStrToBytes, ALongTextIsCutWhereTheSlotIsFull) {
    auto lib = std::make_unique<TMYCLASS>();
    // Slot 1 follows slot 0 in memory: a write past slot 0 would show up there.
    lib->HexBuf[1].Data[0] = 0x5A;
    lib->HexBuf[1].ByteCount = 1;
    std::string text;
    // Each "C3 " yields one byte, so the text asks for 70000 bytes, more than the slot holds.
    for (int i = 0; i < 70000; ++i) text += "C3 ";
    const Bytes bytes = converted(*lib, text, 0);
    // Ends the test on a wrong length, since the count of C3 bytes below means something only for
    // a slot filled exactly to its capacity.
    ASSERT_EQ(bytes.size(), size_t{THexBuf::kCapacity});
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), 0xC3), THexBuf::kCapacity);
    EXPECT_EQ(lib->HexBuf[1].Data[0], 0x5A);
    EXPECT_EQ(lib->HexBuf[1].ByteCount, 1);
}

// Checks the record a conversion leaves beside its bytes. A digit is lone when no second
// hexadecimal digit completes it, even if it took another character as partner: in "0x01" the x
// counts once as non-hexadecimal and the first 0 once as lone.
TEST(HexStrToBytes, SaysWhatWasNotTakenAsWritten) {
    struct Case {
        const char* name;
        std::string text;
        int nonHex, loneDigits;
        size_t cutChars;
    };
    // Two digits make a byte, so this fills a slot to the last byte with nothing left over. Blanks
    // and line breaks behind it cut nothing, but " 12" behind it counts as 3 cut characters, the
    // blank included.
    const std::string full(2 * THexBuf::kCapacity, 'A');
    const Case cases[] = {
        {"pairs and blanks", "01 02\r\n0A\tff ", 0, 0, 0},
        {"x pairs with the 0", "0x01", 1, 1, 0},
        {"a letter beyond F is skipped", "G1", 1, 1, 0},
        {"an odd number of digits", "123", 0, 1, 0},
        {"single digits between blanks", "1 2 3", 0, 3, 0},
        {"a line break after a digit", "4\r\n2", 0, 2, 0},
        {"a comma between digits", "A,B", 1, 2, 0},
        {"double-byte characters",
         "\xe4\xb8\xad"
         "12",
         3, 0, 0},
        {"a full buffer and blanks after it", full + "  \r\n", 0, 0, 0},
        {"a full buffer and more digits", full + " 12", 0, 0, 3},
    };
    auto lib = std::make_unique<TMYCLASS>();
    for (const Case& c : cases) {
        // The same slot is used again for each case, so the three figures must describe the last
        // conversion alone; if they added up, "G1" after "0x01" would show 2 and 2.
        lib->HexStrToBytes(c.text, 1);
        const THexLeftOut& got = lib->HexBuf[1].LeftOut;
        EXPECT_EQ(got.NonHex, c.nonHex) << c.name;
        EXPECT_EQ(got.LoneDigits, c.loneDigits) << c.name;
        EXPECT_EQ(got.CutChars, c.cutChars) << c.name;
    }
}

// An empty text empties slot 0 only; the bytes and the count in slot 1 stay as the first
// conversion left them.
TEST(HexStrToBytes, TheTwoSlotsAreSeparate) {
    TMYCLASS lib;
    converted(lib, "11 22", 1);
    converted(lib, "33", 0);
    EXPECT_EQ(converted(lib, "", 0), Bytes{});
    EXPECT_EQ(Bytes(lib.HexBuf[1].Data, lib.HexBuf[1].Data + lib.HexBuf[1].ByteCount), (Bytes{0x11, 0x22}));
}

// The blank follows the last byte too, so n bytes give 3n characters. A count of 0 or below gives
// an empty text, and AppendHexText adds to what the string already holds.
TEST(BytesToHexStr, WritesTwoUpperCaseDigitsAndABlankPerByte) {
    const std::uint8_t twoBytes[] = {0x00, 0xAB};
    EXPECT_EQ(TMYCLASS::BytesToHexStr(twoBytes, 2), "00 AB ");
    EXPECT_EQ(TMYCLASS::BytesToHexStr(reinterpret_cast<const std::uint8_t*>("abc"), 3), "61 62 63 ");
    EXPECT_EQ(TMYCLASS::BytesToHexStr(twoBytes, 0), "");
    EXPECT_EQ(TMYCLASS::BytesToHexStr(twoBytes, -1), "");
    std::string text = "x";
    TMYCLASS::AppendHexText(text, "\x01\xFE\x7F");
    EXPECT_EQ(text, "x01 FE 7F ");
}

// Three characters for each of the 256 values make 768. The way back works because the blank after
// each pair keeps a digit from pairing across bytes.
TEST(BytesToHexStr, EveryByteValueRoundTripsThroughHexStrToBytes) {
    Bytes all(256);
    for (int b = 0; b < 256; ++b) all[b] = static_cast<std::uint8_t>(b);
    const std::string hex = TMYCLASS::BytesToHexStr(all.data(), 256);
    ASSERT_EQ(hex.size(), 768u);
    EXPECT_EQ(hex.substr(0, 12), "00 01 02 03 ");
    EXPECT_EQ(hex.substr(hex.size() - 6), "FE FF ");
    TMYCLASS lib;
    EXPECT_EQ(converted(lib, hex), all);
}

TEST(HexDigits, NibblesAndLetters) {
    // Besides digits and letters, the table takes the characters just outside their ranges, such
    // as '/' and ':' around 0 to 9, and bytes from 0x80 up, which are negative where char is
    // signed. All of these give 0, so the result alone does not tell '0' from a character that is
    // no digit.
    const std::pair<char, int> nibbles[] = {
        {'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15},   {'G', 0},    {'g', 0},   {' ', 0},
        {'/', 0}, {':', 0}, {'@', 0},  {'`', 0},  {'\0', 0}, {'\x80', 0}, {'\xb0', 0}, {'\xff', 0}};
    for (const auto& [c, v] : nibbles) EXPECT_EQ(TMYCLASS::HexCharToNibble(c), v) << int(c);
    const char* letters[] = {"A", "B", "C", "D", "E", "F"};
    for (int n = 10; n <= 15; ++n)
        EXPECT_EQ(TMYCLASS::NibbleToHexLetter(static_cast<std::uint8_t>(n)), letters[n - 10]);
    // Only 10 to 15 have a letter; the decimal digits 0 to 9 give an empty text, just as values
    // above 15 do.
    for (int n : {0, 9, 16, 255})
        EXPECT_EQ(TMYCLASS::NibbleToHexLetter(static_cast<std::uint8_t>(n)), "") << n;
}

// The octets are copied in as they lie in memory, so the address keeps network order whatever the
// number reads as: 0x0100007F has 7F as its lowest byte and is written 127.0.0.1.
TEST(IPToStr, WritesTheFirstOctetFromTheLowestByte) {
    const std::uint8_t inMemory[] = {0xC0, 0xA8, 0x01, 0x07};
    std::uint32_t ip;
    std::memcpy(&ip, inMemory, 4);
    EXPECT_EQ(TMYCLASS::IPToStr(ip), "192.168.1.7");
    EXPECT_EQ(TMYCLASS::IPToStr(0), "0.0.0.0");
    EXPECT_EQ(TMYCLASS::IPToStr(0xFFFFFFFFu), "255.255.255.255");
    EXPECT_EQ(TMYCLASS::IPToStr(0x0100007Fu), "127.0.0.1");
}

// A long test at line speed passes 2 GiB: the count goes on rising.
TEST(Counters, CountPast2GiBWithoutTurningNegative) {
    // The largest signed 32-bit value, so adding 1 already needs the wider type. The second step
    // adds 3 * 2^31 to 2^31, which makes 4 * 2^31 = 2^33.
    std::int64_t count = 2147483647;
    TMYCLASS::AddToCount(count, 1);
    EXPECT_EQ(count, 2147483648);
    TMYCLASS::AddToCount(count, std::int64_t{3} << 31);
    EXPECT_EQ(count, std::int64_t{1} << 33);
}

// The tables are read by position, so a name inserted or moved shifts the meaning of each index
// behind it. The end of the test checks that a new object starts with empty counters and send
// texts.
TEST(NameTables, HoldTheSerialParameterNamesInTheSelectorsOrder) {
    TMYCLASS lib;
    EXPECT_EQ(lib.BaudRateNames[0], "Custom");
    EXPECT_EQ(lib.BaudRateNames[7], "9600");
    EXPECT_EQ(lib.BaudRateNames[13], "115200");
    EXPECT_EQ(lib.BaudRateNames[15], "256000");
    EXPECT_EQ(lib.BaudRateNames[18], "921600");
    EXPECT_EQ(lib.DataBitsNames, (std::array<std::string, 4>{"5", "6", "7", "8"}));
    EXPECT_EQ(lib.StopBitsNames, (std::array<std::string, 3>{"1", "1.5", "2"}));
    EXPECT_EQ(lib.ParityNames, (std::array<std::string, 5>{"None", "Odd", "Even", "Mark", "Space"}));
    EXPECT_EQ(lib.TcpRecCount + lib.TcpSendCount + lib.PortRecCount + lib.PortSendCount, 0);
    EXPECT_TRUE(lib.PortSendText.empty() && lib.TcpSendText.empty());
}

}  // namespace
