// The limits that keep a TCP server usable under load: one flooding client cannot starve the
// others, a peer that never reads cannot make the send queue grow without end, and running out
// of descriptors does not make the listener spin.
#include <sys/resource.h>

#include <thread>

#include "socket_fixture.h"

namespace sockettest {
namespace {

// The quiet client's data arrives while the handler reads the first of a flood far larger than
// one notification reads: the quiet one is served long before the flood is drained.
TEST_F(SocketTest, FloodingClientDoesNotStarveAnother) {
    sock->SetBufferSize(256);
    const int port = openServer(*sock);
    Peer flooder = Peer::tcpClient(port);
    Peer quiet = Peer::tcpClient(port);
    ASSERT_TRUE(runUntil([&] { return sock->Connections()->Count == 2; }));
    const int quietPort = quiet.port();
    size_t flooded = 0;
    size_t floodedBeforeQuiet = 0;
    std::string fromQuiet;
    sock->OnReceive = [&](TcmSocket*, int, std::uint16_t port, std::uint32_t, const char* data, int len) {
        if (port != quietPort) {
            if (flooded == 0) {
                EXPECT_TRUE(quiet.send("hi"));
            }
            flooded += static_cast<size_t>(len);
            return;
        }
        if (fromQuiet.empty()) floodedBeforeQuiet = flooded;
        fromQuiet.append(data, static_cast<size_t>(len));
    };

    size_t queued = 0;
    const std::string block(65536, 'F');
    for (long n; (n = send(flooder.fd(), block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL)) > 0;)
        queued += static_cast<size_t>(n);
    ASSERT_GE(queued, 1u << 20);
    ASSERT_TRUE(runUntil([&] { return fromQuiet == "hi" && flooded == queued; }, 10s));
    EXPECT_LT(floodedBeforeQuiet, queued / 4) << floodedBeforeQuiet << " of " << queued;
}

// A peer that takes nothing: the queue behind it stops at 64 MiB with an out-of-buffers report.
TEST_F(SocketTest, SendQueueBehindAPeerThatNeverReadsIsBounded) {
    const int port = openServer(*sock);
    Peer stalled = Peer::tcpSocket();
    int small = 4096;
    setsockopt(stalled.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(stalled.connectTo("127.0.0.1", port));
    ASSERT_TRUE(runUntil([&] { return sock->Connections()->Count == 1; }));
    const int conn = sock->Connections()->Head->Socket;
    const std::string chunk(1 << 20, 'q');
    int accepted = 0;
    while (accepted < 100 && sock->SendTo(conn, chunk.data(), static_cast<int>(chunk.size()))) ++accepted;
    // 64 MiB queued, plus what the system buffers hold.
    EXPECT_GE(accepted, 64);
    EXPECT_LT(accepted, 80);
    EXPECT_EQ(events.back(), "error 10055 send() failed : " + std::string(TcmSocket::MapErrorCode(10055)));
    EXPECT_TRUE(sock->Active());
}

// Lowers the process's descriptor limit so that no new descriptor can be made; restores it.
class DescriptorLimit {
public:
    DescriptorLimit() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowestFree = dup(0);
        close(lowestFree);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { restore(); }
    void restore() { setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

// Out of descriptors, the listener rests instead of failing to accept over and over; the
// waiting clients are accepted once descriptors are free again.
TEST_F(SocketTest, RunningOutOfDescriptorsPausesAcceptingInsteadOfSpinning) {
    const int port = openServer(*sock);
    Peer a = Peer::tcpClient(port);
    Peer b = Peer::tcpClient(port);
    const std::string failure = "error 10024 accept() failed";
    {
        DescriptorLimit limit;
        loop.runUntil([] { return false; }, 300ms);
        // A pause of 100 ms between attempts: a handful in 300 ms, where a spinning listener
        // fails thousands of times.
        EXPECT_GE(countOf(failure), 1u);
        EXPECT_LE(countOf(failure), 10u);
        EXPECT_EQ(countOf("accept 127.0.0.1"), 0u);
    }
    ASSERT_TRUE(runUntil([&] { return countOf("accept 127.0.0.1") == 2; }));
    EXPECT_EQ(sock->Connections()->Count, 2);
}

}  // namespace
}  // namespace sockettest
