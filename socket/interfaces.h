#pragma once
// The machine's IPv4 interfaces as the socket component needs them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kit {

struct Ipv4Interface {
    std::string name;
    int index = 0;
    std::uint32_t address = 0;    // network byte order
    std::uint32_t broadcast = 0;  // network byte order; 0 when the interface has none
    bool up = false;
    bool loopback = false;
};

// IPv4 addresses of the machine's interfaces, in system order.
std::vector<Ipv4Interface> ipv4Interfaces();

// The interface that holds address (network byte order) and can broadcast, if any.
std::optional<Ipv4Interface> broadcastInterfaceOf(std::uint32_t address);

// The first IPv4 address of an interface that is up and not loopback.
std::optional<std::uint32_t> firstLanAddress();

}  // namespace kit
