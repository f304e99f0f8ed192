#pragma once
// modkeeper-cli's command line and its exit codes.
#include <cstdint>
#include <optional>
#include <string>

namespace modkeeper_cli {

enum class Command { None, Search, Version, Upgrade, SetMac };

// What the program's exit status says.
enum ExitCode : int {
    kDone = 0,
    kModuleFailed = 1,  // the module refused, answered ERROR or stopped answering
    kUsage = 2,         // the command line was not understood, or UDP port 5000 cannot be opened
    kTimedOut = 3,      // --timeout ran out before the command had its result
    kBadFile = 4,       // the firmware file cannot be used
    kNoSuchModule = 5,  // no module with the identifier answered the search
    kNotSent = 6,       // refused before sending: identifier too long, or no MAC record possible
};

struct Options {
    bool help = false;
    Command command = Command::None;
    std::string moduleId;
    std::string file;
    std::string adapter;  // empty: the computer's first address
    int waitSeconds = 3;
    std::optional<int> timeoutSeconds;  // default: timeoutFor(command)
    int tickMs = 1500;
    std::optional<std::uint16_t> serial;
    bool json = false;
};

// The overall time limit of a command when none is given.
int defaultTimeoutSeconds(Command command);

struct Parsed {
    Options options;
    std::string error;  // empty when the line was understood
};

Parsed parseOptions(int argc, char** argv);
const char* helpText();

}  // namespace modkeeper_cli
