// The firmware on the serial side of modsim: the module sees the reset pulse, configuration mode,
// the nine configuration commands in order and the link query until the link is up, then data
// mode; a TCP peer on the module's data side gets the greeting and the echo of what it sends. The
// module's serial-side faults show how the firmware copes with errors, silence, late answers and
// a link that never comes or comes late. The firmware runs on hostfw-sim, or on the program that
// HOSTFW_PROGRAM names (hostfw-emu: the image on the emulated chip).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "peers.h"
#include "virtual_module.h"

namespace {

using namespace std::chrono_literals;
using kittest::ChildProcess;
using kittest::Peer;

// The program that runs the firmware, and the name its messages start with.
std::string firmwareProgram() {
    const char* program = std::getenv("HOSTFW_PROGRAM");
    return program != nullptr && *program != '\0' ? program : "hostfw-sim";
}

const std::string kGreeting = "\r\nWelcome To TalvoElec!";
// The firmware configures the module as a TCP client of DIP:DPORT; modsim --loopback maps DIP to
// 127.0.0.1.
constexpr std::uint16_t kDport = 6000;

// The configuration commands as the module logs them with its answers, in the firmware's order.
const std::vector<std::string> kConfiguration = {
    "AT -> OK\\r\\n",
    "AT+MODEL=1 -> OK\\r\\n",
    "AT+GATEWAY=192.168.1.1 -> OK\\r\\n",
    "AT+MASK=255.255.255.0 -> OK\\r\\n",
    "AT+IP=192.168.1.199 -> OK\\r\\n",
    "AT+PORT=12345 -> OK\\r\\n",
    "AT+DIP=192.168.1.190 -> OK\\r\\n",
    "AT+DPORT=6000 -> OK\\r\\n",
    "AT+UART=115200,8,1,0 -> OK\\r\\n",
};
// The control lines from power-on to configuration mode: both lines high as they become outputs
// (no glitch), one reset pulse, configuration mode.
const std::vector<std::string> kStartLines = {"RST 1", "CFG 1", "RST 0", "RST 1", "CFG 0"};
const std::string kLinkDown = "AT+LINKSTAT=? -> +LINKSTAT:1\\r\\nOK\\r\\n";
const std::string kLinkUp = "AT+LINKSTAT=? -> +LINKSTAT:3\\r\\nOK\\r\\n";

// The test runs in a network namespace of its own where it can, so that the fixed port is free
// whatever else runs on the machine; otherwise on the machine's loopback, where the port must be free.
void privateLoopback() {
    static bool done = false;
    if (done) return;
    done = true;
    if (unshare(CLONE_NEWNET) != 0) return;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "lo");
    if (ioctl(s, SIOCGIFFLAGS, &ifr) == 0) {
        ifr.ifr_flags |= IFF_UP;
        ioctl(s, SIOCSIFFLAGS, &ifr);
    }
    close(s);
}

// The peer's view of the data connection: data bytes (the data holds no CR) and greetings, each
// greeting counted and taken out, with the offset in the data where it came.
class DataConnection {
public:
    explicit DataConnection(Peer peer) : peer_(std::move(peer)) {}

    void send(const std::string& bytes) { EXPECT_TRUE(peer_.send(bytes)); }

    // Reads until `count` data bytes (greetings aside) came or the time ran out; returns them.
    std::string receiveData(std::size_t count, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (data_.size() < count && std::chrono::steady_clock::now() < deadline) readSome(100ms);
        std::string got = data_.substr(0, std::min(count, data_.size()));
        data_.erase(0, got.size());
        taken_ += got.size();
        return got;
    }
    // Reads for a while; the data bytes that came.
    std::string idle(std::chrono::milliseconds span) {
        auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) readSome(50ms);
        taken_ += data_.size();
        return std::exchange(data_, {});
    }
    int greetings() const { return static_cast<int>(greetingsAt_.size()); }
    // Offsets in the data stream (counted from the connection's start) at which greetings came.
    const std::vector<std::size_t>& greetingsAt() const { return greetingsAt_; }
    std::size_t taken() const { return taken_; }

private:
    void readSome(std::chrono::milliseconds wait) {
        raw_ += peer_.readAvailable(wait);
        // A CR starts a greeting, which is complete once all its bytes are in.
        for (;;) {
            std::size_t cr = raw_.find('\r');
            data_ += raw_.substr(0, cr);
            raw_.erase(0, cr == std::string::npos ? raw_.size() : cr);
            if (raw_.size() < kGreeting.size()) return;
            ASSERT_EQ(raw_.substr(0, kGreeting.size()), kGreeting);
            raw_.erase(0, kGreeting.size());
            greetingsAt_.push_back(taken_ + data_.size());
        }
    }

    Peer peer_;
    std::string raw_, data_;
    std::size_t taken_ = 0;
    std::vector<std::size_t> greetingsAt_;
};

// Letters from `first` on, without CR.
std::string letters(std::size_t n, char first) {
    std::string s(n, ' ');
    for (std::size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (first - 'a' + i) % 26);
    return s;
}

// The control lines and commands in modsim's log, in order ("RST 0", "AT+MODEL=1 -> OK\r\n",
// "AT+IP=..." for a command left unanswered).
std::vector<std::string> moduleEvents(const std::string& log) {
    std::vector<std::string> events;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        auto quoted = [&](const std::string& tag) -> std::string {
            std::size_t at = line.find(tag);
            if (at == std::string::npos) return {};
            std::size_t start = at + tag.size();
            std::size_t end = line.find('"', start);
            std::string text = line.substr(start, end - start);
            std::size_t arrow = line.find("-> \"", end);
            if (arrow != std::string::npos)
                text += " -> " + line.substr(arrow + 4, line.rfind('"') - arrow - 4);
            return text;
        };
        for (const char* tag : {"control: \"", "serial: \""}) {
            std::string text = quoted(tag);
            if (!text.empty()) events.push_back(text);
        }
    }
    return events;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// modsim (serial side on a pty, data side a TCP client of 127.0.0.1:6000) with the firmware on its
// serial line and control socket, and the TCP peer the module connects to in data mode.
class Bench {
public:
    explicit Bench(const std::vector<std::string>& modsimArgs,
                   const std::vector<std::string>& firmwareArgs = {}) {
        privateLoopback();
        listener_ = Peer::tcpListener(1, kittest::kLoopback, kDport);
        modsim_ = kittest::startModsim(
            concat({"--no-udp", "--pty", dir_.file("tty"), "--control", dir_.file("ctl"), "--loopback", "-v"},
                   modsimArgs));
        firmware_ = std::make_unique<ChildProcess>(concat({kittest::kitBinary(firmwareProgram()), "--serial",
                                                           dir_.file("tty"), "--control", dir_.file("ctl")},
                                                          firmwareArgs));
    }

    // Waits for the module's data connection, which it opens in data mode once the link is up.
    bool connect(std::chrono::milliseconds within = 30s) {
        Peer connection = listener_.accept(within);
        if (!connection.valid()) return false;
        peer_ = std::make_unique<DataConnection>(std::move(connection));
        return true;
    }
    DataConnection& peer() { return *peer_; }

    std::vector<std::string> events() const { return moduleEvents(modsim_->stderrText()); }
    std::size_t count(const std::string& event) const {
        auto all = events();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), event));
    }
    // Both programs' logs, for failure messages.
    std::string logs() const { return modsim_->stderrText() + firmware_->stderrText(); }
    ChildProcess& modsim() { return *modsim_; }
    ChildProcess& firmware() { return *firmware_; }

private:
    kittest::TempDir dir_;
    Peer listener_;
    std::unique_ptr<ChildProcess> modsim_, firmware_;
    std::unique_ptr<DataConnection> peer_;
};

// The events up to the first link query: start lines, then the configuration.
std::vector<std::string> configurationPart(const std::vector<std::string>& events) {
    std::size_t end = 0;
    while (end < events.size() && !events[end].starts_with("AT+LINKSTAT")) end++;
    return std::vector<std::string>(events.begin(), events.begin() + end);
}

// What follows the configuration: the link queries (their events), and whether data mode followed
// them and nothing else.
struct LinkWait {
    std::vector<std::string> queries;
    bool dataModeLast = false;
};
LinkWait linkWait(const std::vector<std::string>& events) {
    LinkWait wait;
    std::size_t i = configurationPart(events).size();
    for (; i < events.size() && events[i].starts_with("AT+LINKSTAT"); i++) wait.queries.push_back(events[i]);
    wait.dataModeLast = i + 1 == events.size() && events[i] == "CFG 1";
    return wait;
}

TEST(HostfwSimWithModsim, ConfiguresTheModuleInTimeWaitsForTheLinkAndEchoes) {
    // The link comes up 5 s after the reset, while the firmware is asking for it (its
    // configuration takes about 2.8 s after the reset): some queries go unanswered first. The
    // module takes nothing that breaks its timing.
    Bench bench({"--link-delay", "5000", "--strict-timing"});
    ASSERT_TRUE(bench.connect()) << bench.logs();
    auto dataStart = std::chrono::steady_clock::now();
    DataConnection& peer = bench.peer();

    std::vector<std::string> events = bench.events();
    EXPECT_EQ(configurationPart(events), concat(kStartLines, kConfiguration)) << bench.logs();
    // Then the link query until the link is up, then data mode, and nothing else. (A reply that
    // a busy host delivers after the 300 ms window counts as none, and the query is asked again.)
    LinkWait wait = linkWait(events);
    ASSERT_GE(wait.queries.size(), 2u) << bench.logs();
    EXPECT_EQ(wait.queries.front(), kLinkDown);
    EXPECT_EQ(wait.queries.back(), kLinkUp);
    EXPECT_TRUE(wait.dataModeLast) << bench.logs();
    EXPECT_EQ(bench.modsim().stderrText().find("timing:"), std::string::npos) << bench.logs();

    // Echo: exactly what the peer sends comes back, nothing lost, added or reordered.
    peer.send("abc");
    EXPECT_EQ(peer.receiveData(3, 10s), "abc");
    EXPECT_EQ(peer.idle(300ms), "");

    std::string burst = letters(1000, 'a');
    peer.send(burst);
    EXPECT_TRUE(peer.receiveData(burst.size(), 10s) == burst);

    std::string first = letters(1000, 'c'), second = letters(1000, 'k');
    peer.send(first);
    peer.send(second);
    EXPECT_TRUE(peer.receiveData(2000, 15s) == first + second);
    EXPECT_EQ(peer.idle(1500ms), "");

    // The greeting, about twice a second throughout. On a loaded host the simulated MCU runs
    // slower than the wall clock (never faster), so the lower bound leaves room for that: it still
    // fails for a greeting four times rarer than it should be.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - dataStart).count();
    double perSecond = peer.greetings() / seconds;
    EXPECT_GT(perSecond, 0.5) << peer.greetings() << " greetings in " << seconds << " s";
    EXPECT_LT(perSecond, 2.5) << peer.greetings() << " greetings in " << seconds << " s";
}

TEST(HostfwSimWithModsim, EchoesOfBurstsUpTo1023BytesHoldNoGreeting) {
    Bench bench({"--link-delay", "0"});
    ASSERT_TRUE(bench.connect()) << bench.logs();
    DataConnection& peer = bench.peer();
    peer.idle(200ms);
    // Each size a few times, at random moments of the greeting's period; each burst's echo awaited
    // before the next goes, so greetings may fall between echoes but never inside one.
    std::mt19937 random(15);
    std::vector<std::size_t> sizes;
    for (std::size_t size : {2, 255, 256, 257, 300, 511, 512, 513, 600, 768, 1000, 1023})
        sizes.insert(sizes.end(), 3, size);
    std::shuffle(sizes.begin(), sizes.end(), random);
    char first = 'a';
    for (std::size_t size : sizes) {
        std::string burst = letters(size, first);
        first = static_cast<char>('a' + (first - 'a' + 7) % 26);
        std::size_t start = peer.taken();
        peer.send(burst);
        ASSERT_TRUE(peer.receiveData(size, 10s) == burst) << size << "-byte burst";
        for (std::size_t at : peer.greetingsAt()) {
            EXPECT_FALSE(at > start && at < start + size)
                << "greeting after byte " << at - start << " of a " << size << "-byte echo";
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 500)(random)));
    }
    EXPECT_GT(peer.greetings(), 0) << "the greeting went on between the echoes";
}

TEST(HostfwSimWithModsim, ConfigurationGoesOnPastAnErrorAndASilence) {
    Bench bench({"--link-delay", "0", "--at-error", "AT+IP", "--at-silent", "AT+GATEWAY"});
    ASSERT_TRUE(bench.connect()) << bench.logs();
    std::vector<std::string> configuration = kConfiguration;
    configuration[2] = "AT+GATEWAY=192.168.1.1";
    configuration[4] = "AT+IP=192.168.1.199 -> ERROR\\r\\n";
    EXPECT_EQ(configurationPart(bench.events()), concat(kStartLines, configuration)) << bench.logs();
    bench.peer().send("still echoed");
    EXPECT_EQ(bench.peer().receiveData(12, 10s), "still echoed");
}

TEST(HostfwSimWithModsim, ALinkReplyAfterTheWindowCountsForTheNextQuery) {
    // Every link reply comes 550 ms late: after its query's 300 ms window and 100 ms pause, within
    // the next query's window, where the firmware finds it. The reply to that query, still on its
    // way then, is drained in configuration mode: the peer gets back what it sends and nothing else.
    Bench bench({"--link-delay", "0", "--at-late", "AT+LINKSTAT:550"});
    ASSERT_TRUE(bench.connect()) << bench.logs();
    EXPECT_TRUE(linkWait(bench.events()).dataModeLast) << bench.logs();
    bench.peer().send("abc");
    EXPECT_EQ(bench.peer().receiveData(3, 10s), "abc");
}

TEST(HostfwSimWithModsim, ALinkReplyInThePauseAfterItsWindowCounts) {
    // Every link reply comes 330 ms late: after its query's 300 ms window, in the 100 ms pause
    // before the next query (which empties the buffer).
    Bench bench({"--link-delay", "0", "--at-late", "AT+LINKSTAT:330"});
    ASSERT_TRUE(bench.connect(20s)) << bench.logs();
    // The first query's reply ends the wait; a busy host may let a reply slip into the next
    // query's window, where that query finds it.
    LinkWait wait = linkWait(bench.events());
    EXPECT_LE(wait.queries.size(), 2u) << bench.logs();
    EXPECT_TRUE(wait.dataModeLast) << bench.logs();
    bench.peer().send("abc");
    EXPECT_EQ(bench.peer().receiveData(3, 10s), "abc");
}

TEST(HostfwSimWithModsim, TheLinkWaitGoesOnUntilAQuerySeesTheLink) {
    Bench bench({"--link-delay", "0", "--link-after", "3"});
    ASSERT_TRUE(bench.connect()) << bench.logs();
    LinkWait wait = linkWait(bench.events());
    // Three queries see no link; the fourth ends the wait, unless a busy host delivered its answer
    // after the 300 ms window, which counts as none: then the next one does.
    ASSERT_GE(wait.queries.size(), 4u) << bench.logs();
    EXPECT_EQ(std::vector<std::string>(wait.queries.begin(), wait.queries.begin() + 3),
              (std::vector<std::string>{kLinkDown, kLinkDown, kLinkDown}));
    EXPECT_EQ(std::count(wait.queries.begin() + 3, wait.queries.end(), kLinkUp),
              static_cast<std::ptrdiff_t>(wait.queries.size() - 3))
        << bench.logs();
    EXPECT_TRUE(wait.dataModeLast) << bench.logs();
}

TEST(HostfwSimWithModsim, WithoutALinkTheFirmwareAsksForEverAndStaysInConfigurationMode) {
    Bench bench({"--link-never"});
    auto queries = [&] { return bench.count(kLinkDown); };
    ASSERT_TRUE(kittest::waitUntil([&] { return queries() >= 2; }, 30s)) << bench.logs();
    // Each query follows a 300 ms window and a 100 ms pause. Observations lag the queries, so of
    // the five queries after the one seen first, only the last four are sure to fall in between.
    const auto seen = queries();
    const auto firstSeen = std::chrono::steady_clock::now();
    ASSERT_TRUE(kittest::waitUntil([&] { return queries() >= seen + 5; }, 30s)) << bench.logs();
    EXPECT_GE(std::chrono::steady_clock::now() - firstSeen, 4 * 390ms);
    EXPECT_EQ(bench.count("CFG 1"), 1u) << "only as the line became an output";
    EXPECT_FALSE(bench.connect(0ms));
}

TEST(HostfwSimWithModsim, TheLineKeepsWorkingAfterTheCrystalFailsInDataMode) {
    Bench bench({"--link-delay", "0"}, {"--hse-fail-after", "4000", "-v"});
    ASSERT_TRUE(bench.connect()) << bench.logs();
    ASSERT_TRUE(bench.firmware().waitForStderr("clock security system", 20s)) << bench.logs();
    std::string burst = letters(300, 'q');
    bench.peer().send(burst);
    EXPECT_TRUE(bench.peer().receiveData(burst.size(), 10s) == burst) << bench.logs();
}

// A continuous stream at the line rate, on the crystal's 72 MHz and after the crystal failed (the
// internal 8 MHz clock, nine times fewer cycles a character): every byte comes back, in order. At
// 72 MHz the stream starts as the connection does, while the firmware still waits 50 ms for the
// switch to data mode and stores what comes; on the internal clock that wait lasts 450 ms, more
// than the receive buffer holds at the line rate, so the stream starts with the first greeting.
TEST(HostfwSimWithModsim, AContinuousStreamComesBackByteExactAt72And8MHz) {
    for (bool crystalFails : {false, true}) {
        SCOPED_TRACE(crystalFails ? "8 MHz" : "72 MHz");
        Bench bench({"--link-delay", "0"}, crystalFails
                                               ? std::vector<std::string>{"--hse-fail-after", "3000", "-v"}
                                               : std::vector<std::string>{"-v"});
        ASSERT_TRUE(bench.connect()) << bench.logs();
        DataConnection& peer = bench.peer();
        if (crystalFails) {
            ASSERT_TRUE(bench.firmware().waitForStderr("clock security system", 20s)) << bench.logs();
            for (auto until = std::chrono::steady_clock::now() + 20s;
                 peer.greetings() == 0 && std::chrono::steady_clock::now() < until;) {
                EXPECT_EQ(peer.idle(100ms), "");
            }
        }
        std::string stream = letters(60000, 'a');
        peer.send(stream);
        std::string back = peer.receiveData(stream.size(), 30s);
        EXPECT_EQ(back.size(), stream.size()) << bench.firmware().stderrText();
        EXPECT_TRUE(back == stream) << "first difference at byte "
                                    << std::mismatch(back.begin(), back.end(), stream.begin()).first -
                                           back.begin();
    }
}

TEST(HostfwSim, HelpsEndsWithItsLineAndStampsItsLog) {
    ChildProcess help({kittest::kitBinary(firmwareProgram()), "--help"});
    EXPECT_EQ(help.wait(10s), 0);
    EXPECT_NE(help.stdoutText().find("--hse-fail-after MS"), std::string::npos) << help.stdoutText();

    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Only the simulator opens the line: the master's end must close when this test closes it.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    ChildProcess sim({kittest::kitBinary(firmwareProgram()), "--serial", ptsname(master), "-v"});
    close(slave);
    // The firmware is at work once it has driven the control lines.
    ASSERT_TRUE(sim.waitForStderr("CFG 1", 10s)) << sim.stderrText();
    close(master);
    EXPECT_EQ(sim.wait(10s), 1) << "a lost line is a failure";
    EXPECT_TRUE(
        std::regex_search(sim.stderrText(), std::regex(firmwareProgram() + R"(: \[ +0\.\d{6}\] RST 1\n)")))
        << sim.stderrText();
}

}  // namespace
