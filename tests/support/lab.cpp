/*
 * Computes module host names and addresses, and recognises the lab by an address of this machine's
 * interfaces.
 */
#include "lab.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

namespace kittest::lab {

std::string moduleNamespace(int k) {
    return "dplab-m" + std::to_string(k);
}
std::string moduleAddress(int k) {
    return "192.168.1." + std::to_string(200 - k);
}

bool insidePc() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    in_addr pc{};
    inet_pton(AF_INET, kPcAddress, &pc);
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface without an address has a null ifa_addr.
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == pc.s_addr) {
            found = true;
        }
    }
    freeifaddrs(list);
    return found;
}

}  // namespace kittest::lab
