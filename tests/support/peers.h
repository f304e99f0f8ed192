#pragma once
// The peers a test puts around a program: TCP and UDP sockets on loopback (or a lab address), a
// Unix stream client, serial lines. Each peer owns one descriptor that never blocks, so a test
// may poll it from an event loop; what arrives is kept until the test takes it, and every read
// that waits has a timeout, so that a failing check shows what was there instead of hanging.
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"

namespace kittest {

using namespace std::chrono_literals;

// How long a test waits for something it expects to come.
inline constexpr std::chrono::milliseconds kPatience = 10s;
inline constexpr const char* kLoopback = "127.0.0.1";

// A host name that does not resolve. Its first label is longer than a name may have, so the
// resolver refuses it itself: no query goes to a name server.
inline const std::string kUnresolvableHost = std::string(64, 'x') + ".invalid";

sockaddr_in ipv4Address(const std::string& ip, int port);

class Peer {
public:
    // Ready-made peers; each throws std::runtime_error saying what failed.
    // A listener with room for `backlog` connections not accepted yet.
    static Peer tcpListener(int backlog = 8, const std::string& ip = kLoopback, int port = 0);
    static Peer tcpClient(int port, const std::string& ip = kLoopback);  // connected
    static Peer udp(const std::string& ip = kLoopback, int port = 0);    // bound
    // A port of 127.0.0.1 that this peer holds and where nothing answers: a connection there is
    // refused, a datagram there is answered with "port unreachable", and no other program can
    // take the port while the peer lives.
    static Peer closedTcpPort();
    static Peer closedUdpPort();
    static Peer unixClient(const std::string& path);
    // A terminal device, raw at 115200 baud.
    static Peer serialLine(const std::string& path);

    // Sockets set up step by step (options, bind, listen, connect); each step says whether it
    // worked, for tests that check exactly that.
    static Peer tcpSocket();
    static Peer udpSocket();
    bool bindTo(const std::string& ip, int port);
    bool listen(int backlog);
    bool connectTo(const std::string& ip, int port);        // waits until connected or refused
    bool startConnecting(const std::string& ip, int port);  // leaves the connection under way

    Peer() = default;       // no descriptor: a place to move a peer into
    explicit Peer(int fd);  // takes the descriptor over
    Peer(Peer&& other) noexcept;
    Peer& operator=(Peer&& other) noexcept;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer();

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    sockaddr_in localAddress() const;
    int port() const;  // the local port

    // Sends every byte, waiting while the other side's buffer is full; false on an error.
    bool send(std::string_view bytes);
    bool sendTo(int port, std::string_view datagram, const std::string& ip = kLoopback) const;
    bool sendTo(const sockaddr_in& to, std::string_view datagram) const;

    // What arrived and was not taken yet (reads what waits, without waiting). Datagrams follow
    // one another.
    const std::string& received();
    // True once the other side has closed or reset the connection (reads what waits).
    bool closedByPeer();
    bool closedWithin(std::chrono::milliseconds timeout = kPatience);
    // Takes n bytes; fewer when the connection ends or the timeout passes first.
    std::string readBytes(std::size_t n, std::chrono::milliseconds timeout = kPatience);
    // Takes the bytes up to and with the first of the endings; everything that came when none
    // came within the timeout.
    std::string readUntil(const std::vector<std::string>& endings,
                          std::chrono::milliseconds timeout = kPatience);
    // Takes what arrived, waiting up to `wait` for the first byte when nothing is there.
    std::string readAvailable(std::chrono::milliseconds wait);

    // One datagram at a time, with its sender (for peers that answer each request).
    struct Datagram {
        std::string bytes;
        sockaddr_in from{};
    };
    std::optional<Datagram> nextDatagram();  // without waiting

    // A listener's next connection; a peer without descriptor when none came within the timeout.
    Peer accept(std::chrono::milliseconds timeout = 0ms);

    void close();
    // An abortive close: the other side sees a reset.
    void reset();

private:
    void pull();
    bool waitReadable(std::chrono::steady_clock::time_point deadline) const;
    int fd_ = -1;
    int socketType_ = 0;  // SOCK_STREAM, SOCK_DGRAM, or 0 for a terminal
    bool ended_ = false;
    std::string received_;
};

// Two linked ptys made by socat, as a serial cable between the program under test and the test.
class PtyPair {
public:
    // The program's end is dir/<name>A, the test's end dir/<name>B, opened as line().
    PtyPair(const std::string& dir, const std::string& name);
    const std::string& programEnd() const { return programEnd_; }
    Peer& line() { return line_; }
    // The cable goes away, as a pulled adapter does.
    void vanish();

private:
    std::string programEnd_;
    ChildProcess socat_;
    Peer line_;
};

// A pty whose other end is never read: what is written to it stays queued once its buffer is full.
class StuckPty {
public:
    StuckPty();
    const std::string& programEnd() const { return programEnd_; }

private:
    Peer master_;
    std::string programEnd_;
};

// The descriptors this process has open.
int openDescriptors();

// Whether this machine has a TCP connection attempt under way (SYN sent, no answer yet) towards
// 127.0.0.1:port.
bool connectionAttemptUnderWay(int port);

// n bytes of every value, the same for the same seed.
std::string randomBytes(std::size_t n, unsigned seed);

}  // namespace kittest
