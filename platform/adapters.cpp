#include "adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>

#include <cstdio>

#include "interfaces.h"

namespace platform {

std::vector<Adapter> listAdapters() {
    std::vector<Adapter> result;
    for (const kit::Ipv4Interface& i : kit::ipv4Interfaces()) {
        if (i.loopback) continue;
        const std::string address = inet_ntoa(in_addr{i.address});
        if (address.front() == '0') continue;
        bool listed = false;
        for (const Adapter& a : result) listed = listed || a.description == i.name;
        if (!listed) result.push_back({i.name, address});
    }
    return result;
}

std::string MacTextOf(const std::string& dotted) {
    in_addr wanted{};
    if (inet_pton(AF_INET, dotted.c_str(), &wanted) != 1) return {};
    // The interface holding the address; a secondary address carries a label ("eth0:1") of its
    // own, so the hardware address is found by the interface's index, not its name.
    int index = 0;
    for (const kit::Ipv4Interface& i : kit::ipv4Interfaces()) {
        if (i.address == wanted.s_addr) {
            index = i.index;
            break;
        }
    }
    if (index == 0) return {};

    std::string text;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        if (link->sll_ifindex != index || link->sll_halen != 6) continue;
        const unsigned char* m = link->sll_addr;
        char buf[18];
        std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
        text = buf;
        break;
    }
    freeifaddrs(list);
    return text;
}

}  // namespace platform
