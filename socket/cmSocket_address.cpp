// TcmSocket: host texts to IPv4 addresses and back.
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstring>

#include "cmSocket.h"
#include "interfaces.h"

namespace {

bool isLoopback(std::uint32_t address) {
    return (ntohl(address) >> 24) == 127;
}

// The addresses a name resolves to, in the resolver's order.
std::vector<std::uint32_t> lookup(const char* name) {
    std::vector<std::uint32_t> result;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0) return result;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        result.push_back(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
    }
    freeaddrinfo(list);
    return result;
}

// The computer's own address: what its host name resolves to, unless that is only loopback
// (as Debian maps it) or nothing, when the first address of a LAN interface stands in, as the
// lookup of the own name gives on the platform the programs were made for.
std::uint32_t ownAddress() {
    const std::vector<std::uint32_t> found = lookup(TcmSocket::HostName().c_str());
    for (std::uint32_t a : found) {
        if (!isLoopback(a)) return a;
    }
    if (const auto lan = kit::firstLanAddress()) return *lan;
    return found.empty() ? 0 : found.front();
}

}  // namespace

bool TcmSocket::isValidIP(const char* text) {
    return text != nullptr && std::strlen(text) >= 7 && inet_addr(text) != INADDR_NONE;
}

std::uint32_t TcmSocket::IP_UnicastToBroadcast(std::uint32_t ip) {
    // Octets as they lie in memory: the first octet is the lowest byte.
    const std::uint32_t first = ip & 0xFFu;
    if (first == 0 || first > 223) return ip;
    ip |= 0xFF000000u;                    // class C and above: x.y.z.255
    if (first <= 191) ip |= 0x00FF0000u;  // class B: x.y.255.255
    if (first <= 127) ip |= 0x0000FF00u;  // class A: x.255.255.255
    return ip;
}

bool TcmSocket::resolve(const char* name, std::uint32_t& address) {
    if (isValidIP(name)) {
        address = inet_addr(name);
    } else if (name == nullptr || *name == 0) {
        address = ownAddress();
    } else {
        const std::vector<std::uint32_t> found = lookup(name);
        address = found.empty() ? 0 : found.front();
        return !found.empty();
    }
    return true;
}

std::uint32_t TcmSocket::get_ip_data(const char* name, TcmCastMode mode) {
    if (!wsa_startup()) return 0xFFFFFFFFu;
    std::uint32_t address = 0;
    resolve(name, address);
    return mode == cmBroadcast ? IP_UnicastToBroadcast(address) : address;
}

std::string TcmSocket::BroadcastIP(const char* name) {
    return HostIP(get_ip_data(name, cmBroadcast));
}

std::string TcmSocket::HostName() {
    if (!wsa_startup()) return {};
    char name[32];
    // A name that does not fit the 32 bytes counts as a failure, as on the original platform.
    if (gethostname(name, sizeof name) != 0 || std::memchr(name, 0, sizeof name) == nullptr) return {};
    return name;
}

std::string TcmSocket::HostIP(std::uint32_t ip) {
    if (ip == 0xFFFFFFFFu) ip = get_ip_data(nullptr, cmUnicast);
    if (ip == 0xFFFFFFFFu) return {};
    in_addr a{ip};
    return inet_ntoa(a);
}
