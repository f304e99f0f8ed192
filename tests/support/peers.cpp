/*
 * Gives tests the far ends of a program's connections, built on Peer, which owns one non-blocking
 * descriptor. Incoming bytes take one path: pull() drains the descriptor into received_ and notes
 * the end of the connection in ended_, and the read methods take from that buffer, sleeping in
 * waitReadable() against a fixed deadline. nextDatagram() goes past the buffer and reads the
 * socket itself. The pty classes put such a peer on a terminal, and the remaining functions look
 * at descriptors and connections from outside or make test data.
 */
#include "peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace kittest {

namespace {

using Clock = std::chrono::steady_clock;

// The reason comes from errno, so this has to follow the failed system call before another one can
// overwrite it.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Close-on-exec keeps the programs a test starts from inheriting the socket; an inherited copy
// would hold a connection open after the test closed its own.
int newSocket(int domain, int type) {
    const int fd = ::socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket");
    return fd;
}

void setBlocking(int fd, bool on) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, on ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// Never negative, because poll() takes a negative timeout as "wait for ever". A deadline already
// passed gives 0, a look without waiting.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

}  // namespace

sockaddr_in ipv4Address(const std::string& ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    // Only dotted numbers pass: a host name such as "localhost" throws.
    if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) throw std::runtime_error("not an address: " + ip);
    return a;
}

Peer Peer::tcpSocket() {
    return Peer(newSocket(AF_INET, SOCK_STREAM));
}

Peer Peer::udpSocket() {
    return Peer(newSocket(AF_INET, SOCK_DGRAM));
}

Peer Peer::tcpListener(int backlog, const std::string& ip, int port) {
    Peer p = tcpSocket();
    if (port != 0) {
        // A fixed port may still be held by connections of an earlier test, waiting out their end.
        const int on = 1;
        setsockopt(p.fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    // The second step is skipped when the first fails, so errno still belongs to the step that
    // failed.
    if (!p.bindTo(ip, port) || !p.listen(backlog)) fail("listen on " + ip + ":" + std::to_string(port));
    return p;
}

Peer Peer::tcpClient(int port, const std::string& ip) {
    Peer p = tcpSocket();
    if (!p.connectTo(ip, port)) fail("connect to " + ip + ":" + std::to_string(port));
    return p;
}

Peer Peer::udp(const std::string& ip, int port) {
    Peer p = udpSocket();
    if (!p.bindTo(ip, port)) fail("bind " + ip + ":" + std::to_string(port));
    return p;
}

Peer Peer::closedTcpPort() {
    // Bound but never listening: the system refuses every connection to it.
    Peer p = tcpSocket();
    if (!p.bindTo(kLoopback, 0)) fail("bind");
    return p;
}

Peer Peer::closedUdpPort() {
    // A socket connected elsewhere receives nothing from other senders, so for them the port is
    // unreachable; port 1 of 127.0.0.1 never sends.
    Peer p = udpSocket();
    if (!p.bindTo(kLoopback, 0) || !p.connectTo(kLoopback, 1)) fail("bind");
    return p;
}

Peer Peer::unixClient(const std::string& path) {
    Peer p(newSocket(AF_UNIX, SOCK_STREAM));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    // Blocking for the connect alone: it then waits for room in the listener's queue, where a
    // non-blocking attempt would fail at once.
    setBlocking(p.fd_, true);
    if (::connect(p.fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) fail("connect to " + path);
    setBlocking(p.fd_, false);
    return p;
}

Peer Peer::serialLine(const std::string& path) {
    // O_NOCTTY keeps the device from becoming this process's controlling terminal. For a failed
    // open the constructor makes no system call, so errno still tells why.
    Peer p(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!p.valid()) fail("open " + path);
    termios t{};
    tcgetattr(p.fd_, &t);
    // Raw mode turns off echo, line editing and character translation, so bytes pass unchanged and
    // without waiting for a newline.
    cfmakeraw(&t);
    cfsetspeed(&t, B115200);
    tcsetattr(p.fd_, TCSANOW, &t);
    return p;
}

bool Peer::bindTo(const std::string& ip, int port) {
    const sockaddr_in a = ipv4Address(ip, port);
    return ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

bool Peer::listen(int backlog) {
    return ::listen(fd_, backlog) == 0;
}

bool Peer::connectTo(const std::string& ip, int port) {
    const sockaddr_in a = ipv4Address(ip, port);
    // On a non-blocking socket connect() would return before the outcome is known, so the socket
    // blocks for this one call.
    setBlocking(fd_, true);
    const bool connected = ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    setBlocking(fd_, false);
    return connected;
}

bool Peer::startConnecting(const std::string& ip, int port) {
    const sockaddr_in a = ipv4Address(ip, port);
    // EINPROGRESS is the normal answer of a non-blocking TCP connect and counts as started;
    // whether it succeeds shows only later.
    return ::connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS;
}

Peer::Peer(int fd) : fd_(fd) {
    socklen_t len = sizeof socketType_;
    // A terminal is no socket, so getsockopt fails and the type becomes 0, which makes send() use
    // write().
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_TYPE, &socketType_, &len) != 0) socketType_ = 0;
}

Peer::Peer(Peer&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      socketType_(other.socketType_),
      ended_(other.ended_),
      received_(std::move(other.received_)) {}

Peer& Peer::operator=(Peer&& other) noexcept {
    // Without this check a self-assignment would close the descriptor it is meant to keep.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        socketType_ = other.socketType_;
        ended_ = other.ended_;
        received_ = std::move(other.received_);
    }
    return *this;
}

Peer::~Peer() {
    close();
}

sockaddr_in Peer::localAddress() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return a;
}

int Peer::port() const {
    return ntohs(localAddress().sin_port);
}

bool Peer::send(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // The system may take only a part: if 65536 of 100000 bytes go, the next round offers the
        // 34464 left. MSG_NOSIGNAL turns a vanished reader into an error instead of a SIGPIPE that
        // ends the test. Empty input returns true without a call, so an empty datagram needs
        // sendTo().
        const ssize_t n = socketType_ ? ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                                      : ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool Peer::sendTo(int port, std::string_view datagram, const std::string& ip) const {
    return sendTo(ipv4Address(ip, port), datagram);
}

bool Peer::sendTo(const sockaddr_in& to, std::string_view datagram) const {
    return ::sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(datagram.size());
}

void Peer::pull() {
    if (fd_ < 0) return;
    // 64 KiB holds the largest UDP datagram, so none is cut. The buffer is shared by the peers of
    // a thread, which works because its content is copied out at once.
    static thread_local std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        const bool datagram = socketType_ == SOCK_DGRAM;
        // Zero bytes mean the end of a stream, but on a datagram socket just an empty datagram.
        if (n > 0 || (n == 0 && datagram)) {
            received_.append(buffer.data(), static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || datagram)) {
            return;  // nothing more now; a datagram socket's error ends nothing
        } else if (n == 0 || errno != EINTR) {
            // The end of a connection, a reset, or a pty whose other end went away.
            ended_ = true;
            return;
        }
    }
}

bool Peer::waitReadable(Clock::time_point deadline) const {
    pollfd p{fd_, POLLIN, 0};
    // Also true on a hang-up or an error, so the pull() that follows gets to see the end of the
    // connection.
    return ::poll(&p, 1, millisecondsUntil(deadline)) > 0;
}

const std::string& Peer::received() {
    pull();
    // A reference to the live buffer: later reads on this peer change what it shows.
    return received_;
}

bool Peer::closedByPeer() {
    pull();
    return ended_;
}

bool Peer::closedWithin(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Each round drains the socket; unread data would make waitReadable() return at once, again
    // and again. The bytes stay in received_ for a later read.
    while (!closedByPeer() && waitReadable(deadline)) {
    }
    return ended_;
}

std::string Peer::readBytes(std::size_t n, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    pull();
    while (received_.size() < n && !ended_ && waitReadable(deadline)) pull();
    // With "abcdef" waiting and n = 4 this takes "abcd" and leaves "ef" for the next read.
    std::string taken = received_.substr(0, n);
    received_.erase(0, taken.size());
    return taken;
}

std::string Peer::readUntil(const std::vector<std::string>& endings, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (pull();; pull()) {
        std::size_t end = std::string::npos;
        for (const std::string& e : endings) {
            const std::size_t at = received_.find(e);
            // The ending that finishes first wins, whatever its place in the list: in "a;b\n" the
            // endings "\n" and ";" finish at 4 and 2, so "a;" is taken. Each round searches the
            // whole buffer, so an ending split over two reads is found.
            if (at != std::string::npos) end = std::min(end, at + e.size());
        }
        if (end != std::string::npos) {
            std::string taken = received_.substr(0, end);
            received_.erase(0, end);
            return taken;
        }
        if (ended_ || !waitReadable(deadline)) return std::exchange(received_, {});
    }
}

std::string Peer::readAvailable(std::chrono::milliseconds wait) {
    pull();
    if (received_.empty() && !ended_ && waitReadable(Clock::now() + wait)) pull();
    return std::exchange(received_, {});
}

std::optional<Peer::Datagram> Peer::nextDatagram() {
    // Datagrams that received() or another buffered read already pulled do not show up here, so a
    // test should keep to one way of reading.
    static thread_local std::vector<char> buffer(1 << 16);
    Datagram d;
    socklen_t len = sizeof d.from;
    const ssize_t n =
        ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&d.from), &len);
    if (n < 0) return std::nullopt;
    d.bytes.assign(buffer.data(), static_cast<std::size_t>(n));
    return d;
}

Peer Peer::accept(std::chrono::milliseconds timeout) {
    if (!waitReadable(Clock::now() + timeout)) return Peer();
    // The flags are passed again because an accepted socket does not inherit them from the
    // listener on Linux.
    return Peer(::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

void Peer::close() {
    if (fd_ >= 0) ::close(fd_);
    // The -1 makes a second close do nothing. Bytes already in received_ can still be taken.
    fd_ = -1;
}

void Peer::reset() {
    // Lingering switched on with a time of zero makes close() drop unsent data and send a reset
    // instead of the normal ending.
    const linger abortive{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close();
}

namespace {

std::vector<std::string> socatPair(const std::string& a, const std::string& b) {
    return {"socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b};
}

}  // namespace

PtyPair::PtyPair(const std::string& dir, const std::string& name)
    : programEnd_(dir + "/" + name + "A"), socat_(socatPair(programEnd_, dir + "/" + name + "B")) {
    const std::string testEnd = dir + "/" + name + "B";
    // socat creates the links some time after it starts, so opening the test's end earlier could
    // fail. If this throws, the socat_ member is already built and its destructor ends the
    // process.
    if (!waitUntil([&] { return std::filesystem::exists(programEnd_) && std::filesystem::exists(testEnd); },
                   kPatience)) {
        throw std::runtime_error("socat made no pty pair: " + socat_.stderrText());
    }
    line_ = Peer::serialLine(testEnd);
}

void PtyPair::vanish() {
    line_.close();
    socat_.terminate();
}

StuckPty::StuckPty() : master_(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    // The other end can be opened only after grantpt and unlockpt.
    if (!master_.valid() || grantpt(master_.fd()) != 0 || unlockpt(master_.fd()) != 0) fail("pty");
    programEnd_ = ptsname(master_.fd());
}

int openDescriptors() {
    int n = 0;
    // F_GETFD fails only for a number that is not open. Descriptors from 4096 up are not counted.
    for (int fd = 0; fd < 4096; ++fd) n += fcntl(fd, F_GETFD) != -1;
    return n;
}

bool connectionAttemptUnderWay(int port) {
    std::ifstream table("/proc/net/tcp");
    char remote[16];
    // The table shows the address as a hexadecimal word, reversed on little-endian machines, and
    // the port in plain hexadecimal: port 8080 gives "0100007F:1F90".
    std::snprintf(remote, sizeof remote, "0100007F:%04X", static_cast<unsigned>(port));
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, state;
        fields >> slot >> local >> peer >> state;
        if (peer == remote && state == "02") return true;  // SYN_SENT
    }
    return false;
}

std::string randomBytes(std::size_t n, unsigned seed) {
    // The standard fixes the output of mt19937, so a seed gives the same bytes on every platform.
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random() & 0xFF);
    return s;
}

}  // namespace kittest
