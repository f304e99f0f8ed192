#pragma once
// A TcmSocket on an epoll loop with every event recorded as one line, and plain blocking peers
// on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cmSocket.h"
#include "poll_notifier.h"

namespace sockettest {

using namespace std::chrono_literals;

// A host name that does not resolve. Its first label is longer than a name may have, so the
// resolver refuses it itself: the test sends no query to a name server.
inline const std::string kUnresolvableHost = std::string(64, 'x') + ".invalid";

inline std::string dotted(std::uint32_t ip) {
    in_addr a{ip};
    return inet_ntoa(a);
}

// A plain blocking socket owned by the test.
class Peer {
public:
    explicit Peer(int type = SOCK_STREAM) : fd_(socket(AF_INET, type | SOCK_CLOEXEC, 0)) {}
    ~Peer() { closeNow(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    int fd() const { return fd_; }
    bool bindTo(const char* ip, int port) {
        sockaddr_in a = address(ip, port);
        return bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    // Listens on 127.0.0.1 at a port of the system's choosing.
    bool listenOnLoopback(int backlog = 1) { return bindTo("127.0.0.1", 0) && listen(fd_, backlog) == 0; }
    bool connectTo(const char* ip, int port) {
        sockaddr_in a = address(ip, port);
        return connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    int localPort() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    void sendText(const std::string& s) {
        ASSERT_EQ(send(fd_, s.data(), s.size(), MSG_NOSIGNAL), (long)s.size());
    }
    void sendTo(const char* ip, int port, const std::string& s) {
        sockaddr_in a = address(ip, port);
        ASSERT_EQ(sendto(fd_, s.data(), s.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
                  (long)s.size());
    }
    // Reads exactly n bytes (or what comes before EOF / the timeout).
    std::string readBytes(size_t n, int timeoutMs = 5000) {
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string out;
        char buf[65536];
        while (out.size() < n) {
            long r = recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0) break;
            out.append(buf, static_cast<size_t>(r));
        }
        return out;
    }
    void resetNow() {  // an abortive close: the other side sees a reset
        linger l{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        closeNow();
    }
    void closeNow() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    static sockaddr_in address(const char* ip, int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, ip, &a.sin_addr);
        return a;
    }

private:
    int fd_;
};

class SocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        sock = std::make_unique<TcmSocket>(loop);
        bindRecorder(*sock);
    }

    void bindRecorder(TcmSocket& s) {
        s.OnError = [this](TcmSocket*, int code, const char* text) {
            events.push_back("error " + std::to_string(code) + " " + text);
        };
        s.OnActiveChanged = [this](TcmSocket* sender) {
            events.push_back(std::string("active ") + (sender->Active() ? "1" : "0"));
        };
        s.OnAccept = [this](TcmSocket*, int, std::uint32_t ip, std::uint16_t port) {
            events.push_back("accept " + dotted(ip) + ":" + std::to_string(port));
        };
        s.OnDiscard = [this](TcmSocket*, int, std::uint32_t ip, std::uint16_t port) {
            events.push_back("discard " + dotted(ip) + ":" + std::to_string(port));
        };
        s.OnReceive = [this](TcmSocket*, int, std::uint16_t port, std::uint32_t ip, const char* data,
                             int len) {
            received.append(data, static_cast<size_t>(len));
            events.push_back("receive " + std::to_string(len) + " from " + dotted(ip) + ":" +
                             std::to_string(port));
        };
    }

    // Makes s a TCP client from 127.0.0.1 of host:port (opened by the caller).
    static void makeClientOf(TcmSocket& s, const std::string& host, int port) {
        s.Protocol = cmTcpClient;
        s.LocalHost = "127.0.0.1";
        s.RemoteHost = host;
        s.RemotePort = port;
    }

    // Opens a TCP server on 127.0.0.1 at an ephemeral port; returns the port.
    int openServer(TcmSocket& s) {
        s.Protocol = cmTcpServer;
        s.LocalHost = "127.0.0.1";
        s.LocalPort = 0;
        s.SetActive(true);
        EXPECT_TRUE(s.Active());
        return s.LocalPort;
    }

    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
        return loop.runUntil(done, timeout);
    }
    bool runUntilEvents(size_t n) {
        return runUntil([&] { return events.size() >= n; });
    }
    void settle() {
        loop.runUntil([] { return false; }, 50ms);
    }

    size_t countOf(const std::string& prefix) const {
        size_t n = 0;
        for (const auto& e : events) n += e.rfind(prefix, 0) == 0;
        return n;
    }

    kit::PollNotifier loop;
    std::vector<std::string> events;
    std::string received;
    std::unique_ptr<TcmSocket> sock;  // last: destroyed first, while the recorder's targets live
};

}  // namespace sockettest
