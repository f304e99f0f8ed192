#include "udp_io.h"

#include <sys/socket.h>

#include <cstring>

namespace modsim {

ssize_t receiveDatagram(int fd, char* buffer, std::size_t capacity, DatagramInfo& info) {
    iovec iov{buffer, capacity};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr msg{};
    msg.msg_name = &info.from;
    msg.msg_namelen = sizeof info.from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd, &msg, 0);
    if (n < 0) return n;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo pktinfo;
            std::memcpy(&pktinfo, CMSG_DATA(c), sizeof pktinfo);
            info.to = pktinfo.ipi_addr;
            info.ifindex = pktinfo.ipi_ifindex;
        }
    }
    return n;
}

ssize_t sendDatagram(int fd, std::string_view bytes, const sockaddr_in& to, int ifindex) {
    iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(&to);
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    if (ifindex > 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo pktinfo{};
        pktinfo.ipi_ifindex = ifindex;
        std::memcpy(CMSG_DATA(c), &pktinfo, sizeof pktinfo);
    }
    return ::sendmsg(fd, &msg, MSG_NOSIGNAL);
}

}  // namespace modsim
