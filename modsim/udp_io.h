#pragma once
// UDP with the interface in view: receiving tells where a datagram came in and to which address
// it was sent; sending can name the interface, which a limited broadcast (255.255.255.255) needs
// wherever no route picks one. The socket must have IP_PKTINFO switched on.
#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace modsim {

struct DatagramInfo {
    sockaddr_in from{};
    in_addr to{};     // destination address in the datagram's header
    int ifindex = 0;  // interface it came in on
};

// One datagram into buffer; its size, or -1 with errno.
ssize_t receiveDatagram(int fd, char* buffer, std::size_t capacity, DatagramInfo& info);
// Sends bytes to to, out of interface ifindex when it is not 0.
ssize_t sendDatagram(int fd, std::string_view bytes, const sockaddr_in& to, int ifindex);

}  // namespace modsim
