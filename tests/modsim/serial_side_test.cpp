// The serial side of a running modsim on loopback: configuration commands, control inputs, and
// the data bridge in each working mode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "peers.h"
#include "virtual_module.h"

using namespace kittest;

namespace {

// Sends a command line and returns the reply up to its final "OK\r\n" or "ERROR\r\n".
std::string command(Peer& serial, const std::string& line) {
    EXPECT_TRUE(serial.send(line + "\r\n"));
    return serial.readUntil({"OK\r\n", "ERROR\r\n"});
}

// 256 KiB each way at the same time: more than modsim queues before it holds a side back.
void carryBothWays(Peer& serial, Peer& net) {
    const std::size_t n = 256 * 1024;
    const std::string down = randomBytes(n, 1), up = randomBytes(n, 2);
    std::thread toSerial([&] { EXPECT_TRUE(net.send(down)); });
    std::thread toNet([&] { EXPECT_TRUE(serial.send(up)); });
    std::string atSerial = serial.readBytes(n);
    std::string atNet = net.readBytes(n);
    toSerial.join();
    toNet.join();
    EXPECT_EQ(atSerial.size(), n);
    EXPECT_TRUE(atSerial == down) << "network to serial bytes differ";
    EXPECT_EQ(atNet.size(), n);
    EXPECT_TRUE(atNet == up) << "serial to network bytes differ";
}

class SerialSide : public ::testing::Test {
protected:
    std::unique_ptr<ChildProcess> start(std::vector<std::string> args) {
        std::vector<std::string> all = {"--pty", link, "--no-udp", "--loopback", "-v"};
        all.insert(all.end(), args.begin(), args.end());
        return startModsim(all);
    }
    kittest::TempDir dir;
    std::string link = dir.file("pty");
    std::string control = dir.file("control");
};

}  // namespace

TEST_F(SerialSide, TakesTheFirmwaresConfigurationReportsTheLinkAndThenCarriesData) {
    Peer listener = Peer::tcpListener();
    const int peerPort = listener.port();
    auto modsim = start({"--control", control, "--link-delay", "1500"});
    Peer ctl = Peer::unixClient(control);
    Peer serial = Peer::serialLine(link);

    // The firmware's start: initial levels, a reset pulse, configuration mode.
    ASSERT_TRUE(ctl.send("RST 1\nCFG 1\nRST 0\n"));
    ASSERT_TRUE(modsim->waitForStderr("reset held", kPatience));
    ASSERT_TRUE(ctl.send("RST 1\nCFG 0\n"));
    ASSERT_TRUE(modsim->waitForStderr("serial: configuration mode", kPatience));

    EXPECT_EQ(command(serial, "AT+LINKSTAT=?"), "+LINKSTAT:1\r\nOK\r\n") << "the link takes 1.5 s";
    for (const char* c :
         {"AT", "AT+MODEL=1", "AT+GATEWAY=192.168.1.1", "AT+MASK=255.255.255.0", "AT+IP=192.168.1.199",
          "AT+PORT=12345", "AT+DIP=192.168.1.190", "AT+DPORT=6000", "AT+UART=115200,8,1,0"}) {
        EXPECT_EQ(command(serial, c), "OK\r\n") << c;
    }
    EXPECT_EQ(command(serial, "AT+DPORT=" + std::to_string(peerPort)), "OK\r\n");
    EXPECT_EQ(command(serial, "AT+DIP=?"), "+DIP:192.168.1.190\r\nOK\r\n");
    EXPECT_EQ(command(serial, "AT+NOSUCH=1"), "ERROR\r\n");
    EXPECT_TRUE(kittest::waitUntil(
        [&] { return command(serial, "AT+LINKSTAT=?") == "+LINKSTAT:3\r\nOK\r\n"; }, kPatience));

    // Data mode: a TCP client to DIP (127.0.0.1 with --loopback) at the configured port.
    ASSERT_TRUE(ctl.send("CFG 1\n"));
    Peer peer = listener.accept(kPatience);
    ASSERT_TRUE(peer.valid()) << modsim->stderrText();
    ASSERT_TRUE(modsim->waitForStderr("data: TCP connected", kPatience));
    ASSERT_TRUE(peer.send("ping"));
    EXPECT_EQ(serial.readBytes(4), "ping");
    ASSERT_TRUE(serial.send("pong"));
    EXPECT_EQ(peer.readBytes(4), "pong");
}

TEST_F(SerialSide, EchoPutsTheCommandBeforeItsReply) {
    auto modsim = start({"--mode", "config", "--echo"});
    Peer serial = Peer::serialLine(link);
    EXPECT_EQ(command(serial, "AT+MODEL=2"), "AT+MODEL=2\r\nOK\r\n");
}

TEST_F(SerialSide, ResetIgnoresTheLineAndRestoresTheSavedSettings) {
    auto modsim = start({"--control", control, "--mode", "config", "--saved", "AT+MODEL=2"});
    Peer ctl = Peer::unixClient(control);
    Peer serial = Peer::serialLine(link);
    EXPECT_EQ(command(serial, "AT+MODEL=1"), "OK\r\n");
    EXPECT_EQ(command(serial, "AT+MODEL=?"), "+MODEL:1\r\nOK\r\n");

    ASSERT_TRUE(ctl.send("RST 0\n"));
    ASSERT_TRUE(modsim->waitForStderr("reset held", kPatience));
    ASSERT_TRUE(serial.send("AT\r\n"));
    ASSERT_TRUE(modsim->waitForStderr("held in reset, 4 bytes ignored", kPatience));
    ASSERT_TRUE(ctl.send("RST 1\n"));
    ASSERT_TRUE(modsim->waitForStderr("reset released", kPatience));
    // The first bytes after the reset answer this query: nothing was answered while held.
    EXPECT_EQ(command(serial, "AT+MODEL=?"), "+MODEL:2\r\nOK\r\n");
}

TEST_F(SerialSide, TcpServerCarriesDataAndHandsOverToANewerClient) {
    auto modsim = start({"--saved", "AT+PORT=0", "--link-delay", "50"});
    const int port = modsim->waitForReportedPort("TCP server listening on", kPatience);
    ASSERT_NE(port, 0) << modsim->stderrText();
    Peer serial = Peer::serialLine(link);
    Peer first = Peer::tcpClient(port);
    ASSERT_TRUE(modsim->waitForStderrCount("data: TCP connected", 1, kPatience));
    carryBothWays(serial, first);

    Peer second = Peer::tcpClient(port);
    ASSERT_TRUE(modsim->waitForStderr("replaced by the newer client", kPatience));
    EXPECT_EQ(first.readBytes(1), "");
    EXPECT_TRUE(first.closedByPeer()) << "the older client is closed";
    ASSERT_TRUE(serial.send("to the newer one"));
    EXPECT_EQ(second.readBytes(16), "to the newer one");
}

TEST_F(SerialSide, TcpClientCarriesDataAndReconnectsWhenThePeerGoesAway) {
    Peer listener = Peer::tcpListener();
    const int peerPort = listener.port();
    auto modsim = start(
        {"--saved", "AT+MODEL=1", "--saved", "AT+DPORT=" + std::to_string(peerPort), "--link-delay", "50"});
    Peer serial = Peer::serialLine(link);
    Peer peer = listener.accept(kPatience);
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(modsim->waitForStderrCount("data: TCP connected", 1, kPatience));
    carryBothWays(serial, peer);

    peer.close();
    peer = listener.accept(kPatience);
    ASSERT_TRUE(peer.valid()) << "no reconnection: " << modsim->stderrText();
    ASSERT_TRUE(modsim->waitForStderrCount("data: TCP connected", 2, kPatience));
    ASSERT_TRUE(serial.send("again"));
    EXPECT_EQ(peer.readBytes(5), "again");
}

TEST_F(SerialSide, UdpGoesBetweenPortAndTheConfiguredPeerOnly) {
    Peer peer = Peer::udp();
    Peer stranger = Peer::udp();
    const int peerPort = peer.port();
    auto modsim = start({"--saved", "AT+MODEL=2", "--saved", "AT+PORT=0", "--saved",
                         "AT+DPORT=" + std::to_string(peerPort), "--link-delay", "50"});
    const int port = modsim->waitForReportedPort("data: UDP on", kPatience);
    ASSERT_NE(port, 0) << modsim->stderrText();
    Peer serial = Peer::serialLine(link);

    ASSERT_TRUE(stranger.sendTo(port, "not for the line"));
    ASSERT_TRUE(modsim->waitForStderr("not the configured peer", kPatience));
    ASSERT_TRUE(peer.sendTo(port, "from the peer"));
    EXPECT_EQ(serial.readBytes(13), "from the peer");
    ASSERT_TRUE(serial.send("to the peer"));
    EXPECT_EQ(peer.readBytes(11), "to the peer");
}

TEST_F(SerialSide, CommandFaultsAnswerWithErrorNotAtAllOrLate) {
    struct Case {
        std::vector<std::string> faults;
        std::string command, reply;
        std::chrono::milliseconds lateBy;
        std::string then, thenReply;  // a command that follows, and its answer
    };
    for (const Case& c : std::vector<Case>{
             {{"--at-error", "AT+MODEL"}, "AT+MODEL=2", "ERROR\r\n", 0ms, "AT", "OK\r\n"},
             {{"--at-error", "*"}, "AT", "ERROR\r\n", 0ms, "AT+DIP=?", "ERROR\r\n"},
             {{"--at-silent", "AT+IP"}, "AT+IP=10.0.0.1", "", 0ms, "AT", "OK\r\n"},
             {{"--at-late", "AT:400"}, "AT", "OK\r\n", 400ms, "AT+IP=?", "+IP:192.168.1.199\r\nOK\r\n"},
             {{"--at-late", "AT+LINKSTAT:300"},
              "AT+LINKSTAT=?",
              "+LINKSTAT:1\r\nOK\r\n",
              300ms,
              "AT",
              "OK\r\n"},
         }) {
        std::vector<std::string> args = {"--mode", "config", "--link-never"};
        args.insert(args.end(), c.faults.begin(), c.faults.end());
        auto modsim = start(args);
        Peer serial = Peer::serialLine(link);
        auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(serial.send(c.command + "\r\n"));
        EXPECT_EQ(serial.readUntil({"OK\r\n", "ERROR\r\n"}, c.reply.empty() ? 500ms : kPatience), c.reply)
            << c.faults[1];
        EXPECT_GE(std::chrono::steady_clock::now() - sent, c.lateBy) << c.faults[1];
        EXPECT_EQ(command(serial, c.then), c.thenReply) << c.faults[1];
    }
}

TEST_F(SerialSide, TheLinkIsReportedOnlyAfterTheGivenNumberOfQueriesOrNever) {
    {
        auto modsim = start({"--mode", "config", "--link-delay", "0", "--link-after", "2"});
        Peer serial = Peer::serialLine(link);
        ASSERT_TRUE(modsim->waitForStderr("network link up", kPatience));
        for (const char* state : {"1", "1", "3", "3"})
            EXPECT_EQ(command(serial, "AT+LINKSTAT=?"), std::string("+LINKSTAT:") + state + "\r\nOK\r\n");
    }
    auto modsim = start({"--mode", "config", "--link-delay", "0", "--link-never"});
    Peer serial = Peer::serialLine(link);
    EXPECT_EQ(command(serial, "AT+LINKSTAT=?"), "+LINKSTAT:1\r\nOK\r\n");
    EXPECT_FALSE(modsim->waitForStderr("network link up", 300ms));
}

// A control line stamped `ms` milliseconds after `origin`.
std::string stamped(const char* line, std::chrono::steady_clock::time_point origin, int ms) {
    auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(origin.time_since_epoch()).count() + ms * 1000;
    return std::string(line) + " @" + std::to_string(us) + "\n";
}

TEST_F(SerialSide, AShortResetPulseIsLoggedAndWithStrictTimingNotTaken) {
    for (bool strict : {false, true}) {
        std::vector<std::string> args = {"--control", control, "--mode", "config", "--saved", "AT+MODEL=2"};
        if (strict) args.push_back("--strict-timing");
        auto modsim = start(args);
        Peer ctl = Peer::unixClient(control);
        Peer serial = Peer::serialLine(link);
        EXPECT_EQ(command(serial, "AT+MODEL=1"), "OK\r\n");
        // Stamped 60 ms apart: long enough, whenever the lines arrive.
        auto now = std::chrono::steady_clock::now();
        ASSERT_TRUE(ctl.send(stamped("RST 0", now, 0) + stamped("RST 1", now, 60)));
        ASSERT_TRUE(modsim->waitForStderrCount("reset released", 1, kPatience)) << modsim->stderrText();
        EXPECT_EQ(command(serial, "AT+MODEL=?"), "+MODEL:2\r\nOK\r\n") << "strict " << strict;
        EXPECT_EQ(command(serial, "AT+MODEL=1"), "OK\r\n");

        now = std::chrono::steady_clock::now();
        ASSERT_TRUE(ctl.send(stamped("RST 0", now, 0) + stamped("RST 1", now, 20)));
        ASSERT_TRUE(modsim->waitForStderr("timing: reset pulse of 20.0 ms, shorter than the 50 ms minimum",
                                          kPatience))
            << modsim->stderrText();
        // Without strict timing the module takes the pulse and restarts with its saved settings;
        // with it, the module kept running with what it was told.
        EXPECT_EQ(command(serial, "AT+MODEL=?"), strict ? "+MODEL:1\r\nOK\r\n" : "+MODEL:2\r\nOK\r\n")
            << "strict " << strict;
        EXPECT_EQ(modsim->stderrText().find("; not taken") != std::string::npos, strict);
    }
}

TEST_F(SerialSide, ACommandBeforeTheModeChangeSettledIsLoggedAndWithStrictTimingIgnored) {
    for (bool strict : {false, true}) {
        // A settling time long enough that the command falls in it however late this host runs.
        std::vector<std::string> args = {"--control", control, "--settle", "5000"};
        if (strict) args.push_back("--strict-timing");
        auto modsim = start(args);
        Peer ctl = Peer::unixClient(control);
        Peer serial = Peer::serialLine(link);
        ASSERT_TRUE(ctl.send(stamped("CFG 0", std::chrono::steady_clock::now(), 0)));
        ASSERT_TRUE(modsim->waitForStderr("serial: configuration mode", kPatience));
        ASSERT_TRUE(serial.send("AT\r\n"));
        EXPECT_EQ(serial.readUntil({"OK\r\n"}, strict ? 300ms : kPatience), strict ? "" : "OK\r\n");
        EXPECT_TRUE(modsim->waitForStderr("timing: command \"AT\"", kPatience)) << modsim->stderrText();
        // Once settled, commands are taken.
        ASSERT_TRUE(ctl.send(stamped("CFG 1", std::chrono::steady_clock::now(), -20000) +
                             stamped("CFG 0", std::chrono::steady_clock::now(), -10000)));
        ASSERT_TRUE(modsim->waitForStderrCount("serial: configuration mode", 2, kPatience));
        EXPECT_EQ(command(serial, "AT"), "OK\r\n") << "strict " << strict;
    }
}

TEST_F(SerialSide, UsesAGivenSerialDevice) {
    PtyPair cable(dir.path(), "tty");
    auto modsim = startModsim({"--serial", cable.programEnd(), "--no-udp", "--mode", "config"});
    EXPECT_EQ(command(cable.line(), "AT"), "OK\r\n");
}
