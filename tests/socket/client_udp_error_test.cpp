// TCP client, UDP endpoints, the error path, and handlers that close or destroy the component.
#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "socket_fixture.h"

namespace sockettest {
namespace {

// Builds the event text expected for a positive code: the operation, then " : " and the mapped
// text. Codes of zero or below carry no such suffix, so tests write those out by hand.
std::string report(int code, const char* operation) {
    return "error " + std::to_string(code) + " " + operation + " : " + TcmSocket::MapErrorCode(code);
}

// True once a connection's reset has reached its descriptor here.
bool resetArrived(int fd) {
    // POLLERR and POLLHUP are reported without being asked for. The result needs the extra check
    // of revents because plain readable data also makes poll return 1. The zero timeout makes this
    // a single look, to be repeated by the caller.
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

struct BusyPortCase {
    TcmSocketProtocol protocol;
    // Must match the transport of the protocol: TCP and UDP ports are separate, so a holder of the
    // other kind would not make the bind fail.
    int peerType;
};

class BusyPortTest : public SocketTest, public ::testing::WithParamInterface<BusyPortCase> {};

TEST_P(BusyPortTest, BindOnUsedPortReportsClosingNoticeThenInactiveThenTheBindFailure) {
    // The holder lives to the end of the test, which keeps the port occupied while the component
    // tries to bind it.
    const Peer holder = GetParam().peerType == SOCK_STREAM ? Peer::tcpListener(1) : Peer::udp();
    sock->Protocol = GetParam().protocol;
    sock->LocalHost = "127.0.0.1";
    sock->LocalPort = holder.port();

    sock->SetActive(true);

    // The notice carries the failure code in hex, 0x2740 being 10048. The component has already
    // closed and reported itself inactive when the actual bind failure arrives, so a handler of
    // that last error sees a closed component.
    EXPECT_EQ(events, (std::vector<std::string>{"error 0 !!!!!!!!socket closed for error2740", "active 0",
                                                report(10048, "bind() failed")}));
    EXPECT_FALSE(sock->Active());
    EXPECT_EQ(sock->Socket(), -1);
}

INSTANTIATE_TEST_SUITE_P(Modes, BusyPortTest,
                         ::testing::Values(BusyPortCase{cmUDP, SOCK_DGRAM},
                                           BusyPortCase{cmTcpServer, SOCK_STREAM}));

TEST_F(SocketTest, PendingClientReportsWouldBlockThenConnectsAtItsFirstWriteNotification) {
    Peer server = Peer::tcpListener(1);
    makeClientOf(*sock, "127.0.0.1", server.port());

    sock->SetActive(true);
    // The connect has only been started here. The would-block report is not a failure: the socket
    // stays open while Active is still false, and the loop has to run before the connection is
    // declared made.
    EXPECT_EQ(events, std::vector<std::string>{report(10035, "connect() failed")});
    EXPECT_FALSE(sock->Active());
    ASSERT_NE(sock->Socket(), -1);

    ASSERT_TRUE(runUntil([&] { return sock->Active(); }));
    EXPECT_EQ(events, (std::vector<std::string>{report(10035, "connect() failed"),
                                                "error 0 Message:FD_CONNECT", "active 1"}));
    EXPECT_NE(sock->LocalPort, 0);

    // Data both ways, then the server's orderly close closes the client.
    Peer accepted = server.accept(kittest::kPatience);
    ASSERT_TRUE(accepted.valid());
    // Length 0 means up to the terminating zero, so four bytes go out.
    EXPECT_TRUE(sock->Send("ping", 0));
    ASSERT_EQ(accepted.readBytes(4), "ping");
    ASSERT_TRUE(accepted.send("pong"));
    ASSERT_TRUE(runUntil([&] { return received == "pong"; }));
    accepted.close();
    ASSERT_TRUE(runUntil([&] { return !sock->Active(); }));
    EXPECT_EQ(events.back(), "active 0");
    EXPECT_EQ(sock->Socket(), -1);
}

// The server ends the connection, in order or with a reset: the client closes either way.
TEST_F(SocketTest, ClientClosesWhenTheServerEndsTheConnectionInAnyWay) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "orderly close");
        Peer server = Peer::tcpListener(1);
        makeClientOf(*sock, "127.0.0.1", server.port());
        sock->SetActive(true);
        ASSERT_TRUE(runUntil([&] { return sock->Active(); }));
        // Kept because Socket() is -1 after the close, and the check at the end needs the old
        // descriptor number.
        const int handle = sock->Socket();
        Peer accepted = server.accept(kittest::kPatience);
        ASSERT_TRUE(accepted.valid());
        // Drops the connect events, so that the front of the list is the first thing the ending
        // connection reports.
        events.clear();
        reset ? accepted.reset() : accepted.close();
        ASSERT_TRUE(runUntil([&] { return !sock->Active(); }));
        EXPECT_EQ(events.back(), "active 0");
        if (reset) {
            // The code is a whole notification word, 10054 in the upper half and 32 in the lower,
            // which makes 658898976. MapErrorCode does not know that number, hence the fallback
            // text instead of the one for a reset.
            EXPECT_EQ(events.front(), "error " + std::to_string(10054 << 16 | 32) + " 1035 : 未知错误");
        }
        EXPECT_EQ(sock->Socket(), -1);
        // F_GETFD fails only on a descriptor that is not open, so this shows that the socket was
        // really closed and not merely forgotten.
        EXPECT_EQ(fcntl(handle, F_GETFD), -1);
    }
}

TEST_F(SocketTest, RefusedClientConnectionReportsTheNotificationWordAndStaysOpen) {
    const Peer closed = Peer::closedTcpPort();
    makeClientOf(*sock, "127.0.0.1", closed.port());
    sock->SetActive(true);
    // The two events are the would-block from starting the connect and the later refusal.
    ASSERT_TRUE(runUntilEvents(2));
    EXPECT_EQ(events,
              (std::vector<std::string>{report(10035, "connect() failed"),
                                        "error " + std::to_string(10061 << 16 | 16) + " 1035 : 未知错误"}));
    EXPECT_FALSE(sock->Active());
    EXPECT_NE(sock->Socket(), -1);
    // Lets the loop go on for a while, so that a refusal reported over and over would show up in
    // the count.
    settle();
    EXPECT_EQ(events.size(), 2u);  // and nothing more
}

TEST_F(SocketTest, UdpConnectsOnlyWithRemoteHostAndPort) {
    struct Case {
        const char* remoteHost;
        int remotePort;
        bool connected;
    };
    const Peer peer = Peer::udp();
    // Host "0" and the empty host both count as no host. Port 7 without a host and a host with
    // port 0 each lack one half, so just the last case connects the socket.
    for (const Case& c : {Case{"0", 0, false}, Case{"", 7, false}, Case{"127.0.0.1", 0, false},
                          Case{"127.0.0.1", peer.port(), true}}) {
        TcmSocket udp(loop);
        udp.LocalHost = "127.0.0.1";
        udp.RemoteHost = c.remoteHost;
        udp.RemotePort = c.remotePort;
        udp.SetActive(true);
        EXPECT_TRUE(udp.Active()) << c.remoteHost << ":" << c.remotePort;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        // getpeername succeeds only on a connected socket, so the check asks the system itself
        // instead of the component. Active is true in all four cases and could not tell them
        // apart.
        EXPECT_EQ(getpeername(udp.Socket(), reinterpret_cast<sockaddr*>(&a), &len) == 0, c.connected)
            << c.remoteHost << ":" << c.remotePort;
    }
}

// The system tells a connected datagram socket of an unreachable port at its next receive; the
// programs were made for a platform that reports that as a reset.
TEST_F(SocketTest, DatagramToAClosedPortIsReportedAsAReset) {
    sock->LocalHost = "127.0.0.1";
    sock->RemoteHost = "127.0.0.1";
    const Peer closed = Peer::closedUdpPort();
    sock->RemotePort = closed.port();
    sock->SetActive(true);
    ASSERT_TRUE(sock->Active());
    events.clear();
    // The send itself succeeds, because the news of the closed port comes back only after the
    // datagram has left.
    EXPECT_TRUE(sock->Send("ping", 4));
    ASSERT_TRUE(runUntilEvents(1));
    // The system's own error here is a refused connection, yet the expected code is 10054, not
    // 10061. The endpoint stays active, since one unreachable peer says nothing about the others.
    EXPECT_EQ(events[0], report(10054, "recvfrom() failed"));
    EXPECT_TRUE(sock->Active());
}

// A destination that does not resolve (or is address 0, which the system takes for this
// computer) fails with the unknown-host code; a local listener on the port hears nothing.
TEST_F(SocketTest, UnknownDestinationsFailAndNeverReachThisComputer) {
    for (const char* host : {kUnresolvableHost.c_str(), "0", "0.0.0.0"}) {
        SCOPED_TRACE(host);
        // A datagram.
        Peer listener = Peer::udp();
        TcmSocket udp(loop);
        bindRecorder(udp);
        udp.LocalHost = "127.0.0.1";
        udp.SetActive(true);
        ASSERT_TRUE(udp.Active());
        events.clear();
        // The failure is reported once and leaves the endpoint open, unlike the failed connect
        // below, which closes the client.
        EXPECT_FALSE(udp.SendTo(host, static_cast<unsigned short>(listener.port()), "lost", 4));
        EXPECT_EQ(events, std::vector<std::string>{report(11001, "send to() failed")});
        EXPECT_TRUE(udp.Active());
        // "mark" follows "lost" to the same listener and has the same length. Had the first
        // datagram gone to this computer, the read of four bytes would return "lost", so no
        // waiting for silence is needed.
        ASSERT_TRUE(udp.SendTo("127.0.0.1", static_cast<unsigned short>(listener.port()), "mark", 4));
        EXPECT_EQ(listener.readBytes(4), "mark");  // the first datagram to arrive

        // A connection.
        Peer server = Peer::tcpListener(1);
        TcmSocket client(loop);
        bindRecorder(client);
        makeClientOf(client, host, server.port());
        events.clear();
        client.SetActive(true);
        // 0x2AF9 is 11001. The order is the same as for a failed bind: notice, inactive, then the
        // error itself.
        EXPECT_EQ(events, (std::vector<std::string>{"error 0 !!!!!!!!socket closed for error2AF9", "active 0",
                                                    report(11001, "connect() failed")}));
        EXPECT_EQ(client.Socket(), -1);
        EXPECT_FALSE(server.accept().valid());  // nobody came
    }
}

// A local host that does not resolve fails to bind instead of binding every address.
TEST_F(SocketTest, LocalHostThatDoesNotResolveFailsToBind) {
    sock->Protocol = cmTcpServer;
    sock->LocalHost = kUnresolvableHost;
    sock->SetActive(true);
    EXPECT_EQ(events, (std::vector<std::string>{"error 0 !!!!!!!!socket closed for error2AF9", "active 0",
                                                report(11001, "bind() failed")}));
    EXPECT_FALSE(sock->Active());
}

// A datagram longer than the room the receive loop offers is reported as too long, not handed on
// cut; the endpoint goes on receiving.
TEST_F(SocketTest, DatagramLongerThanTheRoomIsReportedNotCut) {
    // The room is 8 bytes: the 20-byte datagram does not fit and the 5-byte one does.
    sock->SetBufferSize(8);
    sock->LocalHost = "127.0.0.1";
    sock->SetActive(true);
    ASSERT_TRUE(sock->Active());
    events.clear();
    Peer peer = Peer::udp();
    ASSERT_TRUE(peer.sendTo(sock->LocalPort, "twenty bytes of data"));
    ASSERT_TRUE(peer.sendTo(sock->LocalPort, "short"));
    ASSERT_TRUE(runUntil([&] { return countOf("receive") == 1; }));
    // Comparing the whole list shows that the long datagram leaves exactly one error and no
    // partial receive, and that the next one is handled after it.
    EXPECT_EQ(events, (std::vector<std::string>{report(10040, "recvfrom() failed"),
                                                "receive 5 from 127.0.0.1:" + std::to_string(peer.port())}));
    EXPECT_EQ(received, "short");
}

TEST_F(SocketTest, OpenWithoutLocalHostBindsTheHostAddressAndShowsThePort) {
    // Both spellings mean that no local host was given.
    for (const char* host : {"0", ""}) {
        TcmSocket udp(loop);
        udp.LocalHost = host;
        udp.SetActive(true);
        ASSERT_TRUE(udp.Active());
        // Opening replaces LocalHost with this computer's own address, which HostIP gives for
        // 0xFFFFFFFF, and LocalPort with the port the system chose.
        EXPECT_EQ(udp.LocalHost, TcmSocket::HostIP(0xFFFFFFFFu));
        EXPECT_NE(udp.LocalHost, "0.0.0.0");
        EXPECT_NE(udp.LocalPort, 0);
    }
}

TEST_F(SocketTest, UdpDatagramsCarryTheSenderUpToTheLargestSize) {
    sock->LocalHost = "127.0.0.1";
    // The room must hold the largest datagram; with a smaller one it would be reported as too
    // long.
    sock->SetBufferSize(65535);
    sock->SetActive(true);
    ASSERT_TRUE(sock->Active());
    Peer peer = Peer::udp();

    // 65507 is the most a UDP datagram over IPv4 can carry: 65535 less 20 bytes of IP header and 8
    // of UDP header.
    std::string big(65507, '\0');
    // The pattern runs through all 256 byte values, zeros included, so data handled as a
    // zero-terminated string would come out short.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(peer.sendTo(sock->LocalPort, big));
    ASSERT_TRUE(runUntil([&] { return received.size() == big.size(); }));
    EXPECT_TRUE(received == big);
    EXPECT_EQ(events.back(), "receive 65507 from 127.0.0.1:" + std::to_string(peer.port()));

    EXPECT_TRUE(sock->SendTo("127.0.0.1", peer.port(), big.data(), static_cast<int>(big.size())));
    EXPECT_TRUE(peer.readBytes(big.size()) == big);
}

TEST_F(SocketTest, SendWithoutLengthSendsUpToTheTerminatingZero) {
    sock->LocalHost = "127.0.0.1";
    sock->SetActive(true);
    Peer peer = Peer::udp();
    const char text[] = "hello\0world";
    // Any length of zero or below means up to the first zero byte, so 0 here and -3 below each
    // send "hello" and leave out "world".
    EXPECT_TRUE(sock->SendTo("127.0.0.1", peer.port(), text, 0));
    // This overload takes the address as a number in network order, hence htonl.
    EXPECT_TRUE(sock->SendTo(htonl(INADDR_LOOPBACK), peer.port(), text, -3));
    EXPECT_EQ(peer.readBytes(5), "hello");
    EXPECT_EQ(peer.readBytes(5), "hello");
}

TEST_F(SocketTest, SendingWithoutSocketFailsSilently) {
    EXPECT_FALSE(sock->Send("x", 1));
    EXPECT_FALSE(sock->SendTo("127.0.0.1", 9, "x", 1));
    // Null host and null data are tolerated as well when there is no socket: the call returns
    // false and no error event is raised.
    EXPECT_FALSE(sock->SendTo(nullptr, 9, nullptr, 1));
    EXPECT_TRUE(events.empty());
}

TEST_F(SocketTest, LargeStreamSendArrivesWholeAndInOrder) {
    const int port = openServer(*sock);
    Peer client = Peer::tcpClient(port);
    ASSERT_TRUE(runUntil([&] { return sock->Connections()->Count == 1; }));
    std::string data(8 << 20, '\0');
    // Mixing in the number of the 8 KiB block makes neighbouring blocks differ. With the plain
    // index every 256 bytes would look alike, and swapped or repeated blocks could go unnoticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i ^ (i >> 13));

    std::string got;
    std::atomic<bool> done{false};
    // The client must read on a thread of its own, because this thread has to run the loop that
    // sends out what the system buffers did not take. The thread writes got before it sets done,
    // and got is looked at here only after the join.
    std::thread reader([&] {
        got = client.readBytes(2 * data.size(), 30s);
        done = true;
    });
    const int conn = sock->Connections()->Head->Socket;
    // 3 MiB, then the remaining 5 MiB, then all 8 MiB again make 16 MiB, twice the data. The loop
    // does not run between the calls, so whatever one call leaves unsent has to go out before the
    // bytes of the next.
    EXPECT_TRUE(sock->SendTo(conn, data.data(), 3 << 20));
    EXPECT_TRUE(sock->SendTo(conn, data.data() + (3 << 20), static_cast<int>(data.size()) - (3 << 20)));
    EXPECT_TRUE(sock->SendTo(conn, data.data(), static_cast<int>(data.size())));
    // The result is kept and asserted only after the join. A failing ASSERT here would leave the
    // function with the thread still joinable, which ends the whole program.
    const bool finished = runUntil([&] { return done.load(); }, 60s);
    shutdown(client.fd(), SHUT_RDWR);  // frees the reader if it is still waiting
    reader.join();
    ASSERT_TRUE(finished);
    ASSERT_EQ(got.size(), 2 * data.size());
    EXPECT_TRUE(got == data + data);
}

TEST_F(SocketTest, SendingToAResetPeerReportsAndNeverRaisesSigpipe) {
    const int port = openServer(*sock);
    Peer client = Peer::tcpClient(port);
    ASSERT_TRUE(runUntil([&] { return sock->Connections()->Count == 1; }));
    const int conn = sock->Connections()->Head->Socket;
    client.reset();
    ASSERT_TRUE(kittest::waitUntil([&] { return resetArrived(conn); }, 5s));
    bool failed = false;
    // Several tries are allowed, and one refused send is enough. Without protection against
    // SIGPIPE, writing to the dead connection would kill the test process instead of returning
    // false.
    for (int i = 0; i < 10 && !failed; ++i) failed = !sock->SendTo(conn, "data", 4);
    EXPECT_TRUE(failed);
    EXPECT_GE(countOf("error 10054 send() failed"), 1u);
    // Losing one client must not close the listening server.
    EXPECT_TRUE(sock->Active());
}

TEST_F(SocketTest, LogOffQueryIsAnsweredAndEndOfSessionCloses) {
    sock->LocalHost = "127.0.0.1";
    sock->SetActive(true);
    TMessage query;
    // The question is answered with 1, meaning the session may end, but nothing is closed yet;
    // only the second message closes the socket.
    query.Msg = WM_QUERYENDSESSION;
    sock->OnSocketMessage(query);
    EXPECT_EQ(query.Result, 1);
    EXPECT_TRUE(sock->Active());
    TMessage end;
    end.Msg = WM_ENDSESSION;
    sock->OnSocketMessage(end);
    EXPECT_FALSE(sock->Active());
    EXPECT_EQ(sock->Socket(), -1);
}

TEST_F(SocketTest, ErrorTextGetsTheCodeTextOnlyForPositiveCodes) {
    sock->ShowError("text", 0);
    sock->ShowError("text", -5);
    sock->ShowError("text", 10000);
    EXPECT_EQ(events,
              (std::vector<std::string>{"error 0 text", "error -5 text", "error 10000 text : 未知错误"}));
}

TEST_F(SocketTest, InstancesStartAndEndTheSocketLibrary) {
    // The count includes the fixture's own component. The library has to be down once that one is
    // gone, so base must be 1 here, and the count runs 1, 0, 2, 0.
    const int base = TcmSocket::InstanceCount();
    sock.reset();
    EXPECT_EQ(TcmSocket::InstanceCount(), base - 1);
    EXPECT_FALSE(TcmSocket::WsaStarted());
    {
        TcmSocket a(loop), b(loop);
        EXPECT_EQ(TcmSocket::InstanceCount(), base + 1);
        EXPECT_TRUE(TcmSocket::WsaStarted());
    }
    EXPECT_FALSE(TcmSocket::WsaStarted());
}

// Handlers run inside the dispatch; what they close or destroy is never touched afterwards.
TEST_F(SocketTest, ReceiveHandlerMayCloseTheComponentInTheMiddleOfTheLoop) {
    sock->SetBufferSize(8);
    const int port = openServer(*sock);
    Peer client = Peer::tcpClient(port);
    ASSERT_TRUE(runUntil([&] { return sock->Connections()->Count == 1; }));
    int calls = 0;
    sock->OnReceive = [&](TcmSocket* s, int, std::uint16_t, std::uint32_t, const char*, int) {
        ++calls;
        s->SetActive(false);
    };
    // With a room of 8 bytes, the 20 bytes take three reads of 8, 8 and 4. The handler closes
    // during the first, so calls has to stay at 1.
    ASSERT_TRUE(client.send(std::string(20, 'z')));  // fills the room: the loop would read again
    ASSERT_TRUE(runUntil([&] { return calls > 0; }));
    settle();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(sock->Active());
}

TEST_F(SocketTest, HandlersMayDestroyTheComponent) {
    // While receiving.
    sock->LocalHost = "127.0.0.1";
    sock->SetActive(true);
    // The component is destroyed from inside its own callback, so the code that called the handler
    // must not touch a member after it returns.
    sock->OnReceive = [&](TcmSocket*, int, std::uint16_t, std::uint32_t, const char*, int) { sock.reset(); };
    Peer peer = Peer::udpSocket();
    ASSERT_TRUE(peer.sendTo(sock->LocalPort, "bye"));
    ASSERT_TRUE(runUntil([&] { return sock == nullptr; }));

    // While reporting the failure of an Open.
    const Peer holder = Peer::udp();
    sock = std::make_unique<TcmSocket>(loop);
    sock->LocalHost = "127.0.0.1";
    sock->LocalPort = holder.port();
    // The first error of a failed open is the closing notice, so the component is gone before
    // "active 0" and the bind failure would be reported. SetActive must notice this and return
    // without going on.
    sock->OnError = [&](TcmSocket*, int, const char*) { sock.reset(); };
    sock->SetActive(true);
    EXPECT_EQ(sock, nullptr);
}

TEST_F(SocketTest, ErrorHandlerMayCloseTheComponent) {
    sock->SetBufferSize(8);
    const int port = openServer(*sock);
    Peer client = Peer::tcpClient(port);
    ASSERT_TRUE(runUntil([&] { return sock->Connections()->Count == 1; }));
    sock->OnError = [&](TcmSocket* s, int code, const char*) {
        if (code == 10035) s->SetActive(false);  // the would-block after a full read
    };
    // Exactly 8 bytes fill the room, so the loop reads once more, finds nothing and reports 10035.
    // The handler closes at that point, after the data has been delivered.
    ASSERT_TRUE(client.send("12345678"));
    ASSERT_TRUE(runUntil([&] { return !sock->Active(); }));
    EXPECT_EQ(received, "12345678");
}

// A handler that opens the component again ends the old endpoint's events: the new socket, most
// likely on the same descriptor, is never read or declared connected on the old one's behalf.
struct ReopenCase {
    const char* name;
    bool onReceive;  // else on the notice that the connection was made
};

// GoogleTest finds this overload by the type of the parameter and prints the case's name instead
// of its raw bytes.
void PrintTo(const ReopenCase& c, std::ostream* os) {
    *os << c.name;
}

class ReopenInHandlerTest : public SocketTest, public ::testing::WithParamInterface<ReopenCase> {};

TEST_P(ReopenInHandlerTest, OldEndpointsEventsEndAndTheNewConnectionIsMade) {
    // Room for both connections, the first one and the one made by the handler.
    Peer server = Peer::tcpListener(2);
    sock->SetBufferSize(8);
    makeClientOf(*sock, "127.0.0.1", server.port());
    bool reopened = false;
    auto reopen = [&](TcmSocket* s) {
        // The new connection brings a connect notice and later data too; without this guard each
        // of them would open the component yet again.
        if (reopened) return;
        reopened = true;
        events.push_back("reopen");
        s->SetActive(false);
        s->SetActive(true);
    };
    // The recording handler is copied first, so that its replacement can still log each event
    // before it reopens.
    const auto record = sock->OnError;
    if (GetParam().onReceive) {
        const auto recordReceive = sock->OnReceive;
        // recordReceive is captured by value because it ends with this block, while the handler
        // runs later from the loop.
        sock->OnReceive = [&, recordReceive](TcmSocket* s, int fd, std::uint16_t port, std::uint32_t ip,
                                             const char* data, int length) {
            recordReceive(s, fd, port, ip, data, length);
            reopen(s);
        };
    } else {
        sock->OnError = [&, record](TcmSocket* s, int code, const char* text) {
            record(s, code, text);
            if (std::string(text) == "Message:FD_CONNECT") reopen(s);
        };
    }
    sock->SetActive(true);
    Peer first = server.accept(kittest::kPatience);
    ASSERT_TRUE(first.valid());
    if (GetParam().onReceive) {
        ASSERT_TRUE(runUntil([&] { return sock->Active(); }));
        ASSERT_TRUE(first.send(std::string(20, 'z')));  // fills the room: the loop would read again
    }
    ASSERT_TRUE(runUntil([&] { return reopened; }));
    Peer second = server.accept(kittest::kPatience);
    ASSERT_TRUE(second.valid());
    ASSERT_TRUE(runUntil([&] { return sock->Active(); }));
    settle();

    const auto reopenedAt = std::find(events.begin(), events.end(), "reopen");
    // Everything from the reopen on must belong to the new connection. In the connect-notice case,
    // an "active 1" of the old connection would appear here as an extra entry.
    EXPECT_EQ(std::vector<std::string>(reopenedAt, events.end()),
              (std::vector<std::string>{"reopen", "active 0", report(10035, "connect() failed"),
                                        "error 0 Message:FD_CONNECT", "active 1"}));
    // Of the 20 bytes, only the first read of 8 is delivered; the other 12 are lost with the old
    // socket and must not show up on the new one.
    EXPECT_EQ(received, GetParam().onReceive ? std::string(8, 'z') : std::string());
    EXPECT_TRUE(second.send("new"));
    // Only the end is compared, since in the receive case the eight z bytes come before "new".
    ASSERT_TRUE(runUntil([&] { return received.ends_with("new"); }));
}

INSTANTIATE_TEST_SUITE_P(Handlers, ReopenInHandlerTest,
                         ::testing::Values(ReopenCase{"Receive", true}, ReopenCase{"ConnectNotice", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two components whose data arrives in the same round of the loop: the first handler to run
// destroys the other, whose pending readiness must then come to nothing.
TEST_F(SocketTest, HandlerMayDestroyAnotherComponentWithEventsPending) {
    auto other = std::make_unique<TcmSocket>(loop);
    int receives = 0;
    for (TcmSocket* s : {sock.get(), other.get()}) {
        s->LocalHost = "127.0.0.1";
        s->SetActive(true);
        ASSERT_TRUE(s->Active());
        s->OnReceive = [&](TcmSocket* self, int, std::uint16_t, std::uint32_t, const char*, int) {
            ++receives;
            (self == sock.get() ? other : sock).reset();
        };
    }
    const Peer peer = Peer::udpSocket();
    // Both datagrams are sent before the loop runs, so both sockets are ready by then.
    ASSERT_TRUE(peer.sendTo(sock->LocalPort, "a"));
    ASSERT_TRUE(peer.sendTo(other->LocalPort, "b"));
    ASSERT_TRUE(runUntil([&] { return receives > 0; }));
    settle();
    // Which handler runs first is left open. Either way the other component must never receive,
    // and exactly one of the two pointers is null at the end.
    EXPECT_EQ(receives, 1);
    EXPECT_TRUE((sock == nullptr) != (other == nullptr));
}

}  // namespace
}  // namespace sockettest
