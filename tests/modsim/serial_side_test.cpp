// The serial side of a running modsim on loopback: configuration commands, control inputs, and
// the data bridge in each working mode.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "peers.h"

using namespace modsimtest;
using kittest::ChildProcess;

namespace {

// 256 KiB each way at the same time: more than modsim queues before it holds a side back.
void carryBothWays(int serial, int net) {
    const std::size_t n = 256 * 1024;
    const std::string down = randomBytes(n, 1), up = randomBytes(n, 2);
    std::thread toSerial([&] { writeAll(net, down); });
    std::thread toNet([&] { writeAll(serial, up); });
    std::string atSerial = readBytes(serial, n);
    std::string atNet = readBytes(net, n);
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
    std::uint16_t peerPort = 0;
    modsim::UniqueFd listener = tcpListener(peerPort);
    auto modsim = start({"--control", control, "--link-delay", "1500"});
    modsim::UniqueFd ctl = connectUnix(control);
    modsim::UniqueFd serial = openSerialPeer(link);

    // The firmware's start: initial levels, a reset pulse, configuration mode.
    writeAll(ctl.get(), "RST 1\nCFG 1\nRST 0\n");
    ASSERT_TRUE(modsim->waitForStderr("reset held", kPatience));
    writeAll(ctl.get(), "RST 1\nCFG 0\n");
    ASSERT_TRUE(modsim->waitForStderr("serial: configuration mode", kPatience));

    EXPECT_EQ(command(serial.get(), "AT+LINKSTAT=?"), "+LINKSTAT:1\r\nOK\r\n") << "the link takes 1.5 s";
    for (const char* c :
         {"AT", "AT+MODEL=1", "AT+GATEWAY=192.168.1.1", "AT+MASK=255.255.255.0", "AT+IP=192.168.1.199",
          "AT+PORT=12345", "AT+DIP=192.168.1.190", "AT+DPORT=6000", "AT+UART=115200,8,1,0"}) {
        EXPECT_EQ(command(serial.get(), c), "OK\r\n") << c;
    }
    EXPECT_EQ(command(serial.get(), "AT+DPORT=" + std::to_string(peerPort)), "OK\r\n");
    EXPECT_EQ(command(serial.get(), "AT+DIP=?"), "+DIP:192.168.1.190\r\nOK\r\n");
    EXPECT_EQ(command(serial.get(), "AT+NOSUCH=1"), "ERROR\r\n");
    EXPECT_TRUE(kittest::waitUntil(
        [&] { return command(serial.get(), "AT+LINKSTAT=?") == "+LINKSTAT:3\r\nOK\r\n"; }, kPatience));

    // Data mode: a TCP client to DIP (127.0.0.1 with --loopback) at the configured port.
    writeAll(ctl.get(), "CFG 1\n");
    modsim::UniqueFd peer = acceptWithin(listener.get());
    ASSERT_TRUE(peer.valid()) << modsim->stderrText();
    ASSERT_TRUE(modsim->waitForStderr("data: TCP connected", kPatience));
    writeAll(peer.get(), "ping");
    EXPECT_EQ(readBytes(serial.get(), 4), "ping");
    writeAll(serial.get(), "pong");
    EXPECT_EQ(readBytes(peer.get(), 4), "pong");
}

TEST_F(SerialSide, EchoPutsTheCommandBeforeItsReply) {
    auto modsim = start({"--mode", "config", "--echo"});
    modsim::UniqueFd serial = openSerialPeer(link);
    EXPECT_EQ(command(serial.get(), "AT+MODEL=2"), "AT+MODEL=2\r\nOK\r\n");
}

TEST_F(SerialSide, ResetIgnoresTheLineAndRestoresTheSavedSettings) {
    auto modsim = start({"--control", control, "--mode", "config", "--saved", "AT+MODEL=2"});
    modsim::UniqueFd ctl = connectUnix(control);
    modsim::UniqueFd serial = openSerialPeer(link);
    EXPECT_EQ(command(serial.get(), "AT+MODEL=1"), "OK\r\n");
    EXPECT_EQ(command(serial.get(), "AT+MODEL=?"), "+MODEL:1\r\nOK\r\n");

    writeAll(ctl.get(), "RST 0\n");
    ASSERT_TRUE(modsim->waitForStderr("reset held", kPatience));
    writeAll(serial.get(), "AT\r\n");
    ASSERT_TRUE(modsim->waitForStderr("held in reset, 4 bytes ignored", kPatience));
    writeAll(ctl.get(), "RST 1\n");
    ASSERT_TRUE(modsim->waitForStderr("reset released", kPatience));
    // The first bytes after the reset answer this query: nothing was answered while held.
    EXPECT_EQ(command(serial.get(), "AT+MODEL=?"), "+MODEL:2\r\nOK\r\n");
}

TEST_F(SerialSide, TcpServerCarriesDataAndHandsOverToANewerClient) {
    auto modsim = start({"--saved", "AT+PORT=0", "--link-delay", "50"});
    std::uint16_t port = reportedPort(*modsim, "TCP server listening on");
    modsim::UniqueFd serial = openSerialPeer(link);
    modsim::UniqueFd first = tcpConnect(port);
    ASSERT_TRUE(waitForCount(*modsim, "data: TCP connected", 1));
    carryBothWays(serial.get(), first.get());

    modsim::UniqueFd second = tcpConnect(port);
    ASSERT_TRUE(modsim->waitForStderr("replaced by the newer client", kPatience));
    EXPECT_EQ(readBytes(first.get(), 1), "") << "the older client is closed";
    writeAll(serial.get(), "to the newer one");
    EXPECT_EQ(readBytes(second.get(), 16), "to the newer one");
}

TEST_F(SerialSide, TcpClientCarriesDataAndReconnectsWhenThePeerGoesAway) {
    std::uint16_t peerPort = 0;
    modsim::UniqueFd listener = tcpListener(peerPort);
    auto modsim = start(
        {"--saved", "AT+MODEL=1", "--saved", "AT+DPORT=" + std::to_string(peerPort), "--link-delay", "50"});
    modsim::UniqueFd serial = openSerialPeer(link);
    modsim::UniqueFd peer = acceptWithin(listener.get());
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(waitForCount(*modsim, "data: TCP connected", 1));
    carryBothWays(serial.get(), peer.get());

    peer.reset();
    peer = acceptWithin(listener.get());
    ASSERT_TRUE(peer.valid()) << "no reconnection: " << modsim->stderrText();
    ASSERT_TRUE(waitForCount(*modsim, "data: TCP connected", 2));
    writeAll(serial.get(), "again");
    EXPECT_EQ(readBytes(peer.get(), 5), "again");
}

TEST_F(SerialSide, UdpGoesBetweenPortAndTheConfiguredPeerOnly) {
    std::uint16_t peerPort = 0, strangerPort = 0;
    modsim::UniqueFd peer = udpSocket(peerPort);
    modsim::UniqueFd stranger = udpSocket(strangerPort);
    auto modsim = start({"--saved", "AT+MODEL=2", "--saved", "AT+PORT=0", "--saved",
                         "AT+DPORT=" + std::to_string(peerPort), "--link-delay", "50"});
    std::uint16_t port = reportedPort(*modsim, "data: UDP on");
    modsim::UniqueFd serial = openSerialPeer(link);

    sendUdp(stranger.get(), port, "not for the line");
    ASSERT_TRUE(modsim->waitForStderr("not the configured peer", kPatience));
    sendUdp(peer.get(), port, "from the peer");
    EXPECT_EQ(readBytes(serial.get(), 13), "from the peer");
    writeAll(serial.get(), "to the peer");
    EXPECT_EQ(readBytes(peer.get(), 11), "to the peer");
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
        modsim::UniqueFd serial = openSerialPeer(link);
        auto sent = std::chrono::steady_clock::now();
        writeAll(serial.get(), c.command + "\r\n");
        EXPECT_EQ(readUntil(serial.get(), {"OK\r\n", "ERROR\r\n"}, c.reply.empty() ? 500ms : kPatience),
                  c.reply)
            << c.faults[1];
        EXPECT_GE(std::chrono::steady_clock::now() - sent, c.lateBy) << c.faults[1];
        EXPECT_EQ(command(serial.get(), c.then), c.thenReply) << c.faults[1];
    }
}

TEST_F(SerialSide, TheLinkIsReportedOnlyAfterTheGivenNumberOfQueriesOrNever) {
    {
        auto modsim = start({"--mode", "config", "--link-delay", "0", "--link-after", "2"});
        modsim::UniqueFd serial = openSerialPeer(link);
        ASSERT_TRUE(modsim->waitForStderr("network link up", kPatience));
        for (const char* state : {"1", "1", "3", "3"})
            EXPECT_EQ(command(serial.get(), "AT+LINKSTAT=?"),
                      std::string("+LINKSTAT:") + state + "\r\nOK\r\n");
    }
    auto modsim = start({"--mode", "config", "--link-delay", "0", "--link-never"});
    modsim::UniqueFd serial = openSerialPeer(link);
    EXPECT_EQ(command(serial.get(), "AT+LINKSTAT=?"), "+LINKSTAT:1\r\nOK\r\n");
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
        modsim::UniqueFd ctl = connectUnix(control);
        modsim::UniqueFd serial = openSerialPeer(link);
        EXPECT_EQ(command(serial.get(), "AT+MODEL=1"), "OK\r\n");
        // Stamped 60 ms apart: long enough, whenever the lines arrive.
        auto now = std::chrono::steady_clock::now();
        writeAll(ctl.get(), stamped("RST 0", now, 0) + stamped("RST 1", now, 60));
        ASSERT_TRUE(waitForCount(*modsim, "reset released", 1)) << modsim->stderrText();
        EXPECT_EQ(command(serial.get(), "AT+MODEL=?"), "+MODEL:2\r\nOK\r\n") << "strict " << strict;
        EXPECT_EQ(command(serial.get(), "AT+MODEL=1"), "OK\r\n");

        now = std::chrono::steady_clock::now();
        writeAll(ctl.get(), stamped("RST 0", now, 0) + stamped("RST 1", now, 20));
        ASSERT_TRUE(modsim->waitForStderr("timing: reset pulse of 20.0 ms, shorter than the 49 ms minimum",
                                          kPatience))
            << modsim->stderrText();
        // Without strict timing the module takes the pulse and restarts with its saved settings;
        // with it, the module kept running with what it was told.
        EXPECT_EQ(command(serial.get(), "AT+MODEL=?"), strict ? "+MODEL:1\r\nOK\r\n" : "+MODEL:2\r\nOK\r\n")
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
        modsim::UniqueFd ctl = connectUnix(control);
        modsim::UniqueFd serial = openSerialPeer(link);
        writeAll(ctl.get(), stamped("CFG 0", std::chrono::steady_clock::now(), 0));
        ASSERT_TRUE(modsim->waitForStderr("serial: configuration mode", kPatience));
        writeAll(serial.get(), "AT\r\n");
        EXPECT_EQ(readUntil(serial.get(), {"OK\r\n"}, strict ? 300ms : kPatience), strict ? "" : "OK\r\n");
        EXPECT_TRUE(modsim->waitForStderr("timing: command \"AT\"", kPatience)) << modsim->stderrText();
        // Once settled, commands are taken.
        writeAll(ctl.get(), stamped("CFG 1", std::chrono::steady_clock::now(), -20000) +
                                stamped("CFG 0", std::chrono::steady_clock::now(), -10000));
        ASSERT_TRUE(waitForCount(*modsim, "serial: configuration mode", 2));
        EXPECT_EQ(command(serial.get(), "AT"), "OK\r\n") << "strict " << strict;
    }
}

TEST_F(SerialSide, UsesAGivenSerialDevice) {
    std::string a = dir.file("a"), b = dir.file("b");
    ChildProcess socat({"socat", "pty,raw,echo=0,link=" + a, "pty,raw,echo=0,link=" + b});
    ASSERT_TRUE(kittest::waitUntil([&] { return std::filesystem::exists(a) && std::filesystem::exists(b); },
                                   kPatience));
    auto modsim = startModsim({"--serial", a, "--no-udp", "--mode", "config"});
    modsim::UniqueFd serial = openSerialPeer(b);
    EXPECT_EQ(command(serial.get(), "AT"), "OK\r\n");
}
