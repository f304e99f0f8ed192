#pragma once
// The module command protocol: exchange states, request frames, the firmware packet and how
// replies are read. Plain functions on bytes; the engine owns the state that uses them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace upgrade {

// What the reply handler is waiting for. Value 11 is not used.
enum TExchangeState : std::uint8_t {
    esIdle = 0,
    esSearchSending = 1,
    esVersionWait = 2,
    esStartPending = 3,
    esStartWait = 4,
    esBootQuery = 5,
    esBootWait = 6,
    esPacketPrepare = 7,
    esPacketWait = 8,
    esSearchCollect = 9,
    esMacWait = 10,
    esFinalVersion = 12,
};

inline constexpr std::uint16_t kModulePort = 5000;

// Commands after the frame.
inline constexpr std::string_view kCmdSearch = "AT\r\n";
inline constexpr std::string_view kCmdVersion = "AT+VER=?\r\n";
inline constexpr std::string_view kCmdUpgradeStart = "AT+PROST\r\n";
inline constexpr std::string_view kCmdPacket = "AT+PRO=";
inline constexpr std::string_view kCmdSetMac = "AT+MAC=";

// Firmware packets: file bytes per packet, and the datagram lengths. A packet is the frame,
// "AT+PRO=", flag, count, length, L file bytes and CR LF. With both identifiers at their normal
// 17 characters that is L + 53 bytes:
//   "<" 1 + target 17 + ">,<" 3 + host MAC 17 + ">," 2 + "AT+PRO=" 7 + flag 1 + count 2
//   + length 1 + CR LF 2 = 53.
// The last packet is sent as exactly L + 53 bytes. Every other packet is sent as 113 bytes
// whatever it holds: its 93 bytes (L = 40) and 20 zero bytes, the fixed size the modules take.
// Neither length follows the identifiers' real lengths, so longer identifiers push the end of
// the packet out of the datagram.
inline constexpr std::uint32_t kChunkSize = 40;
inline constexpr int kPacketDatagramLength = 113;
inline constexpr int kLastPacketOverhead = 53;

// True when every packet naming targetId from hostMac fits its datagram. The last packet sets
// the bound: its L + 53 bytes hold the two identifiers only up to 34 characters together (17
// each, the normal length); longer ones would cut its last file bytes and CR LF.
bool packetsFit(std::string_view targetId, std::string_view hostMac);

// A module identifier longer than this is not listed, so that every request naming it fits its
// buffer: the 250-byte send buffer holds a firmware packet (59 bytes besides the two
// identifiers) and the 150-byte set-MAC request its frame and six fields.
inline constexpr std::size_t kMaxModuleIdLength = 64;

// "<" target ">,<" host MAC ">," : the frame every request begins with.
std::string requestFrame(std::string_view targetId, std::string_view hostMac);

// The bytes of a firmware packet after the frame and "AT+PRO=": first-packet flag, the low 16
// bits of the packets still to follow (high byte first), the length, the file bytes, CR LF.
std::string packetFields(bool first, std::uint32_t packetsToFollow, std::string_view chunk);

// The reply text: the datagram up to its first zero byte.
std::string_view replyText(const char* data, std::size_t length);

// True when word occurs anywhere in the reply text.
bool replyHas(std::string_view reply, std::string_view word);

// The module identifier of a search reply: the bytes from offset 1 up to the first ">", or up to
// the end of its text when there is none.
std::string moduleIdOf(const char* data, std::size_t length);
// The same, of a reply text, without a copy: the engines that share a link read it from every
// reply that arrives.
std::string_view moduleIdIn(std::string_view reply);

// True when the reply is moduleId's answer to a version query: "<" moduleId ">,+VER:".
bool isVersionReplyOf(std::string_view reply, std::string_view moduleId);

// The version text of a reply: from offset 25 to the first zero byte or the datagram's end;
// empty for a datagram of 25 bytes or less.
std::string versionTextOf(const char* data, std::size_t length);

// An address in the socket's form (first octet in the lowest byte) as dotted text.
std::string dottedAddress(std::uint32_t address);

}  // namespace upgrade
