#pragma once
// Peers of the window on loopback: plain sockets that never block, so that the test keeps the
// window's event loop running while it waits for them.
#include <string>
#include <string_view>

namespace duoporttest {

class Peer {
public:
    // A TCP client connected to 127.0.0.1:port.
    static Peer tcpClient(int port);
    // A UDP endpoint bound to 127.0.0.1 on a free port.
    static Peer udp();
    // A TCP listener on 127.0.0.1 on a free port, with room for `backlog` connections not yet
    // accepted; accept() takes the first.
    static Peer tcpListener(int backlog = 8);

    Peer() = default;  // no socket yet: a place for accept()
    Peer(Peer&& other) noexcept;
    Peer& operator=(Peer&& other) noexcept;
    ~Peer();

    int port() const;  // the local port
    bool send(std::string_view bytes);
    bool sendTo(int port, std::string_view bytes);
    // Everything received so far (reads what is waiting without blocking).
    const std::string& received();
    // True once the other side has closed the connection.
    bool closedByPeer();
    // For a listener: the connection of its first client, once there is one.
    bool accept(Peer& connection);
    void close();
    // An abortive close: the other side sees a reset.
    void reset();

private:
    explicit Peer(int fd) : fd_(fd) {}
    void poll();
    int fd_ = -1;
    std::string received_;
    bool eof_ = false;
};

}  // namespace duoporttest
