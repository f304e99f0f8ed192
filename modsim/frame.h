#pragma once
// The request frame of the module command protocol and the checks of its commands.
//
// A request is one UDP datagram: "<" target ">,<" host-MAC ">," command. The target names the
// module by its identifier (a MAC text), the host MAC names the computer (lower-case MAC text, or
// empty when the computer could not find its own). Commands:
//   "AT\r\n"          search, answered by every module whatever the target
//   "AT+VER=?\r\n"    version query
//   "AT+PROST\r\n"    upgrade start
//   "AT+PRO=" ...     firmware packet (binary, below)
//   "AT+MAC=" f1 ":" f2 ":" ... ":" f6 "\r\n"   set the module's MAC
//
// Firmware packet after "AT+PRO=": first-packet flag (0x01 in the first packet of a transfer,
// else 0x00), the number of packets still to follow (16 bits, high byte first, modulo 65536), the
// data length L (1..40; 40 in all packets but the last), L data bytes, CR LF. Every packet but
// the last is a 113-byte datagram, zero-filled after its CR LF; the last is L + 53 bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace modsim {

inline constexpr std::size_t kMaxRequest = 250;      // the largest request the kit ever sends
inline constexpr std::size_t kPacketDatagram = 113;  // every firmware packet but the last
inline constexpr std::size_t kLastPacketExtra = 53;  // the last packet is L + 53 bytes
inline constexpr std::size_t kMaxChunk = 40;         // firmware bytes per packet

// A checked value, or the reason the input was refused (empty when it was accepted).
template <class T>
struct Checked {
    T value{};
    std::string refusal;
    bool ok() const { return refusal.empty(); }
};

struct Frame {
    std::string_view target;
    std::string_view hostMac;
    std::string_view command;   // everything after the frame, to the end of the datagram
    std::size_t commandOffset;  // where command starts in the datagram
};

enum class Command { Search, Version, UpgradeStart, Packet, SetMac, Unknown };

struct FirmwarePacket {
    bool first = false;
    std::uint16_t remaining = 0;
    std::string_view data;
    bool last = false;  // told by the datagram length: only the last packet is not 113 bytes
};

// Splits a datagram into its frame fields; refuses anything that is not a frame.
Checked<Frame> parseFrame(std::string_view datagram);

Command classify(std::string_view command);
const char* commandName(Command command);

// Checks one firmware packet field by field; frame is the datagram's parsed frame.
Checked<FirmwarePacket> parsePacket(std::string_view datagram, const Frame& frame);

// The new MAC text of a set-MAC command: six fields of two hexadecimal digits, as they stand.
Checked<std::string> parseSetMac(std::string_view command);

// "xx:xx:xx:xx:xx:xx" with hexadecimal digits, lower case only when lowerOnly.
bool isMacText(std::string_view text, bool lowerOnly);

}  // namespace modsim
