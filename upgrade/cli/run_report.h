#pragma once
// How modkeeper-cli shows a run of upgrades or MAC assignments: one live line per module on a
// terminal, plain lines otherwise, or JSON lines; each ends with the summary of every module.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cli_options.h"
#include "module_run.h"
#include "socket_notifier.h"

namespace modkeeper_cli {

class RunReport {
public:
    virtual ~RunReport() = default;
    // The run's packets sent changed.
    virtual void progress(const ModuleRun& run) = 0;
    // A module's part is over (its run ended, or it did not answer the search).
    virtual void ended(const ModuleResult& result) = 0;
    // Everything is over: every module's result in order, the exit status, and for set-mac the
    // day's next serial.
    virtual void finish(const std::vector<ModuleResult>& results, int exitCode,
                        std::optional<std::uint32_t> nextSerial) = 0;
};

// The report the options ask for. Lines name their module when the run has several (prefixed).
// A live report draws runs, which must outlive it, on the loop's timer; it is chosen when
// standard output is a terminal tall enough for a line per run.
std::unique_ptr<RunReport> makeRunReport(const Options& options, bool prefixed, kit::SocketNotifier& loop,
                                         const std::vector<std::unique_ptr<ModuleRun>>& runs);

// The name of an exit status in JSON results ("done", "failed", "timeout", ...).
const char* resultName(int exitCode);
// The name of a module's result: its exit status's, or "skipped".
const char* resultName(const ModuleResult& result);
const char* commandName(Command command);

}  // namespace modkeeper_cli
