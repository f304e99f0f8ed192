// What a sender can rely on with a slow peer (every byte accepted is handed to the system and
// announced, none twice), and a client connection that can be cancelled or times out without
// leaving an attempt behind.
#include <poll.h>

#include <thread>

#include "child_process.h"
#include "socket_fixture.h"

namespace sockettest {
namespace {

// A peer that takes its data slowly, a small receive buffer in front of it: the sender's queue
// fills and drains many times. What was counted as handed to the system (the part each send
// handed at once plus every OnSent) is what the peer got, byte for byte.
TEST_F(SocketTest, BytesHandedToASlowPeerAreCountedExactlyOnce) {
    const int port = openServer(*sock);
    Peer slow = Peer::tcpSocket();
    const int small = 4096;
    setsockopt(slow.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(slow.connectTo("127.0.0.1", port));
    ASSERT_TRUE(runUntil([&] { return sock->Connections()->Count == 1; }));
    const int conn = sock->Connections()->Head->Socket;

    long long counted = 0;
    int announcements = 0;
    sock->OnSent = [&](TcmSocket*, int socket, int count) {
        EXPECT_EQ(socket, conn);
        EXPECT_GT(count, 0);
        counted += count;
        ++announcements;
    };
    const std::string box = kittest::randomBytes(200 * 1000, 25);
    constexpr int kBoxes = 20;
    std::string got;
    // The reader takes at most 16 KiB every 2 ms, on its own thread, while the loop runs here.
    std::thread slowReader([&] {
        char chunk[16384];
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (got.size() < box.size() * kBoxes && std::chrono::steady_clock::now() < deadline) {
            const long n = recv(slow.fd(), chunk, sizeof chunk, 0);
            if (n > 0) got.append(chunk, static_cast<size_t>(n));
            std::this_thread::sleep_for(2ms);
        }
    });
    for (int i = 0; i < kBoxes; ++i) {
        const std::size_t before = sock->Queued(conn);
        ASSERT_TRUE(sock->SendTo(conn, box.data(), static_cast<int>(box.size())));
        counted += static_cast<long long>(box.size()) - static_cast<long long>(sock->Queued(conn) - before);
        loop.runUntil([] { return false; }, 5ms);
    }
    ASSERT_TRUE(runUntil([&] { return sock->Queued(conn) == 0; }, 60s));
    slowReader.join();
    EXPECT_GT(announcements, 0);  // the queue really was used
    EXPECT_EQ(counted, static_cast<long long>(box.size()) * kBoxes);
    ASSERT_EQ(got.size(), box.size() * kBoxes);
    for (int i = 0; i < kBoxes; ++i)
        ASSERT_EQ(got.compare(box.size() * i, box.size(), box), 0) << "box " << i;
}

struct EndOfAttempt {
    const char* name;
    bool byTimeout;
};

class ConnectAttemptTest : public SocketTest, public ::testing::WithParamInterface<EndOfAttempt> {};

// A connection attempt that the server does not answer (its queue is full, so the system drops
// the attempt and would try again for minutes) ends at once when cancelled, or at the bound with
// the timed-out code: no attempt stays under way.
TEST_P(ConnectAttemptTest, EndsWithoutAnAttemptLeftUnderWay) {
    Peer server = Peer::tcpListener(0);
    Peer queued = Peer::tcpClient(server.port());  // fills the queue
    makeClientOf(*sock, "127.0.0.1", server.port());
    sock->ConnectTimeoutMs = GetParam().byTimeout ? 300 : 60000;
    sock->SetActive(true);
    ASSERT_NE(sock->Socket(), -1);
    ASSERT_TRUE(kittest::connectionAttemptUnderWay(server.port()));

    if (GetParam().byTimeout) {
        const std::string timedOut = "error " + std::to_string((10060 << 16) | 16) + " 1035";
        ASSERT_TRUE(runUntil([&] { return countOf(timedOut) == 1; }, 10s));
        EXPECT_FALSE(kittest::connectionAttemptUnderWay(server.port()));
        EXPECT_FALSE(sock->Active());
    }
    sock->SetActive(false);
    EXPECT_EQ(sock->Socket(), -1);
    EXPECT_FALSE(kittest::connectionAttemptUnderWay(server.port()));
    EXPECT_EQ(events.back(), "active 0");
    // Room again at the server: nothing of the ended attempt arrives there.
    ASSERT_TRUE(server.accept().valid());
    settle();
    EXPECT_FALSE(server.accept(300ms).valid());
    EXPECT_FALSE(sock->Active());
}

INSTANTIATE_TEST_SUITE_P(Ends, ConnectAttemptTest,
                         ::testing::Values(EndOfAttempt{"cancelled", false}, EndOfAttempt{"timedOut", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Many clients connecting in the same instant all find room in the server's queue, before the
// server has accepted any of them.
TEST_F(SocketTest, FiveHundredClientsConnectingAtOnceAllFindRoom) {
    const int port = openServer(*sock);
    constexpr int kClients = 500;
    std::vector<Peer> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(Peer::tcpSocket());
        ASSERT_TRUE(clients.back().startConnecting("127.0.0.1", port));
    }
    auto connected = [&] {
        int n = 0;
        for (const Peer& c : clients) {
            pollfd p{c.fd(), POLLOUT, 0};
            int err = -1;
            socklen_t len = sizeof err;
            if (poll(&p, 1, 0) == 1 && getsockopt(c.fd(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
                ++n;
        }
        return n;
    };
    kittest::waitUntil([&] { return connected() == kClients; }, 10s);
    EXPECT_EQ(connected(), kClients);
    ASSERT_TRUE(runUntil([&] { return sock->Connections()->Count == kClients; }, 30s));
}

}  // namespace
}  // namespace sockettest
