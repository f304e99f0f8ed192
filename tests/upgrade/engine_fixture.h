#pragma once
// The upgrade engine on an epoll loop with a view that records every call in order, and a
// loopback stand-in for a module that tests script request by request.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "peers.h"
#include "poll_notifier.h"
#include "upgrade_engine.h"

namespace enginetest {

using namespace std::chrono_literals;

inline std::uint32_t addressOf(const char* dotted) {
    return inet_addr(dotted);
}

// Records every call as one line ("enable Button2 1", "text LaVersion=...", "progress 3",
// "max 3", "clear", "line 1.2.3.4  id", "version TEXT", and each end as the message the window
// shows for it, "message TEXT|CAPTION|FLAGS"). Texts written are kept; a test may preset any text
// the user would type, and hands it to the engine.
class RecordingView final : public upgrade::EngineView {
public:
    using Control = upgrade::Control;
    struct Shown {
        std::string text;
        std::string caption;
        unsigned flags;
        int stateAtShow;  // the engine's ExchangeState while the message was open
    };

    void setEnabled(Control control, bool on) override {
        log.push_back("enable " + std::string(upgrade::controlName(control)) + (on ? " 1" : " 0"));
        enabled.insert_or_assign(control, on);
    }
    void setText(Control control, const std::string& text) override {
        log.push_back("text " + std::string(upgrade::controlName(control)) + "=" + text);
        texts.insert_or_assign(control, text);
    }
    void setProgressMax(std::uint32_t max) override {
        log.push_back("max " + std::to_string(max));
        progressMax = max;
    }
    void setProgress(std::uint32_t position) override {
        log.push_back("progress " + std::to_string(position));
        progress = position;
    }
    void clearModuleLines() override {
        log.push_back("clear");
        lines.clear();
    }
    void moduleFound(const upgrade::ModuleEntry& module) override {
        const std::string line = upgrade::moduleLineOf(module);
        log.push_back("line " + line);
        lines.push_back(line);
    }
    void twinFound(int row, const upgrade::ModuleEntry& module, std::uint32_t otherAddress) override {
        log.push_back("twin " + std::to_string(row) + " " + module.ModuleId + " " +
                      upgrade::dottedAddress(otherAddress));
    }
    void versionRead(const std::string& text) override {
        log.push_back("version " + text);
        versions.push_back(text);
    }
    void upgradeEnded(upgrade::UpgradeOutcome outcome) override {
        upgradeOutcomes.push_back(outcome);
        show(upgrade::messageOf(outcome));
    }
    void macEnded(upgrade::MacOutcome outcome) override {
        macOutcomes.push_back(outcome);
        show(upgrade::messageOf(outcome));
    }

    // What the user typed: the firmware path and the MAC row.
    std::string path() { return texts[Control::Edt_Path]; }
    upgrade::MacFields macFields() {
        return {texts[Control::Edit1],    texts[Control::Edit_Year], texts[Control::Edit_Month],
                texts[Control::Edit_Day], texts[Control::Edit_Num1], texts[Control::Edit_Num2]};
    }

    // The log from the first line that begins with prefix on (empty when there is none).
    std::vector<std::string> logFrom(const std::string& prefix) const {
        for (auto it = log.begin(); it != log.end(); ++it) {
            if (it->rfind(prefix, 0) == 0) return {it, log.end()};
        }
        return {};
    }

    std::vector<std::string> log;
    std::map<Control, std::string> texts;
    std::map<Control, bool> enabled;
    std::vector<std::string> lines;
    std::uint32_t progress = 0;
    std::uint32_t progressMax = 0;
    std::vector<Shown> messages;
    std::vector<std::string> versions;
    std::vector<upgrade::UpgradeOutcome> upgradeOutcomes;
    std::vector<upgrade::MacOutcome> macOutcomes;
    std::function<int()> stateProbe;

private:
    // Every end is logged as the message box the window shows for it.
    void show(const upgrade::Message& m) {
        log.push_back("message " + std::string(m.text) + "|" + std::string(m.caption) + "|" +
                      std::to_string(m.flags));
        messages.push_back(
            {std::string(m.text), std::string(m.caption), m.flags, stateProbe ? stateProbe() : -1});
    }
};

// A firmware file of size bytes at path (the kit's random bytes, the same for the same size),
// named in the view's path field; returns its bytes.
inline std::string writeFirmware(RecordingView& view, const std::string& path, size_t size) {
    const std::string bytes = kittest::randomBytes(size, static_cast<unsigned>(size));
    kittest::writeFile(path, bytes);
    view.texts[upgrade::Control::Edt_Path] = path;
    return bytes;
}

// Starts the upgrade and runs the loop until it ends with a message; false when none came within
// timeout.
inline bool upgradeUntilMessage(upgrade::UpgradeEngine& engine, kit::PollNotifier& loop, RecordingView& view,
                                std::chrono::seconds timeout) {
    const size_t shown = view.messages.size();
    engine.startUpgrade(view.path());
    return loop.runUntil([&] { return view.messages.size() > shown; }, timeout);
}

// A UDP endpoint on a loopback address standing in for modules: it keeps every request and
// sends what answer() returns for it back to the sender.
class FakeModule {
public:
    FakeModule(kit::PollNotifier& loop, const char* address, std::uint16_t port = 0)
        : loop_(loop), socket_(kittest::Peer::udpSocket()), bound_(socket_.bindTo(address, port)) {
        loop_.watch(socket_.fd(), kit::kReadable, [this](int, unsigned) { receive(); });
    }
    ~FakeModule() { loop_.unwatch(socket_.fd()); }
    FakeModule(const FakeModule&) = delete;
    FakeModule& operator=(const FakeModule&) = delete;

    bool bound() const { return bound_; }
    int fd() const { return socket_.fd(); }
    void sendTo(const FakeModule& to, const std::string& bytes) const {
        socket_.sendTo(to.socket_.localAddress(), bytes);
    }
    std::uint16_t port() const { return static_cast<std::uint16_t>(socket_.port()); }
    std::uint32_t address() const { return socket_.localAddress().sin_addr.s_addr; }

    std::function<std::vector<std::string>(const std::string& request)> answer;
    std::vector<std::string> requests;

private:
    void receive() {
        while (const std::optional<kittest::Peer::Datagram> d = socket_.nextDatagram()) {
            requests.push_back(d->bytes);
            if (!answer) continue;
            for (const std::string& reply : answer(requests.back())) socket_.sendTo(d->from, reply);
        }
    }

    kit::PollNotifier& loop_;
    kittest::Peer socket_;
    bool bound_;
};

}  // namespace enginetest

namespace upgrade {

// Reaches the engine's values to put it in states no user action leads to.
class EngineProbe {
public:
    static ExchangeValues& values(UpgradeEngine& engine) { return engine.v_; }
    static UpgradeCounters& counters(UpgradeEngine& engine) { return engine.c_; }
};

}  // namespace upgrade

namespace enginetest {

inline constexpr const char* kModuleId = "02:00:00:00:00:01";

// An engine on 127.0.0.1 started as the window starts it, and a module on 127.0.0.2 that its
// requests go to.
class LoopbackEngineTest : public ::testing::Test {
protected:
    explicit LoopbackEngineTest(upgrade::EngineSettings settings) : module(loop, "127.0.0.2") {
        settings.macSerialFile = macSerialFile;
        settings.macAuditFile = macAuditFile;
        settings.upgradeAuditFile = upgradeAuditFile;
        settings.localPort = 0;
        settings.modulePort = module.port();
        settings.requestAddress = module.address();
        engine = std::make_unique<upgrade::UpgradeEngine>(loop, view, settings);
        view.stateProbe = [this] { return engine->values().ExchangeState; };
        engine->startUp("127.0.0.1");
    }
    LoopbackEngineTest() : LoopbackEngineTest(loopbackSettings()) {}

    // Short ticks, so that the engine's timeouts run out within a test.
    static upgrade::EngineSettings loopbackSettings() {
        upgrade::EngineSettings settings;
        settings.tickMs = 20;
        settings.finalTickMs = 40;
        return settings;
    }

    upgrade::ExchangeValues& values() { return upgrade::EngineProbe::values(*engine); }
    upgrade::UpgradeCounters& counters() { return upgrade::EngineProbe::counters(*engine); }

    // The module is listed as a search lists it and its line chosen.
    void listAndChoose(const std::string& id) {
        values().ModuleTable[0] = {module.address(), id};
        values().ModuleCount = 1;
        engine->chooseModule(0);
    }
    // A datagram arrives as if from the given address (the module's by default) and port.
    void receive(const std::string& bytes, std::uint32_t from = 0, int port = -1) {
        engine->onDatagram(static_cast<std::uint16_t>(port < 0 ? module.port() : port),
                           from ? from : module.address(), bytes.data(), static_cast<int>(bytes.size()));
    }
    bool runUntilRequests(size_t n) {
        return loop.runUntil([&] { return module.requests.size() >= n; }, 5s);
    }
    std::string frame(const std::string& target) const {
        return "<" + target + ">,<" + engine->values().HostMac + ">,";
    }

    // The MAC serial and the audit logs of this test alone.
    kittest::TempDir records;
    const std::string macSerialFile = records.file("modkeeper-mac.ini");
    const std::string macAuditFile = records.file("modkeeper-mac-log.csv");
    const std::string upgradeAuditFile = records.file("modkeeper-upgrade-log.csv");
    kit::PollNotifier loop;
    RecordingView view;
    FakeModule module;
    std::unique_ptr<upgrade::UpgradeEngine> engine;
};

}  // namespace enginetest
