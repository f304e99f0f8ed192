#include "frame.h"

#include <cstdio>

namespace modsim {

namespace {

constexpr std::string_view kSearch = "AT\r\n";
constexpr std::string_view kVersion = "AT+VER=?\r\n";
constexpr std::string_view kUpgradeStart = "AT+PROST\r\n";
constexpr std::string_view kPacketPrefix = "AT+PRO=";
constexpr std::string_view kSetMacPrefix = "AT+MAC=";

bool isHexDigit(char c, bool lowerOnly) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (!lowerOnly && c >= 'A' && c <= 'F');
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && c != '"' && c != '\\') {
            out.push_back(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            out += hex;
        }
    }
    return out + "\"";
}

template <class T>
Checked<T> refuse(std::string why) {
    Checked<T> result;
    result.refusal = std::move(why);
    return result;
}

}  // namespace

Checked<Frame> parseFrame(std::string_view d) {
    if (d.empty()) return refuse<Frame>("empty datagram");
    if (d.size() > kMaxRequest) {
        return refuse<Frame>(std::to_string(d.size()) + " bytes, longer than any request (" +
                             std::to_string(kMaxRequest) + ")");
    }
    if (d[0] != '<') return refuse<Frame>("does not start with \"<\"");
    std::size_t targetEnd = d.find('>', 1);
    if (targetEnd == std::string_view::npos) return refuse<Frame>("no \">\" after the target");
    if (d.substr(targetEnd + 1, 2) != ",<") return refuse<Frame>("no \",<\" after the target");
    std::size_t macStart = targetEnd + 3;
    std::size_t macEnd = d.find('>', macStart);
    if (macEnd == std::string_view::npos) return refuse<Frame>("no \">\" after the host MAC");
    if (d.substr(macEnd + 1, 1) != ",") return refuse<Frame>("no \",\" after the host MAC");

    Frame f;
    f.target = d.substr(1, targetEnd - 1);
    f.hostMac = d.substr(macStart, macEnd - macStart);
    f.commandOffset = macEnd + 2;
    f.command = d.substr(f.commandOffset);
    if (!f.hostMac.empty() && !isMacText(f.hostMac, true)) {
        return refuse<Frame>("host MAC " + quoted(f.hostMac) +
                             " is neither empty nor a lower-case MAC text (xx:xx:xx:xx:xx:xx)");
    }
    Checked<Frame> result;
    result.value = f;
    return result;
}

Command classify(std::string_view command) {
    if (command == kSearch) return Command::Search;
    if (command == kVersion) return Command::Version;
    if (command == kUpgradeStart) return Command::UpgradeStart;
    if (command.starts_with(kPacketPrefix)) return Command::Packet;
    if (command.starts_with(kSetMacPrefix)) return Command::SetMac;
    return Command::Unknown;
}

const char* commandName(Command command) {
    switch (command) {
        case Command::Search:
            return "search";
        case Command::Version:
            return "version query";
        case Command::UpgradeStart:
            return "upgrade start";
        case Command::Packet:
            return "packet";
        case Command::SetMac:
            return "set MAC";
        case Command::Unknown:
            break;
    }
    return "unknown command";
}

Checked<FirmwarePacket> parsePacket(std::string_view d, const Frame& frame) {
    using P = FirmwarePacket;
    std::size_t p = frame.commandOffset + kPacketPrefix.size();
    if (d.size() < p + 4)
        return refuse<P>("packet header cut short at " + std::to_string(d.size()) + " bytes");
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(d[i]); };

    FirmwarePacket packet;
    if (byte(p) > 1) return refuse<P>("first-packet flag " + std::to_string(byte(p)) + " is neither 0 nor 1");
    packet.first = byte(p) == 1;
    packet.remaining = static_cast<std::uint16_t>(byte(p + 1) << 8 | byte(p + 2));
    std::size_t length = byte(p + 3);
    if (length < 1 || length > kMaxChunk) {
        return refuse<P>("data length " + std::to_string(length) + " outside 1..40");
    }
    std::size_t dataStart = p + 4;
    std::size_t end = dataStart + length + 2;
    if (end > d.size()) {
        return refuse<P>(std::to_string(length) + " data bytes and CR LF announced, datagram ends first");
    }
    if (d.substr(dataStart + length, 2) != "\r\n") return refuse<P>("no CR LF after the data");
    for (std::size_t i = end; i < d.size(); ++i) {
        if (d[i] != '\0') return refuse<P>("non-zero byte after CR LF at offset " + std::to_string(i));
    }
    packet.data = d.substr(dataStart, length);
    packet.last = d.size() != kPacketDatagram;
    if (!packet.last && length != kMaxChunk) {
        return refuse<P>(std::to_string(length) +
                         " data bytes in a 113-byte datagram: only the last packet " +
                         "carries fewer than 40");
    }
    if (packet.last && d.size() != length + kLastPacketExtra) {
        return refuse<P>("datagram of " + std::to_string(d.size()) +
                         " bytes: a packet is 113 bytes, the last " +
                         std::to_string(length + kLastPacketExtra) + " (data length + 53)");
    }
    if (packet.last && packet.remaining != 0) {
        return refuse<P>("last packet says " + std::to_string(packet.remaining) + " packets still follow");
    }
    Checked<P> result;
    result.value = packet;
    return result;
}

Checked<std::string> parseSetMac(std::string_view command) {
    using S = std::string;
    std::string_view body = command.substr(kSetMacPrefix.size());
    if (!body.ends_with("\r\n")) return refuse<S>("set MAC does not end with CR LF");
    body.remove_suffix(2);
    std::size_t field = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t colon = body.find(':', start);
        std::string_view text = body.substr(start, colon == std::string_view::npos ? colon : colon - start);
        ++field;
        if (field > 6) return refuse<S>("more than six MAC fields in " + quoted(body));
        if (text.size() != 2 || !isHexDigit(text[0], false) || !isHexDigit(text[1], false)) {
            return refuse<S>("MAC field " + std::to_string(field) + " " + quoted(text) +
                             " is not a pair of hexadecimal digits");
        }
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (field != 6) return refuse<S>("only " + std::to_string(field) + " MAC fields in " + quoted(body));
    Checked<S> result;
    result.value = std::string(body);
    return result;
}

bool isMacText(std::string_view text, bool lowerOnly) {
    if (text.size() != 17) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool ok = i % 3 == 2 ? text[i] == ':' : isHexDigit(text[i], lowerOnly);
        if (!ok) return false;
    }
    return true;
}

}  // namespace modsim
