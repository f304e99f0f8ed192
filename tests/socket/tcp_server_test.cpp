// The TCP server: event order per client, its connection list, and closing it.
#include <fcntl.h>

#include "socket_fixture.h"

namespace sockettest {
namespace {

bool isClosedHandle(int fd) {
    return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

TEST_F(SocketTest, NewInstanceHasTheDesignedDefaults) {
    EXPECT_EQ(sock->LocalHost, "0");
    EXPECT_EQ(sock->Protocol, cmUDP);
    EXPECT_EQ(sock->MaxBufSize(), 2048);
    EXPECT_EQ(sock->Socket(), -1);
    EXPECT_FALSE(sock->Active());
    EXPECT_FALSE(sock->RelayDump);
    EXPECT_EQ(sock->BufOffset(), 0);
}

TEST_F(SocketTest, ClientThatSendsAndClosesYieldsAcceptNoticeAcceptReceiveDiscard) {
    const int port = openServer(*sock);
    events.clear();
    Peer client = Peer::tcpClient(port);
    const std::string peer = "127.0.0.1:" + std::to_string(client.port());
    ASSERT_TRUE(client.send("abc"));
    client.close();

    ASSERT_TRUE(runUntil([&] { return countOf("discard") == 1; }));
    EXPECT_EQ(events, (std::vector<std::string>{"error 0 Message:FD_ACCEPT", "accept " + peer,
                                                "receive 3 from " + peer, "discard " + peer}));
    EXPECT_EQ(received, "abc");
    EXPECT_EQ(sock->Connections()->Count, 0);
    EXPECT_EQ(sock->Connections()->Head, nullptr);
    EXPECT_EQ(sock->Connections()->Tail, nullptr);
    EXPECT_TRUE(sock->Active());
}

TEST_F(SocketTest, ReceivedDataIsFollowedByAZeroByte) {
    const int port = openServer(*sock);
    std::string seen;
    sock->OnReceive = [&](TcmSocket*, int, std::uint16_t, std::uint32_t, const char* data, int len) {
        seen = data;  // read as a zero-terminated text
        EXPECT_EQ(data[len], 0);
    };
    Peer client = Peer::tcpClient(port);
    ASSERT_TRUE(client.send("hello"));
    ASSERT_TRUE(runUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, "hello");
}

TEST_F(SocketTest, ConnectionsAreListedInOrderOfArrival) {
    const int port = openServer(*sock);
    Peer first = Peer::tcpClient(port);
    ASSERT_TRUE(runUntil([&] { return sock->Connections()->Count == 1; }));
    Peer second = Peer::tcpClient(port);
    ASSERT_TRUE(runUntil([&] { return sock->Connections()->Count == 2; }));

    const cm_Connection* head = sock->Connections()->Head.get();
    EXPECT_EQ(head->Port, first.port());
    EXPECT_EQ(head->Next->Port, second.port());
    EXPECT_EQ(sock->Connections()->Tail, head->Next.get());
    EXPECT_EQ(dotted(head->IP), "127.0.0.1");

    // The first leaves: the second becomes head and tail.
    first.close();
    ASSERT_TRUE(runUntil([&] { return sock->Connections()->Count == 1; }));
    EXPECT_EQ(sock->Connections()->Head->Port, second.port());
    EXPECT_EQ(sock->Connections()->Tail, sock->Connections()->Head.get());
}

// A client that ends its connection, in order or with a reset, is forgotten (OnDiscard) and its
// handle released; data that came before the end is received first, and a reset raises no
// out-of-band notification.
TEST_F(SocketTest, ClientThatClosesOrResetsIsReleased) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "orderly close");
        events.clear();
        const int port = openServer(*sock);
        events.clear();
        Peer client = Peer::tcpClient(port);
        const std::string peer = "127.0.0.1:" + std::to_string(client.port());
        ASSERT_TRUE(runUntil([&] { return sock->Connections()->Count == 1; }));
        const int handle = sock->Connections()->Head->Socket;
        ASSERT_TRUE(client.send("abc"));
        reset ? client.reset() : client.close();

        ASSERT_TRUE(runUntil([&] { return countOf("discard") == 1; }));
        std::vector<std::string> expected{"error 0 Message:FD_ACCEPT", "accept " + peer,
                                          "receive 3 from " + peer};
        if (reset) expected.push_back("error " + std::to_string(10054 << 16 | 32) + " 1035 : 未知错误");
        expected.push_back("discard " + peer);
        EXPECT_EQ(events, expected);
        EXPECT_EQ(sock->Connections()->Count, 0);
        EXPECT_TRUE(isClosedHandle(handle));
        EXPECT_TRUE(sock->Active());
        settle();
        EXPECT_EQ(events.size(), expected.size());  // and nothing more
        sock->SetActive(false);
    }
}

// Clients that reset before the server lists them (the system no longer knows their peer) are
// listed under the address accept gave, and leave again; none takes over the entry of the client
// that was read last, whichever order the loop sees them in.
TEST_F(SocketTest, ClientsThatResetBeforeTheyAreListedLeaveTheOthersAlone) {
    const int port = openServer(*sock);
    Peer stays = Peer::tcpClient(port);
    ASSERT_TRUE(runUntil([&] { return sock->Connections()->Count == 1; }));
    const int staysHandle = sock->Connections()->Head->Socket;
    events.clear();
    constexpr int kGone = 30;
    for (int i = 0; i < kGone; ++i) {
        Peer gone = Peer::tcpClient(port);
        gone.reset();
        ASSERT_TRUE(stays.send("x"));  // read in the same round as the accept, or the next
        ASSERT_TRUE(runUntil([&] { return countOf("discard") == size_t(i + 1); }));
    }
    EXPECT_EQ(countOf("accept"), size_t(kGone));
    EXPECT_EQ(countOf("discard 127.0.0.1:" + std::to_string(stays.port())), 0u);
    ASSERT_EQ(sock->Connections()->Count, 1);
    EXPECT_EQ(sock->Connections()->Head->Socket, staysHandle);
    EXPECT_EQ(sock->Connections()->Head->Port, stays.port());
    EXPECT_TRUE(sock->SendTo(staysHandle, "b", 1));
    EXPECT_EQ(stays.readBytes(1), "b");
}

// A connection whose end has not been noticed yet (its data lies unread) is still listed; a new
// connection from the same peer address and port takes over its entry.
TEST_F(SocketTest, SamePeerAddressAndPortTakesOverItsEntryWithoutAccept) {
    const int port = openServer(*sock);
    const auto onReceive = sock->OnReceive;
    sock->OnReceive = nullptr;  // the first connection's data stays unread: its end is not told
    Peer first = Peer::tcpSocket();
    ASSERT_TRUE(first.bindTo("127.0.0.1", 0));
    const int peerPort = first.port();
    ASSERT_TRUE(first.connectTo("127.0.0.1", port));
    ASSERT_TRUE(runUntil([&] { return countOf("accept") == 1; }));
    ASSERT_TRUE(first.send("unread"));
    settle();
    first.reset();
    settle();
    ASSERT_EQ(sock->Connections()->Count, 1);

    sock->OnReceive = onReceive;
    Peer again = Peer::tcpSocket();
    ASSERT_TRUE(again.bindTo("127.0.0.1", peerPort));
    ASSERT_TRUE(again.connectTo("127.0.0.1", port));
    ASSERT_TRUE(again.send("hi"));
    ASSERT_TRUE(runUntil([&] { return received == "hi"; }));
    EXPECT_EQ(countOf("accept"), 1u);
    EXPECT_EQ(countOf("discard"), 0u);
    EXPECT_EQ(sock->Connections()->Count, 1);
    EXPECT_EQ(sock->Connections()->Head->Port, peerPort);

    // The entry now addresses the new connection.
    EXPECT_TRUE(sock->SendTo(sock->Connections()->Head->Socket, "back", 4));
    EXPECT_EQ(again.readBytes(4), "back");
}

TEST_F(SocketTest, ClosingServerWithTwoClientsClosesThreeSocketsWithoutDiscard) {
    const int port = openServer(*sock);
    Peer a = Peer::tcpClient(port);
    Peer b = Peer::tcpClient(port);
    ASSERT_TRUE(runUntil([&] { return sock->Connections()->Count == 2; }));
    const int handles[3] = {sock->Socket(), sock->Connections()->Head->Socket,
                            sock->Connections()->Head->Next->Socket};
    events.clear();

    sock->SetActive(false);

    EXPECT_EQ(events, std::vector<std::string>{"active 0"});
    for (int fd : handles) EXPECT_TRUE(isClosedHandle(fd)) << fd;
    EXPECT_EQ(sock->Connections()->Count, 0);
    EXPECT_EQ(sock->Connections()->Head, nullptr);
    EXPECT_EQ(a.readBytes(1, 2s), "");  // the clients see the end of their connections
    EXPECT_EQ(b.readBytes(1, 2s), "");
    EXPECT_TRUE(a.closedByPeer() && b.closedByPeer());
}

TEST_F(SocketTest, RelayDumpAppendsUntilTheBufferIsFullThenStartsAgain) {
    sock->SetBufferSize(8);
    sock->RelayDump = true;
    const int port = openServer(*sock);
    Peer client = Peer::tcpClient(port);
    ASSERT_TRUE(runUntil([&] { return countOf("accept") == 1; }));

    std::vector<std::pair<const char*, int>> chunks;
    sock->OnReceive = [&](TcmSocket*, int, std::uint16_t, std::uint32_t, const char* data, int len) {
        chunks.emplace_back(data, len);
    };
    ASSERT_TRUE(client.send("AAAAA"));
    ASSERT_TRUE(runUntil([&] { return chunks.size() == 1; }));
    EXPECT_EQ(chunks[0].second, 5);
    EXPECT_EQ(sock->BufOffset(), 5);
    const char* start = chunks[0].first;

    ASSERT_TRUE(client.send("BBBBB"));
    ASSERT_TRUE(runUntil([&] { return chunks.size() == 3; }));
    EXPECT_EQ(chunks[1].first - start, 5);
    EXPECT_EQ(chunks[1].second, 3);
    EXPECT_EQ(chunks[2].first - start, 0);
    EXPECT_EQ(chunks[2].second, 2);
    EXPECT_EQ(sock->BufOffset(), 2);
    EXPECT_EQ(std::string(start, 8), std::string("BB\0AABBB", 8));      // each arrival is followed by a zero
    EXPECT_EQ(countOf("error"), countOf("error 0 Message:FD_ACCEPT"));  // no would-block report
}

TEST_F(SocketTest, ReadThatExactlyFillsTheRoomReportsWouldBlockOnTheNextRead) {
    sock->SetBufferSize(8);
    const int port = openServer(*sock);
    Peer client = Peer::tcpClient(port);
    ASSERT_TRUE(runUntil([&] { return countOf("accept") == 1; }));
    events.clear();
    ASSERT_TRUE(client.send("12345678"));
    ASSERT_TRUE(runUntilEvents(2));
    EXPECT_EQ(events[0], "receive 8 from 127.0.0.1:" + std::to_string(client.port()));
    EXPECT_EQ(events[1], std::string("error 10035 recvfrom() failed : ") + TcmSocket::MapErrorCode(10035));
    EXPECT_TRUE(sock->Active());
}

TEST_F(SocketTest, ReadNotificationWithoutReceiveHandlerLeavesTheDataUnread) {
    const int port = openServer(*sock);
    sock->OnReceive = nullptr;
    Peer client = Peer::tcpClient(port);
    ASSERT_TRUE(runUntil([&] { return countOf("accept") == 1; }));
    ASSERT_TRUE(client.send("kept"));
    settle();
    char buf[8];
    EXPECT_EQ(recv(sock->Connections()->Head->Socket, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT), 4);
}

TEST_F(SocketTest, OutOfBandDataIsAnnouncedNotRead) {
    const int port = openServer(*sock);
    Peer client = Peer::tcpClient(port);
    ASSERT_TRUE(runUntil([&] { return countOf("accept") == 1; }));
    ASSERT_EQ(send(client.fd(), "!", 1, MSG_OOB), 1);
    ASSERT_TRUE(runUntil([&] { return countOf("error 0 Message:FD_OOB") == 1; }));
}

// Clients that come and go, every second one with a reset, leave no entry and no handle behind.
TEST_F(SocketTest, ManyClientsComingAndGoingLeaveNoConnectionsOrHandlesBehind) {
    const int port = openServer(*sock);
    const int before = kittest::openDescriptors();
    constexpr int kRounds = 4, kClients = 60;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<Peer> clients;
        for (int i = 0; i < kClients; ++i) {
            clients.push_back(Peer::tcpClient(port));
            ASSERT_TRUE(clients.back().send("x"));
            loop.processEvents(0ms);  // the listen backlog is 5: accept as they come
        }
        ASSERT_TRUE(runUntil([&] { return countOf("accept") == size_t((round + 1) * kClients); }));
        for (size_t i = 0; i < clients.size(); i += 2) clients[i].reset();
        clients.clear();
        ASSERT_TRUE(runUntil([&] { return countOf("discard") == size_t((round + 1) * kClients); }));
    }
    EXPECT_EQ(sock->Connections()->Count, 0);
    EXPECT_EQ(received, std::string(kRounds * kClients, 'x'));
    EXPECT_EQ(kittest::openDescriptors(), before);
    EXPECT_TRUE(sock->Active());
}

// Closing a server with clients leaves their connections winding down on its port (TIME_WAIT): it
// listens there again at once all the same.
TEST_F(SocketTest, ServerListensAgainOnItsPortRightAfterClosingWithClients) {
    const int port = openServer(*sock);
    Peer client = Peer::tcpClient(port);
    ASSERT_TRUE(runUntil([&] { return sock->Connections()->Count == 1; }));
    sock->SetActive(false);  // the server's side closes first
    EXPECT_EQ(client.readBytes(1, 2s), "");
    EXPECT_TRUE(client.closedByPeer());
    client.close();

    events.clear();
    sock->LocalPort = port;
    sock->SetActive(true);
    EXPECT_EQ(events, std::vector<std::string>{"active 1"});
    ASSERT_TRUE(sock->Active());
    EXPECT_EQ(sock->LocalPort, port);
    Peer next = Peer::tcpClient(port);
    ASSERT_TRUE(runUntil([&] { return sock->Connections()->Count == 1; }));
}

}  // namespace
}  // namespace sockettest
