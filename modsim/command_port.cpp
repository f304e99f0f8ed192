#include "command_port.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cstring>

#include "inet.h"

namespace modsim {

CommandPort::CommandPort(EventLoop& loop, const Log& log, CommandPortSetup setup,
                         std::vector<NetModule>& modules)
    : loop_(loop), log_(log), setup_(setup), modules_(modules), buffer_(65536) {}

CommandPort::~CommandPort() {
    if (socket_.valid()) loop_.unwatch(socket_.get());
}

std::string CommandPort::where() const {
    return formatAddress(makeAddress(setup_.bindAddress, setup_.port));
}

std::string CommandPort::open() {
    UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s.valid()) return systemError("socket");
    int on = 1;
    setsockopt(s.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    setsockopt(s.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in local = makeAddress(setup_.bindAddress, setup_.port);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        return systemError("bind " + where());
    }
    socket_ = std::move(s);
    loop_.watch(socket_.get(), EPOLLIN, [this](std::uint32_t) { onReadable(); });
    return {};
}

void CommandPort::onReadable() {
    // A bounded batch per wake-up keeps the serial side responsive under a flood.
    for (int batch = 0; batch < 64; ++batch) {
        sockaddr_in from{};
        iovec iov{buffer_.data(), buffer_.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(socket_.get(), &msg, 0);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                log_.notice(systemError("receive"));
            return;
        }
        int ifindex = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                ifindex = info.ipi_ifindex;
            }
        }
        dispatch(std::string_view(buffer_.data(), static_cast<std::size_t>(n)), from, ifindex);
    }
}

void CommandPort::dispatch(std::string_view datagram, const sockaddr_in& from, int ifindex) {
    std::string sender = formatAddress(from);
    Checked<Frame> frame = parseFrame(datagram);
    if (!frame.ok()) {
        log_.event("net: refused " + std::to_string(datagram.size()) + "-byte datagram from " + sender +
                   ": " + frame.refusal + " [" + printable(datagram) + "]");
        return;
    }
    auto now = NetModule::Clock::now();
    for (NetModule& module : modules_) {
        NetModule::Outcome out = module.handle(datagram, frame.value, now);
        log_.event(module.name() + " " + module.id() + ": " + out.what + " (from " + sender + ")");
        if (!out.reply) continue;
        sockaddr_in to = from;
        if (setup_.replyBroadcast) to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        if (setup_.replyDelay.count() > 0) {
            loop_.after(setup_.replyDelay,
                        [this, reply = std::move(*out.reply), to, ifindex] { send(reply, to, ifindex); });
        } else {
            send(*out.reply, to, ifindex);
        }
    }
}

void CommandPort::send(const std::string& reply, const sockaddr_in& to, int ifindex) {
    iovec iov{const_cast<char*>(reply.data()), reply.size()};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_in*>(&to);
    msg.msg_namelen = sizeof to;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    if (setup_.replyBroadcast && ifindex > 0) {
        // The limited broadcast leaves through the interface the request came in on.
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = ifindex;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    if (::sendmsg(socket_.get(), &msg, MSG_NOSIGNAL) < 0) {
        log_.notice(systemError("reply to " + formatAddress(to)));
    }
}

}  // namespace modsim
