#pragma once
// UDP with the interface in view: receiving tells where a datagram came in, to which address it
// was sent and whether it was cut; sending can choose the source address and the interface,
// which a limited broadcast (255.255.255.255) needs wherever no route picks one. Where and to
// which address come with IP_PKTINFO switched on for the socket.
#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace kit {

struct DatagramInfo {
    sockaddr_in from{};
    in_addr to{};            // destination address in the datagram's header
    int ifindex = 0;         // interface it came in on
    bool addressed = false;  // to and ifindex are known (IP_PKTINFO is on)
    bool truncated = false;  // longer than the buffer: the rest is lost
};

// One datagram into buffer; its size (as much as fitted), or -1 with errno.
ssize_t receiveDatagram(int fd, void* buffer, std::size_t capacity, DatagramInfo& info);

// Sends one datagram to `to` (none: the connected peer), with source address `source` and out of
// interface `ifindex` where they are not 0 (otherwise as the routes choose).
ssize_t sendDatagram(int fd, const void* data, std::size_t size, const sockaddr_in* to,
                     std::uint32_t source = 0, int ifindex = 0);

}  // namespace kit
