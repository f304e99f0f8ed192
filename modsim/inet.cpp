#include "inet.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

namespace modsim {

std::optional<in_addr> parseIpv4(std::string_view text) {
    std::uint32_t value = 0;
    int fields = 0;
    std::size_t i = 0;
    while (fields < 4) {
        std::size_t start = i;
        unsigned field = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
            field = field * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
        }
        if (i == start || field > 255) return std::nullopt;
        value = value << 8 | field;
        ++fields;
        if (fields < 4) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
    }
    if (i != text.size()) return std::nullopt;
    in_addr address{};
    address.s_addr = htonl(value);
    return address;
}

sockaddr_in makeAddress(in_addr address, std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = address;
    a.sin_port = htons(port);
    return a;
}

std::string formatIpv4(in_addr address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::string formatAddress(const sockaddr_in& address) {
    return formatIpv4(address.sin_addr) + ":" + std::to_string(ntohs(address.sin_port));
}

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace modsim
