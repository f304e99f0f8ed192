#include "module_protocol.h"

#include <cstring>

namespace upgrade {

std::string requestFrame(std::string_view targetId, std::string_view hostMac) {
    std::string frame = "<";
    frame.append(targetId).append(">,<").append(hostMac).append(">,");
    return frame;
}

std::string packetFields(bool first, std::uint32_t packetsToFollow, std::string_view chunk) {
    std::string fields;
    fields.push_back(first ? '\x01' : '\x00');
    fields.push_back(static_cast<char>(packetsToFollow >> 8 & 0xFF));
    fields.push_back(static_cast<char>(packetsToFollow & 0xFF));
    fields.push_back(static_cast<char>(chunk.size()));
    fields.append(chunk);
    fields.append("\r\n");
    return fields;
}

bool packetsFit(std::string_view targetId, std::string_view hostMac) {
    // The frame, "AT+PRO=", flag, count, length and CR LF besides the file bytes and identifiers.
    constexpr std::size_t kFixedBytes = 1 + 3 + 2 + 7 + 1 + 2 + 1 + 2;
    return kFixedBytes + targetId.size() + hostMac.size() <= static_cast<std::size_t>(kLastPacketOverhead);
}

std::string_view replyText(const char* data, std::size_t length) {
    return {data, strnlen(data, length)};
}

bool replyHas(std::string_view reply, std::string_view word) {
    return reply.find(word) != std::string_view::npos;
}

std::string_view moduleIdIn(std::string_view reply) {
    if (reply.size() <= 1) return {};
    const std::string_view rest = reply.substr(1);
    return rest.substr(0, rest.find('>'));
}

std::string moduleIdOf(const char* data, std::size_t length) {
    return std::string(moduleIdIn(replyText(data, length)));
}

bool isVersionReplyOf(std::string_view reply, std::string_view moduleId) {
    constexpr std::string_view kVersionMark = ">,+VER:";
    return reply.size() > moduleId.size() + kVersionMark.size() && reply.front() == '<' &&
           reply.substr(1, moduleId.size()) == moduleId &&
           reply.substr(1 + moduleId.size(), kVersionMark.size()) == kVersionMark;
}

std::string versionTextOf(const char* data, std::size_t length) {
    constexpr std::size_t kVersionOffset = 25;
    if (length <= kVersionOffset) return {};
    return std::string(replyText(data + kVersionOffset, length - kVersionOffset));
}

std::string dottedAddress(std::uint32_t address) {
    const auto octet = [&](int i) { return std::to_string(address >> (8 * i) & 0xFF); };
    return octet(0) + "." + octet(1) + "." + octet(2) + "." + octet(3);
}

}  // namespace upgrade
