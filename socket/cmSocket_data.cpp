// TcmSocket: sending and receiving.
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "cmSocket.h"
#include "datagram_io.h"
#include "interfaces.h"
#include "winsock_errors.h"

namespace {

// Stream bytes queued behind a slow peer; beyond this a send fails as out of buffers.
constexpr size_t kMaxPendingBytes = 64u << 20;

int lengthOf(const void* data, int length) {
    return length > 0 ? length : static_cast<int>(std::strlen(static_cast<const char*>(data)));
}

bool isTcp(TcmSocketProtocol p) {
    return p == cmTcpServer || p == cmTcpClient;
}

}  // namespace

bool TcmSocket::Send(const void* data, int length) {
    return SendTo(FSocket, data, length);
}

bool TcmSocket::SendTo(int socket, const void* data, int length) {
    if (data == nullptr || FSocket == -1) return false;
    length = lengthOf(data, length);
    const Endpoint* e = endpoint(socket);
    if (e && e->phase != Phase::Datagram) return sendStream(socket, static_cast<const char*>(data), length);
    const long sent = e ? sendDatagram(socket, data, length, nullptr)
                        : send(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    return checkResult(static_cast<int>(sent), "send() failed", errno) == length;
}

bool TcmSocket::SendTo(const char* host, unsigned short port, const void* data, int length) {
    return SendTo(get_ip_data(host, cmUnicast), port, data, length);
}

bool TcmSocket::SendTo(std::uint32_t ip, unsigned short port, const void* data, int length) {
    if (data == nullptr || FSocket == -1) return false;
    // Address 0, a host that did not resolve, is this computer to the system: never a destination.
    if (ip == 0) {
        reportFailure("send to() failed", kit::wsa::WSAHOST_NOT_FOUND);
        return false;
    }
    length = lengthOf(data, length);
    FAddr = {};
    FAddr.sin_family = AF_INET;
    FAddr.sin_addr.s_addr = ip;
    FAddr.sin_port = htons(port);
    const long sent = sendDatagram(FSocket, data, length, &FAddr);
    return checkResult(static_cast<int>(sent), "send to() failed", errno) != -1;
}

// Sends on a stream socket of this component. What the system does not take at once is queued
// in order and written when the socket drains (the one-shot write notification follows then), so
// a large send is never cut short.
bool TcmSocket::sendStream(int fd, const char* data, int length) {
    Endpoint* e = endpoint(fd);
    const size_t queued = e->pendingOut.size() - e->pendingSent;
    if (queued > 0) {
        if (queued + static_cast<size_t>(length) > kMaxPendingBytes) {
            checkResult(-1, "send() failed", ENOBUFS);
            return false;
        }
        e->pendingOut.append(data, static_cast<size_t>(length));
        return true;
    }
    long sent = send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (sent == -1 && errno != EAGAIN) {
        checkResult(-1, "send() failed", errno);
        return false;
    }
    if (sent < length) {
        sent = sent < 0 ? 0 : sent;
        e->pendingOut.assign(data + sent, static_cast<size_t>(length - sent));
        e->pendingSent = 0;
        e->writeArmed = true;
        applyInterest(fd);
    }
    return true;
}

// Hands queued bytes to the system while it takes them; what it took is announced by OnSent
// before a failure (the connection gone) drops the rest.
void TcmSocket::flushPending(int fd) {
    Endpoint* e = endpoint(fd);
    const kit::Lifetime::Witness life = e->life.witness();
    size_t handed = 0;
    int err = 0;
    while (e->pendingSent < e->pendingOut.size()) {
        const long sent = send(fd, e->pendingOut.data() + e->pendingSent,
                               e->pendingOut.size() - e->pendingSent, MSG_NOSIGNAL);
        if (sent > 0) {
            e->pendingSent += static_cast<size_t>(sent);
            handed += static_cast<size_t>(sent);
            continue;
        }
        if (errno != EAGAIN && errno != EINTR) err = errno;
        break;
    }
    if (err != 0 || e->pendingSent == e->pendingOut.size()) {
        e->pendingOut.clear();
        e->pendingSent = 0;
    } else if (e->pendingSent > e->pendingOut.size() / 2) {
        e->pendingOut.erase(0, e->pendingSent);
        e->pendingSent = 0;
    }
    applyInterest(fd);
    if (handed > 0) raise(OnSent, fd, static_cast<int>(handed));
    if (err != 0 && life.alive()) checkResult(-1, "send() failed", err);
}

std::size_t TcmSocket::Queued(int socket) const {
    const auto it = FEndpoints.find(socket);
    return it == FEndpoints.end() ? 0 : it->second.pendingOut.size() - it->second.pendingSent;
}

// Sends one datagram; on an interface-bound endpoint the source address is the bound one and
// broadcasts leave through the bound interface.
long TcmSocket::sendDatagram(int fd, const void* data, int length, const sockaddr_in* to) {
    const size_t size = static_cast<size_t>(length);
    if (!FInterface.active || fd != FSocket) return kit::sendDatagram(fd, data, size, to);
    const bool broadcast =
        to && (to->sin_addr.s_addr == INADDR_BROADCAST || to->sin_addr.s_addr == FInterface.broadcast);
    return kit::sendDatagram(fd, data, size, to, FInterface.address, broadcast ? FInterface.index : 0);
}

// Receives one datagram. One longer than the room fails as too long (EMSGSIZE), as on the
// platform the programs were made for, instead of arriving cut. An interface-bound endpoint takes
// only datagrams addressed to the bound address or broadcast on the bound interface; others (sent
// to another address of the machine) are dropped unseen. Only dropped datagrams waiting gives 0
// without an error.
long TcmSocket::receiveDatagram(int fd, char* buffer, int size, sockaddr* from) {
    const bool filtered = FInterface.active && fd == FSocket;
    bool dropped = false;
    for (;;) {
        kit::DatagramInfo info;
        const long n = kit::receiveDatagram(fd, buffer, static_cast<size_t>(size), info);
        if (n < 0) return dropped && errno == EAGAIN ? 0 : n;
        if (filtered && info.addressed && !forBoundInterface(info)) {
            dropped = true;
            continue;
        }
        if (from) std::memcpy(from, &info.from, sizeof info.from);
        if (info.truncated) {
            errno = EMSGSIZE;
            return -1;
        }
        return n;
    }
}

bool TcmSocket::forBoundInterface(const kit::DatagramInfo& info) const {
    const std::uint32_t to = info.to.s_addr;
    if (to == FInterface.address) return true;
    return (to == INADDR_BROADCAST || to == FInterface.broadcast) && info.ifindex == FInterface.index;
}

bool TcmSocket::bindToInterface(std::uint32_t address) {
    const auto iface = kit::broadcastInterfaceOf(address);
    if (!iface) return false;
    int on = 1;
    setsockopt(FSocket, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in any = FAddr;
    any.sin_addr.s_addr = INADDR_ANY;
    if (bind(FSocket, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        // The port is taken on some address: fall back to binding the address itself, which
        // reports whatever fails.
        on = 0;
        setsockopt(FSocket, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        return false;
    }
    FInterface = {true, address, iface->broadcast, iface->index};
    return true;
}

int TcmSocket::Receive(char* buffer, int size, int socket, sockaddr* from) {
    if (buffer == nullptr) return 0;
    if (socket == -1) socket = FSocket;
    const kit::Lifetime::Witness life = FLife.witness();
    long n;
    int err;
    Endpoint* e = endpoint(socket);
    if (e && e->phase == Phase::Datagram) {
        n = receiveDatagram(socket, buffer, size, from);
    } else if (from == nullptr) {
        n = recv(socket, buffer, static_cast<size_t>(size), 0);
    } else {
        socklen_t len = sizeof(sockaddr_in);
        n = recvfrom(socket, buffer, static_cast<size_t>(size), 0, from, &len);
    }
    err = errno;
    if (e) {
        e->readArmed = true;
        e->oobArmed = true;
        applyInterest(socket);
    }
    // After data from a stream the peer is the one it was connected to; otherwise ask the system,
    // which also reports a connection that is gone.
    const bool peerKnown = n > 0 && e && e->peerKnown;
    const sockaddr_in peer = peerKnown ? e->peer : sockaddr_in{};
    const int result = checkResult(static_cast<int>(n), from ? "recvfrom() failed" : "recv() failed", err);
    if (!life.alive()) return 0;
    if (from != nullptr && isTcp(Protocol)) {
        socklen_t len = sizeof(sockaddr_in);
        if (peerKnown) {
            std::memcpy(from, &peer, sizeof peer);
        } else {
            ErrorCheck(getpeername(socket, from, &len), "getpeername() failt!");
        }
    }
    return result == -1 ? 0 : result;
}
