#pragma once
// The computer's network adapters as the upgrade assistant lists them, and the MAC address of
// the adapter holding an address. No Qt: the engine, the CLI and the window share it.
#include <string>
#include <vector>

namespace platform {

struct Adapter {
    std::string description;  // the interface name
    std::string address;      // its first IPv4 address, dotted
};

// IPv4 adapters in system order, each once with its first address. Loopback interfaces and
// addresses beginning with "0" are left out.
std::vector<Adapter> listAdapters();

// The hardware address of the interface that holds the dotted IPv4 address, as six two-digit
// lowercase hexadecimal bytes joined by ":"; empty when no interface holds it or it has no
// six-byte hardware address.
std::string MacTextOf(const std::string& dotted);

}  // namespace platform
