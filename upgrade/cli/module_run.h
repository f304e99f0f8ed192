#pragma once
// One module's part in a run of modkeeper-cli: an engine of its own on an endpoint of the shared
// link, addressed to the module a search found, doing one upgrade or one MAC assignment as the
// window's buttons do, and what came of it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli_view.h"
#include "module_link.h"
#include "socket_notifier.h"
#include "upgrade_engine.h"

namespace modkeeper_cli {

// What came of one module: one row of the summary.
struct ModuleResult {
    std::string id;
    std::string address;         // dotted; empty when the module did not answer the search
    int code = -1;               // an ExitCode; -1 while the run is not over
    std::string message;         // what ended it: the engine's message, or ours ("did not answer ...")
    bool skipped = false;        // done without an upgrade: it answered --skip-if-version's version
    bool engineMessage = false;  // the message is the engine's, as the window shows it
    std::string version;         // upgrade: the new version
    std::string mac;             // set-mac: the address sent
    // set-mac: the module took the serial number, or may have (it did not answer), so the next
    // module gets the next number.
    bool serialUsed = false;
    std::uint32_t packetsSent = 0;
    std::uint32_t packetsTotal = 0;  // 0 until the transfer began
    double seconds = 0;              // from the start of its upgrade or MAC request to its end
};

class ModuleRun {
public:
    struct Settings {
        upgrade::EngineSettings engine;
        std::string adapter;                // as --adapter gives it
        std::chrono::milliseconds macWait;  // for the MAC reply
        // upgrade: done only when the new firmware answers with this version.
        std::optional<std::string> expectVersion = std::nullopt;
    };

    // The loop and the link must outlive the run. Its engine comes with its start.
    ModuleRun(kit::SocketNotifier& loop, upgrade::SharedModuleLink& link, Settings settings,
              const upgrade::ModuleEntry& module);
    ~ModuleRun();
    ModuleRun(const ModuleRun&) = delete;
    ModuleRun& operator=(const ModuleRun&) = delete;

    // Starts the upgrade with the image read from file.
    void startUpgrade(const std::string& file, std::shared_ptr<const std::string> image,
                      const std::string& imageSha256);
    // Sends the MAC request with serial, or the day's next. A serial below the day's next is
    // refused unless reuse says so: it may have been handed out already.
    void startSetMac(std::optional<std::uint32_t> serial, bool reuse);
    // Ends the run now with code and message (interrupted, out of time): an upgrade under way is
    // abandoned, a MAC request without its answer is recorded as such and its number skipped.
    void stop(int code, const std::string& message);

    bool started() const { return started_; }
    bool ended() const { return result_.code >= 0; }
    const ModuleResult& result() const { return result_; }
    // The step the module is at, for a live line: "waiting", "starting", "bootloader",
    // "sending", "new version", "MAC sent", or the result once it has ended.
    std::string step() const;
    // The day's next MAC serial as the store keeps it; nothing before the start.
    std::optional<std::uint32_t> nextSerial() const;

    // Called when the packets sent changed and when the run ended.
    std::function<void(const ModuleRun&)> changed;

private:
    // Makes the engine, started as the window starts and with the module chosen.
    void makeEngine();
    void onProgress();
    void onUpgradeEnded(upgrade::UpgradeOutcome outcome);
    void onMacEnded(upgrade::MacOutcome outcome);
    // The run ends with the engine's outcome and its message.
    void endWith(int code, const upgrade::Message& message);
    void end(int code, std::string message);
    void updatePackets();

    kit::SocketNotifier& loop_;
    upgrade::SharedModuleLink& link_;
    const Settings settings_;
    const upgrade::ModuleEntry module_;
    std::unique_ptr<upgrade::ModuleLink> endpoint_;
    CliView view_;
    std::unique_ptr<upgrade::UpgradeEngine> engine_;
    std::unique_ptr<kit::LoopTimer> macWait_;
    std::chrono::steady_clock::time_point startedAt_;
    bool started_ = false;
    bool upgrading_ = false;
    ModuleResult result_;
};

// The exit codes that go with the engine's outcomes.
int exitCodeOf(upgrade::UpgradeOutcome outcome);
int exitCodeOf(upgrade::MacOutcome outcome);

}  // namespace modkeeper_cli
