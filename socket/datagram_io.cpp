#include "datagram_io.h"

#include <sys/socket.h>

#include <cstring>

namespace kit {

ssize_t receiveDatagram(int fd, void* buffer, std::size_t capacity, DatagramInfo& info) {
    iovec iov{buffer, capacity};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &info.from;
    msg.msg_namelen = sizeof info.from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &msg, 0);
    if (n < 0) return n;
    info.addressed = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo pktinfo;
            std::memcpy(&pktinfo, CMSG_DATA(c), sizeof pktinfo);
            info.to = pktinfo.ipi_addr;
            info.ifindex = pktinfo.ipi_ifindex;
            info.addressed = true;
        }
    }
    info.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
    return n;
}

ssize_t sendDatagram(int fd, const void* data, std::size_t size, const sockaddr_in* to, std::uint32_t source,
                     int ifindex) {
    iovec iov{const_cast<void*>(data), size};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(to);
    msg.msg_namelen = to ? sizeof *to : 0;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    if (source != 0 || ifindex != 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo pktinfo{};
        pktinfo.ipi_spec_dst.s_addr = source;
        pktinfo.ipi_ifindex = ifindex;
        std::memcpy(CMSG_DATA(c), &pktinfo, sizeof pktinfo);
    }
    return ::sendmsg(fd, &msg, MSG_NOSIGNAL);
}

}  // namespace kit
