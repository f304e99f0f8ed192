#pragma once
// TMYCLASS and its one instance MyLib: the state the serial and network panes share with the
// window (the socket, the four byte counters, the send texts kept while hexadecimal send is on,
// one send buffer per pane), the conversions both panes use and the names of the serial
// parameter values.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TcmSocket;

// What a conversion of hexadecimal text did not take as written: characters other than digits
// and blanks (skipped, or taken as 0 where they follow a digit), digits that stand alone (taken
// as one byte with a high digit of 0) and the characters beyond a full buffer.
struct THexLeftOut {
    int NonHex;
    int LoneDigits;
    std::size_t CutChars;
};

// A send buffer: Data holds ByteCount valid bytes; LeftOut tells what their text lost.
struct THexBuf {
    static constexpr int kCapacity = 65536;
    std::uint8_t Data[kCapacity];
    std::int32_t ByteCount;
    THexLeftOut LeftOut;
};

class TMYCLASS {
public:
    TMYCLASS();

    TcmSocket* NetSocket = nullptr;  // the window's socket; never owned here
    // Byte counters, 64 bits wide: they never turn negative however long a test runs.
    std::int64_t PortRecCount = 0;
    std::int64_t PortSendCount = 0;
    std::int64_t TcpRecCount = 0;
    std::int64_t TcpSendCount = 0;
    std::array<std::string, 19> BaudRateNames;
    std::array<std::string, 3> StopBitsNames;
    std::array<std::string, 4> DataBitsNames;
    std::array<std::string, 5> ParityNames;
    std::string PortSendText;  // the serial send box's text while serial hexadecimal send is on
    std::string TcpSendText;   // the network send box's text while network hexadecimal send is on
    // The send buffers, one per pane.
    static constexpr std::uint8_t PortSendSlot = 0;
    static constexpr std::uint8_t TcpSendSlot = 1;
    THexBuf HexBuf[2] = {};

    // '0'-'9', 'A'-'F', 'a'-'f' to their value; every other character (bytes 128-255 included) to 0.
    static std::uint8_t HexCharToNibble(char c);
    // Hexadecimal text to bytes in HexBuf[slot]: a digit pairs with the character after it unless
    // that is a blank or the end of the text; other characters between pairs are skipped. The
    // text is cut where the slot is full. What was not taken as written is in HexBuf[slot].LeftOut.
    // Returns HexBuf[slot].Data.
    std::uint8_t* HexStrToBytes(std::string_view text, std::uint8_t slot);
    // "00 AB " for the bytes 00 AB: two upper-case digits and a blank per byte.
    static std::string BytesToHexStr(const std::uint8_t* data, int len);
    // The same text appended to out.
    static void AppendHexText(std::string& out, std::string_view bytes);
    // 10-15 to "A"-"F"; any other value to the empty text.
    static std::string NibbleToHexLetter(std::uint8_t n);
    // An address in network byte order (first octet in the lowest byte) as dotted decimal text.
    static std::string IPToStr(std::uint32_t ip);

    // Adds n to a byte counter.
    static void AddToCount(std::int64_t& counter, std::int64_t n);
};

extern TMYCLASS MyLib;
