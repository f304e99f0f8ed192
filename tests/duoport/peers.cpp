#include "peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace duoporttest {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int make(int type) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    return fd;
}

void bindLoopback(int fd) {
    const sockaddr_in a = loopback(0);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
}

void makeNonBlocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

Peer Peer::tcpClient(int port) {
    Peer p(make(SOCK_STREAM));
    const sockaddr_in a = loopback(port);
    // On loopback the connection is made by the kernel at once, before the server accepts it.
    if (connect(p.fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("connect");
    makeNonBlocking(p.fd_);
    return p;
}

Peer Peer::udp() {
    Peer p(make(SOCK_DGRAM));
    bindLoopback(p.fd_);
    makeNonBlocking(p.fd_);
    return p;
}

Peer Peer::tcpListener(int backlog) {
    Peer p(make(SOCK_STREAM));
    bindLoopback(p.fd_);
    listen(p.fd_, backlog);
    makeNonBlocking(p.fd_);
    return p;
}

Peer::Peer(Peer&& other) noexcept : fd_(other.fd_), received_(std::move(other.received_)), eof_(other.eof_) {
    other.fd_ = -1;
}

Peer& Peer::operator=(Peer&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        received_ = std::move(other.received_);
        eof_ = other.eof_;
        other.fd_ = -1;
    }
    return *this;
}

Peer::~Peer() {
    close();
}

int Peer::port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

bool Peer::send(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const long n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool Peer::sendTo(int port, std::string_view bytes) {
    const sockaddr_in a = loopback(port);
    return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a) ==
           static_cast<long>(bytes.size());
}

void Peer::poll() {
    if (fd_ < 0) return;
    char buf[65536];
    for (;;) {
        const long n = recv(fd_, buf, sizeof buf, 0);
        if (n > 0) {
            received_.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) eof_ = true;
        if (n < 0 && (errno == ECONNRESET)) eof_ = true;
        return;
    }
}

const std::string& Peer::received() {
    poll();
    return received_;
}

bool Peer::closedByPeer() {
    poll();
    return eof_;
}

bool Peer::accept(Peer& connection) {
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return false;
    connection = Peer(fd);
    return true;
}

void Peer::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void Peer::reset() {
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
}

}  // namespace duoporttest
