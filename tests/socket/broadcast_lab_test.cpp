// A UDP endpoint bound to one interface address hears limited broadcasts arriving on that
// interface and sends them out of it, with its own address as the source. Runs in the lab.
#include "child_process.h"
#include "lab.h"
#include "socket_fixture.h"

namespace sockettest {
namespace {

using kittest::ChildProcess;
namespace lab = kittest::lab;

class BroadcastLabTest : public SocketTest {
protected:
    void SetUp() override {
        SocketTest::SetUp();
        KIT_REQUIRE_LAB();
    }
    void openOn(TcmSocket& s, const char* address, int port) {
        s.LocalHost = address;
        s.LocalPort = port;
        s.SetBufferSize(65535);
        s.SetActive(true);
        ASSERT_TRUE(s.Active());
        ASSERT_EQ(s.LocalHost, address);  // shows the interface address, not the wildcard
    }
};

TEST_F(BroadcastLabTest, HearsLimitedBroadcastsFromTheWire) {
    openOn(*sock, lab::kPcAddress, 5000);
    ChildProcess sender({"bash", "-c",
                         "printf hello | socat -u - "
                         "UDP-DATAGRAM:255.255.255.255:5000,broadcast,bind=:5000"},
                        lab::moduleNamespace(1));
    ASSERT_TRUE(runUntil([&] { return !received.empty(); }, 10s));
    settle();
    // Heard once per broadcast, although it also arrives on the machine's second interface.
    EXPECT_EQ(received, "hello");
    EXPECT_EQ(events.back(), "receive 5 from " + lab::moduleAddress(1) + ":5000");
}

TEST_F(BroadcastLabTest, IgnoresDatagramsForAnotherAddressOfTheMachine) {
    openOn(*sock, lab::kPcAddress, 5000);
    Peer local = Peer::udpSocket();
    ASSERT_TRUE(local.sendTo(5000, "not mine", lab::kPcSecondAddress));
    ASSERT_TRUE(local.sendTo(5000, "mine", lab::kPcAddress));
    ASSERT_TRUE(runUntil([&] { return !received.empty(); }));
    settle();
    EXPECT_EQ(received, "mine");
}

TEST_F(BroadcastLabTest, SendsLimitedBroadcastsOutOfItsInterfaceFromItsAddress) {
    for (const char* own : {lab::kPcAddress, lab::kPcSecondAddress}) {
        TcmSocket endpoint(loop);
        openOn(endpoint, own, 5000);
        ChildProcess listener(
            {"socat", "-u", "UDP-RECVFROM:5000,broadcast,fork", "SYSTEM:cat; echo \"+from $SOCAT_PEERADDR\""},
            lab::moduleNamespace(1));
        const std::string expected = std::string("ping+from ") + own;
        ASSERT_TRUE(kittest::waitUntil(
            [&] {
                endpoint.SendTo(0xFFFFFFFFu, 5000, "ping", 4);
                return listener.stdoutText().find(expected) != std::string::npos;
            },
            10s))
            << listener.stdoutText() << listener.stderrText();
    }
}

}  // namespace
}  // namespace sockettest
