#include "interfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace kit {

std::vector<Ipv4Interface> ipv4Interfaces() {
    std::vector<Ipv4Interface> result;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return result;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        Ipv4Interface i;
        i.name = a->ifa_name;
        i.index = static_cast<int>(if_nametoindex(a->ifa_name));
        i.address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        if ((a->ifa_flags & IFF_BROADCAST) && a->ifa_broadaddr) {
            i.broadcast = reinterpret_cast<const sockaddr_in*>(a->ifa_broadaddr)->sin_addr.s_addr;
        }
        i.up = a->ifa_flags & IFF_UP;
        i.loopback = a->ifa_flags & IFF_LOOPBACK;
        result.push_back(std::move(i));
    }
    freeifaddrs(list);
    return result;
}

std::optional<Ipv4Interface> broadcastInterfaceOf(std::uint32_t address) {
    for (auto& i : ipv4Interfaces()) {
        if (i.address == address && i.broadcast != 0 && !i.loopback) return i;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> firstLanAddress() {
    for (const auto& i : ipv4Interfaces()) {
        if (i.up && !i.loopback) return i.address;
    }
    return std::nullopt;
}

}  // namespace kit
