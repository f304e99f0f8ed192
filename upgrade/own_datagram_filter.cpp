#include "own_datagram_filter.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <sys/socket.h>

namespace upgrade {

bool dropDatagramsFrom(int socket, std::uint32_t address) {
    sock_filter code[] = {
        // The IPv4 source address, read relative to the network header (loads are big-endian).
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_NET_OFF + 12)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohl(address), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0),            // from the address: dropped
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),  // anything else: kept whole
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    return setsockopt(socket, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

}  // namespace upgrade
