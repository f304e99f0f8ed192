// The socket component on Qt's event loop: the same notifications as on the epoll loop.
#include <QCoreApplication>
#include <QElapsedTimer>

#include "cmSocket.h"
#include "qt_socket_notifier.h"
#include "socket_fixture.h"

namespace sockettest {
namespace {

// The application object is shared by the whole suite, while each test gets its own notifier and
// event list. The sockets and timers are locals of the test bodies, so they are gone before the
// notifier they were created on.
class QtNotifierTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so
        // these are static like the application itself.
        static int argc = 1;
        static char name[] = "qt_notifier_test";
        static char* argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
    }
    // The condition is tested before each slice of event processing and once more on return, so
    // one met during the last slice still counts. A condition that is always false simply runs the
    // loop for the given time.
    bool runUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        return done();
    }
    platform::QtSocketNotifier notifier;
    std::vector<std::string> events;
};

TEST_F(QtNotifierTest, ServerClientEventsArriveInTheDesignedOrder) {
    TcmSocket server(notifier);
    server.Protocol = cmTcpServer;
    server.LocalHost = "127.0.0.1";
    server.OnError = [&](TcmSocket*, int code, const char* text) {
        events.push_back("error " + std::to_string(code) + " " + text);
    };
    server.OnAccept = [&](TcmSocket*, int, std::uint32_t, std::uint16_t) { events.push_back("accept"); };
    server.OnReceive = [&](TcmSocket*, int, std::uint16_t, std::uint32_t, const char* data, int len) {
        events.push_back("receive " + std::string(data, static_cast<size_t>(len)));
    };
    server.OnDiscard = [&](TcmSocket*, int, std::uint32_t, std::uint16_t) { events.push_back("discard"); };
    // OnActiveChanged is not set here, so opening adds no line and the accept notice comes first.
    server.SetActive(true);
    ASSERT_TRUE(server.Active());

    Peer client = Peer::tcpClient(server.LocalPort);
    ASSERT_TRUE(client.send("abc"));
    // Data and close are both sent before the loop runs, yet the data must be received before the
    // discard.
    client.close();
    ASSERT_TRUE(runUntil([&] { return events.size() >= 4; }));
    EXPECT_EQ(events,
              (std::vector<std::string>{"error 0 Message:FD_ACCEPT", "accept", "receive abc", "discard"}));
    // Nothing keeps firing once the connection is gone.
    runUntil([] { return false; }, 50);
    EXPECT_EQ(events.size(), 4u);
}

TEST_F(QtNotifierTest, ClientConnectsAtItsFirstWriteNotificationAndTimersFire) {
    const Peer listener = Peer::tcpListener(1);
    TcmSocket client(notifier);
    client.Protocol = cmTcpClient;
    client.LocalHost = "127.0.0.1";
    client.RemoteHost = "127.0.0.1";
    client.RemotePort = listener.port();
    client.SetActive(true);
    // Even on loopback the connection is not reported as made inside SetActive, only once the loop
    // has run.
    EXPECT_FALSE(client.Active());
    ASSERT_TRUE(runUntil([&] { return client.Active(); }));

    int ticks = 0;
    auto timer = notifier.createTimer([&] { ++ticks; });
    timer->start(5);
    ASSERT_TRUE(runUntil([&] { return ticks >= 3; }));
    timer->stop();
    EXPECT_FALSE(timer->isActive());
}

}  // namespace
}  // namespace sockettest
