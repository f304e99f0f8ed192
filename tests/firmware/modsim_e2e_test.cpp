// hostfw-sim on the serial side of modsim: the module sees the reset pulse, configuration mode,
// the nine configuration commands in order and the link query until the link is up, then data
// mode; a TCP peer on the module's data side gets the greeting and the echo of what it sends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

using namespace std::chrono_literals;
using kittest::ChildProcess;

const std::string kGreeting = "\r\nWelcome To TalvoElec!";
// The firmware configures the module as a TCP client of DIP:DPORT; modsim --loopback maps DIP to
// 127.0.0.1.
constexpr std::uint16_t kDport = 6000;

// The test runs in a network namespace of its own where it can, so that the fixed port is free
// whatever else runs on the machine; otherwise on the machine's loopback, where the port must be free.
void privateLoopback() {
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

int listenOn(std::uint16_t port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(s, 1) != 0) {
        close(s);
        return -1;
    }
    return s;
}

int acceptWithin(int listener, std::chrono::milliseconds timeout) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// The peer's view of the data connection: what it received, greetings counted and taken out.
class Peer {
public:
    explicit Peer(int fd) : fd_(fd) {}
    ~Peer() { close(fd_); }

    void send(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    }

    // Reads until `count` data bytes (greetings aside) came or the time ran out.
    std::string receiveData(std::size_t count, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (data_.size() < count && std::chrono::steady_clock::now() < deadline) readSome(100ms);
        std::string got = data_.substr(0, std::min(count, data_.size()));
        data_.erase(0, got.size());
        return got;
    }
    // Reads for a while; the data bytes that came.
    std::string idle(std::chrono::milliseconds span) {
        auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) readSome(50ms);
        return std::exchange(data_, {});
    }
    int greetings() const { return greetings_; }

private:
    void readSome(std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) != 1) return;
        char buf[4096];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return;
        raw_.append(buf, static_cast<std::size_t>(n));
        // The data holds no CR: a CR starts a greeting, which is complete once all its bytes are in.
        for (;;) {
            std::size_t cr = raw_.find('\r');
            data_ += raw_.substr(0, cr);
            raw_.erase(0, cr == std::string::npos ? raw_.size() : cr);
            if (raw_.size() < kGreeting.size()) return;
            ASSERT_EQ(raw_.substr(0, kGreeting.size()), kGreeting);
            raw_.erase(0, kGreeting.size());
            greetings_++;
        }
    }

    int fd_;
    std::string raw_, data_;
    int greetings_ = 0;
};

// Letters from `first` on, without CR.
std::string letters(std::size_t n, char first) {
    std::string s(n, ' ');
    for (std::size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (first - 'a' + i) % 26);
    return s;
}

// The control lines and commands in modsim's log, in order ("RST 0", "AT+MODEL=1 -> OK\r\n", ...).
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

TEST(HostfwSimWithModsim, ConfiguresTheModuleWaitsForTheLinkAndEchoes) {
    privateLoopback();
    int listener = listenOn(kDport);
    ASSERT_GE(listener, 0) << "port " << kDport << " on 127.0.0.1 is taken and no private network namespace";

    kittest::TempDir dir;
    // The link comes up 5 s after the reset, while the firmware is asking for it (its
    // configuration takes about 2.8 s after the reset, longer on a busy host): some queries go
    // unanswered first.
    ChildProcess modsim({kittest::kitBinary("modsim"), "--no-udp", "--pty", dir.file("tty"), "--control",
                         dir.file("ctl"), "--loopback", "--link-delay", "5000", "-v"});
    ASSERT_TRUE(modsim.waitForStderr("modsim: ready", 10s)) << modsim.stderrText();
    ChildProcess firmware(
        {kittest::kitBinary("hostfw-sim"), "--serial", dir.file("tty"), "--control", dir.file("ctl")});

    int connection = acceptWithin(listener, 30s);
    close(listener);
    ASSERT_GE(connection, 0) << modsim.stderrText() << firmware.stderrText();
    Peer peer(connection);
    auto dataStart = std::chrono::steady_clock::now();

    // Start-up as the module saw it. Making PA7 and PA8 outputs drives them low for a moment
    // before the driver sets them high; the reset pulse and configuration mode follow.
    std::vector<std::string> expected = {
        "RST 0",
        "RST 1",
        "CFG 0",
        "CFG 1",
        "RST 0",
        "RST 1",
        "CFG 0",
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
    std::vector<std::string> events = moduleEvents(modsim.stderrText());
    ASSERT_GE(events.size(), expected.size() + 3) << modsim.stderrText();
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + expected.size()), expected);
    // Then the link query until the link is up, then data mode, and nothing else. (A reply that
    // a busy host delivers after the 300 ms window counts as none, and the query is asked again.)
    std::size_t i = expected.size();
    int unanswered = 0;
    for (; i < events.size() && events[i] == "AT+LINKSTAT=? -> +LINKSTAT:1\\r\\nOK\\r\\n"; i++) unanswered++;
    EXPECT_GE(unanswered, 1);
    for (; i < events.size() && events[i] == "AT+LINKSTAT=? -> +LINKSTAT:3\\r\\nOK\\r\\n"; i++) {
    }
    ASSERT_GT(i, expected.size() + unanswered) << "no query saw the link up";
    ASSERT_EQ(events.size(), i + 1) << modsim.stderrText();
    EXPECT_EQ(events[i], "CFG 1");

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

    // The greeting, about twice a second throughout.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - dataStart).count();
    double perSecond = peer.greetings() / seconds;
    EXPECT_GT(perSecond, 0.8) << peer.greetings() << " greetings in " << seconds << " s";
    EXPECT_LT(perSecond, 2.5) << peer.greetings() << " greetings in " << seconds << " s";
}

}  // namespace
