#pragma once
// modkeeper-cli's command line and its exit codes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "address_range.h"

namespace modkeeper_cli {

enum class Command { None, Search, Version, Upgrade, SetMac };

// What the program's exit status says.
enum ExitCode : int {
    kDone = 0,
    kModuleFailed = 1,   // the module refused, answered ERROR or stopped answering
    kUsage = 2,          // the command line was not understood, or UDP port 5000 cannot be opened
    kTimedOut = 3,       // --timeout ran out before the command had its result
    kBadFile = 4,        // the firmware file cannot be used
    kNoSuchModule = 5,   // no module with the identifier answered the search
    kNotSent = 6,        // refused before sending: identifier too long, or no record possible
    kTooFewModules = 7,  // fewer modules answered the search than --expect: nothing was sent
    kNoNewFirmware = 8,  // every packet was taken, but no new firmware answered afterwards
    // Stopped by Ctrl+C (SIGINT) or SIGTERM: 128 + SIGINT, as a shell reports it.
    kInterrupted = 130,
};

// Modules upgraded at once when --parallel is not given: all of them up to this many. Every
// request is a broadcast that every module on the wire reads and drops unless it is its own, so
// each transfer running adds to every module's load; 32 keeps that within what a tray of modules
// on one switch handles, and a larger tray goes by rounds.
inline constexpr int kDefaultParallelCap = 32;
// The most --retries takes: each resend of a lost request costs one retry interval, a second at most.
inline constexpr int kMaxRetries = 10;
// The most --parallel takes: the size of a search's list.
inline constexpr int kMaxParallel = 250;

struct Options {
    bool help = false;
    bool version = false;
    Command command = Command::None;
    std::vector<std::string> moduleIds;  // as given (command line, then --id-file), each module once
    bool all = false;                    // every module the search finds
    std::optional<AddressRange> range;   // --ip: every module found within it
    int expect = 0;                      // --expect: the fewest modules --all or --ip must find
    bool dryRun = false;
    std::optional<std::string> skipIfVersion;  // upgrade: modules answering it are skipped
    std::optional<std::string> expectVersion;  // upgrade: done only with this new version
    std::string report;                        // upgrade: the tray report file
    std::string file;
    std::string adapter;  // empty: the computer's first address
    int waitSeconds = 3;
    std::optional<int> timeoutSeconds;  // default: defaultTimeoutSeconds()
    std::optional<int> parallel;        // default: every module up to kDefaultParallelCap
    int tickMs = 1500;
    int retries = 0;  // how many times a request without its reply is sent again
    std::optional<std::uint16_t> serial;
    bool reuseSerial = false;  // --serial may be below the day's next
    std::string macStore;      // --mac-store: a PostgreSQL URI; empty: the files of this computer
    bool json = false;

    // Modules are chosen by what the search finds (--all, --ip), not by identifiers.
    bool byFinding() const { return all || range.has_value(); }
    // The versions are read before anything else is sent.
    bool readsVersionsFirst() const { return dryRun || skipIfVersion || !report.empty(); }
};

// How many modules are upgraded at once, out of modules.
int parallelOf(const Options& options, std::size_t modules);

// The overall time limit of a command on modules modules when --timeout is not given: 600 s for
// each round of upgrades run at once, 60 s for each MAC assignment (they run one after another),
// 60 s for the other commands.
int defaultTimeoutSeconds(const Options& options, std::size_t modules);

struct Parsed {
    Options options;
    std::string error;  // empty when the line was understood
};

Parsed parseOptions(int argc, char** argv);
const char* helpText();

}  // namespace modkeeper_cli
