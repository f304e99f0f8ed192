// Upgrade throughput: the engine uploads a 1 MiB file to the virtual module, against the
// protocol's own limit measured in the same run: a bare UDP client making the same packet
// round trips (each packet sent, its "OK" awaited in a blocking receive) to the same module.
// A third client makes the same round trips waiting in epoll first, as any event loop must: the
// floor of an event-driven client, which shows what the engine adds above the kernel's cost.
// All are timed from the first packet to the last packet's "OK". Runs in the lab:
//   tools/netlab up 3 && tools/netlab run dplab-pc build/bin/upgrade_bench
#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "child_process.h"
#include "lab.h"
#include "module_protocol.h"
#include "poll_notifier.h"
#include "upgrade_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace lab = kittest::lab;

constexpr size_t kFileSize = 1u << 20;
constexpr int kRepeats = 5;
constexpr const char* kModuleId = "02:00:00:00:00:01";

// Notes when the transfer begins and ends, and how it ended.
class TimingView final : public upgrade::EngineView {
public:
    void setEnabled(upgrade::Control, bool) override {}
    void setText(upgrade::Control, const std::string&) override {}
    void setProgressMax(std::uint32_t) override {}
    void setProgress(std::uint32_t position) override {
        if (position == 1) first = Clock::now();
        if (position == 0 && first) last = Clock::now();  // the last packet's OK
    }
    void clearModuleLines() override {}
    void moduleFound(const upgrade::ModuleEntry&) override {}
    void twinFound(int, const upgrade::ModuleEntry&, std::uint32_t) override {}
    void versionRead(const std::string&) override {}
    void upgradeEnded(upgrade::UpgradeOutcome outcome) override {
        message = std::string(upgrade::messageOf(outcome).text);
    }
    void macEnded(upgrade::MacOutcome) override {}

    std::optional<Clock::time_point> first, last;
    std::string message;
};

// Seconds from the first packet to the last packet's OK through the engine; 0 on failure.
double throughEngine(const std::string& path) {
    kit::PollNotifier loop;
    TimingView view;
    upgrade::EngineSettings settings;
    settings.tickMs = 200;  // only the start and the bootloader wait on ticks
    upgrade::UpgradeEngine engine(loop, view, settings);
    engine.startUp();
    engine.search();
    if (!loop.runUntil([&] { return engine.values().ModuleCount > 0; }, 10s) ||
        engine.values().ModuleTable[0].ModuleId != kModuleId) {
        std::fprintf(stderr, "module %s did not answer the search\n", kModuleId);
        return 0;
    }
    engine.chooseModule(0);
    engine.startUpgrade(path);
    if (!loop.runUntil([&] { return view.last.has_value() || !view.message.empty(); }, 300s) || !view.last) {
        std::fprintf(stderr, "engine upgrade failed: %s\n", view.message.c_str());
        return 0;
    }
    return std::chrono::duration<double>(*view.last - *view.first).count();
}

// A plain UDP client on the PC's address, port 5000: it waits for a reply in a blocking receive,
// or, when waitInEpoll, in epoll_wait before a non-blocking one.
class BareClient {
public:
    explicit BareClient(bool waitInEpoll)
        : fd_(socket(AF_INET, SOCK_DGRAM, 0)), epoll_(waitInEpoll ? epoll_create1(0) : -1) {
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in own{};
        own.sin_family = AF_INET;
        own.sin_port = htons(upgrade::kModulePort);
        own.sin_addr.s_addr = inet_addr(lab::kPcAddress);
        bind(fd_, reinterpret_cast<sockaddr*>(&own), sizeof own);
        timeval tv{2, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (epoll_ >= 0) {
            epoll_event watch{};
            watch.events = EPOLLIN;
            watch.data.fd = fd_;
            epoll_ctl(epoll_, EPOLL_CTL_ADD, fd_, &watch);
        }
    }
    ~BareClient() {
        close(fd_);
        if (epoll_ >= 0) close(epoll_);
    }
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;

    void send(const std::string& datagram) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(upgrade::kModulePort);
        to.sin_addr.s_addr = INADDR_BROADCAST;
        sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    std::string receive() {
        char buf[2048];
        if (epoll_ >= 0) {
            epoll_event ready{};
            if (epoll_wait(epoll_, &ready, 1, 2000) != 1) return {};
        }
        const long n = recv(fd_, buf, sizeof buf, epoll_ >= 0 ? MSG_DONTWAIT : 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    // Sends the request until a reply holding word comes.
    bool ask(const std::string& request, const std::string& word) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            send(request);
            if (receive().find(word) != std::string::npos) return true;
            usleep(100000);
        }
        return false;
    }

private:
    int fd_;
    int epoll_;
};

// Seconds for the same packet round trips made by a bare client; 0 on failure.
double throughBareClient(const std::string& file, bool waitInEpoll) {
    BareClient client(waitInEpoll);
    const std::string frame = upgrade::requestFrame(kModuleId, "");
    if (!client.ask(frame + std::string(upgrade::kCmdUpgradeStart), "OK") ||
        !client.ask(frame + std::string(upgrade::kCmdVersion), "BOOT")) {
        std::fprintf(stderr, "bare client: the module did not enter its bootloader\n");
        return 0;
    }
    const size_t packets = (file.size() + 39) / 40;
    const auto start = Clock::now();
    for (size_t k = 0; k < packets; ++k) {
        const size_t length = std::min<size_t>(40, file.size() - 40 * k);
        std::string packet = frame + std::string(upgrade::kCmdPacket) +
                             upgrade::packetFields(k == 0, static_cast<std::uint32_t>(packets - 1 - k),
                                                   std::string_view(file).substr(40 * k, length));
        packet.resize(
            k + 1 < packets ? upgrade::kPacketDatagramLength : length + upgrade::kLastPacketOverhead, '\0');
        client.send(packet);
        if (client.receive().find("OK") == std::string::npos) {
            std::fprintf(stderr, "bare client: no OK for packet %zu\n", k + 1);
            return 0;
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    if (!lab::insidePc()) {
        std::fprintf(stderr,
                     "upgrade_bench broadcasts: run it inside the lab (tools/netlab run dplab-pc ...)\n");
        return 2;
    }
    kittest::TempDir dir;
    const std::string path = dir.file("firmware.bin");
    std::string file(kFileSize, '\0');
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>((i * 2654435761u) >> 13);
    kittest::writeFile(path, file);

    kittest::ChildProcess sim({kittest::kitBinary("modsim")}, lab::moduleNamespace(1));
    if (!sim.waitForStderr("modsim: ready", 10s)) {
        std::fprintf(stderr, "modsim did not start: %s\n", sim.stderrText().c_str());
        return 1;
    }
    const size_t packets = (kFileSize + 39) / 40;
    std::vector<double> engineRuns, bareRuns, epollRuns;
    for (int run = 0; run < kRepeats; ++run) {
        const double bare = throughBareClient(file, false);
        usleep(300000);  // the module restarts into the new firmware
        const double epoll = throughBareClient(file, true);
        usleep(300000);
        const double engine = throughEngine(path);
        usleep(300000);
        if (bare <= 0 || epoll <= 0 || engine <= 0) return 1;
        bareRuns.push_back(bare);
        epollRuns.push_back(epoll);
        engineRuns.push_back(engine);
        std::printf("run %d: bare client %.3f s, epoll client %.3f s, engine %.3f s\n", run + 1, bare, epoll,
                    engine);
    }
    // The runs alternate, so all see the same machine; the best run of each shows what the work
    // costs, the median what a loaded machine gives.
    const auto best = [](const std::vector<double>& runs) {
        return *std::min_element(runs.begin(), runs.end());
    };
    const auto line = [&](const char* name, const std::vector<double>& runs) {
        std::printf("  %-16s best %.3f s (%.1f us per round trip), median %.3f s\n", name, best(runs),
                    best(runs) * 1e6 / packets, median(runs));
    };
    std::printf("1 MiB, %zu packets, %d alternating runs\n", packets, kRepeats);
    line("bare UDP client:", bareRuns);
    line("epoll client:", epollRuns);
    line("engine:", engineRuns);
    std::printf("  ratio engine / bare client: best %.3f, median %.3f (goal: at most 1.15)\n",
                best(engineRuns) / best(bareRuns), median(engineRuns) / median(bareRuns));
    std::printf("  ratio epoll client / bare client (the event loop's floor): best %.3f, median %.3f\n",
                best(epollRuns) / best(bareRuns), median(epollRuns) / median(bareRuns));
    std::printf("  ratio engine / epoll client: best %.3f, median %.3f\n", best(engineRuns) / best(epollRuns),
                median(engineRuns) / median(epollRuns));
    return 0;
}
