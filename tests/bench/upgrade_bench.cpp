// Upgrade throughput: the engine uploads a 1 MiB file to the virtual module, against the
// protocol's own limit measured in the same run: a bare UDP client making the same packet
// round trips (each packet sent, its "OK" awaited) to the same module. Both are timed from the
// first packet to the last packet's "OK". Runs in the lab:
//   tools/netlab up 3 && tools/netlab run dplab-pc build/bin/upgrade_bench
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>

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

// Keeps the texts the engine reads and notes when the transfer begins and ends.
class TimingView final : public upgrade::EngineView {
public:
    void setEnabled(upgrade::Control, bool) override {}
    void setText(upgrade::Control control, const std::string& text) override { texts[control] = text; }
    std::string text(upgrade::Control control) override { return texts[control]; }
    void setProgressMax(std::uint32_t) override {}
    void setProgress(std::uint32_t position) override {
        if (position == 1) first = Clock::now();
        if (position == 0 && first) last = Clock::now();  // the last packet's OK
    }
    void clearModuleLines() override {}
    void addModuleLine(const std::string&) override {}
    int showMessage(std::string_view text, std::string_view, unsigned) override {
        message = std::string(text);
        return upgrade::id::Ok;
    }

    std::map<upgrade::Control, std::string> texts;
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
    view.texts[upgrade::Control::Edt_Path] = path;
    engine.startUpgrade();
    if (!loop.runUntil([&] { return view.last.has_value() || !view.message.empty(); }, 300s) || !view.last) {
        std::fprintf(stderr, "engine upgrade failed: %s\n", view.message.c_str());
        return 0;
    }
    return std::chrono::duration<double>(*view.last - *view.first).count();
}

// A plain blocking UDP client on the PC's address, port 5000.
class BareClient {
public:
    BareClient() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in own{};
        own.sin_family = AF_INET;
        own.sin_port = htons(upgrade::kModulePort);
        own.sin_addr.s_addr = inet_addr(lab::kPcAddress);
        bind(fd_, reinterpret_cast<sockaddr*>(&own), sizeof own);
        timeval tv{2, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~BareClient() { close(fd_); }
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
        const long n = recv(fd_, buf, sizeof buf, 0);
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
};

// Seconds for the same packet round trips made by the bare client; 0 on failure.
double throughBareClient(const std::string& file) {
    BareClient client;
    const std::string frame = upgrade::RequestFrame(kModuleId, "");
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
                             upgrade::PacketFields(k == 0, static_cast<std::uint32_t>(packets - 1 - k),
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
    std::vector<double> engineRuns, bareRuns;
    for (int run = 0; run < kRepeats; ++run) {
        const double bare = throughBareClient(file);
        usleep(300000);  // the module restarts into the new firmware
        const double engine = throughEngine(path);
        usleep(300000);
        if (bare <= 0 || engine <= 0) return 1;
        bareRuns.push_back(bare);
        engineRuns.push_back(engine);
        std::printf("run %d: bare client %.3f s, engine %.3f s\n", run + 1, bare, engine);
    }
    // The runs alternate, so both see the same machine; the best run of each shows what the
    // work costs, the median what a loaded machine gives.
    const double bareBest = *std::min_element(bareRuns.begin(), bareRuns.end());
    const double engineBest = *std::min_element(engineRuns.begin(), engineRuns.end());
    const double bare = median(bareRuns), engine = median(engineRuns);
    std::printf("1 MiB, %zu packets, %d alternating runs\n", packets, kRepeats);
    std::printf("  bare UDP client: best %.3f s (%.1f us per round trip), median %.3f s\n", bareBest,
                bareBest * 1e6 / packets, bare);
    std::printf("  engine:          best %.3f s (%.1f us per round trip), median %.3f s\n", engineBest,
                engineBest * 1e6 / packets, engine);
    std::printf("  ratio engine / bare client: best %.3f, median %.3f (goal: at most 1.15)\n",
                engineBest / bareBest, engine / bare);
    return 0;
}
