#pragma once
// The modules of one upgrade or set-mac run of modkeeper-cli, a production line's tray: each
// module's part is a ModuleRun; at most a given number run at once and the next starts as one
// ends; MAC serial numbers given with --serial go on from the last one used. It tells what
// happens to whoever reports, and works out the run's exit status.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli_options.h"
#include "module_run.h"

namespace modkeeper_cli {

class Tray {
public:
    struct Plan {
        Command command = Command::Upgrade;
        std::string file;                          // upgrade: the file's path, for the log
        std::shared_ptr<const std::string> image;  // upgrade: its bytes, read once
        long atOnce = 1;                           // the most runs under way at a time
        std::optional<std::uint32_t> serial;       // set-mac: the first module's serial number
        std::string imageSha256 = {};              // upgrade: the image's SHA-256, for the upgrade log
        bool reuseSerial = false;                  // set-mac: serial may be below the day's next
    };

    // A run for each module, in order; none starts before start(). The loop and the link must
    // outlive the tray.
    Tray(kit::SocketNotifier& loop, upgrade::SharedModuleLink& link, const ModuleRun::Settings& settings,
         const std::vector<upgrade::ModuleEntry>& modules, Plan plan);
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Called when a run's packets sent changed, and when a run ended.
    std::function<void(const ModuleRun&)> progress;
    std::function<void(const ModuleResult&)> ended;

    // Starts the first runs.
    void start();
    bool allEnded() const;
    // Ends every run not ended yet with code: those under way with why, those not started yet
    // with "not started: " and why. No run starts afterwards.
    void stop(int code, const std::string& why);

    const std::vector<std::unique_ptr<ModuleRun>>& runs() const { return runs_; }
    // set-mac: the day's next serial as the store keeps it once the runs are over.
    std::optional<std::uint32_t> nextSerial() const;

private:
    void startWaiting();
    void onRunChanged(const ModuleRun& run);

    const Plan plan_;
    std::vector<std::unique_ptr<ModuleRun>> runs_;
    std::unique_ptr<kit::LoopTimer> scheduler_;
    std::size_t nextToStart_ = 0;
    std::optional<std::uint32_t> serial_;
    bool stopped_ = false;
};

// The exit status of a run: 0 when every module is done; otherwise the status the failed ones
// share, or kModuleFailed when they differ.
int overallExitCode(const std::vector<ModuleResult>& results);

}  // namespace modkeeper_cli
