#pragma once
// Faults of the module's serial side, each one switch of modsim's command line, so that the
// firmware's error paths can be run: commands answered with ERROR, not at all or late, a network
// link that never comes up or only after some queries, and checks of the firmware's timing.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace modsim {

// What becomes of one command.
struct CommandFault {
    bool error = false;                 // answered "ERROR\r\n", not carried out
    bool silent = false;                // neither answered nor carried out
    std::chrono::milliseconds late{0};  // answered this much later than at once
};

struct NamedCommandFault {
    std::string name;  // a command's name as the firmware sends it ("AT", "AT+IP"), or "*" for all
    CommandFault fault;
};

struct SerialFaults {
    std::vector<NamedCommandFault> commands;  // --at-error, --at-silent, --at-late
    bool linkNever = false;                   // --link-never
    unsigned linkAfterQueries = 0;            // --link-after N
    // Timing checks: always logged; with strict, what breaks them is not taken.
    bool strictTiming = false;                            // --strict-timing
    std::chrono::milliseconds minResetPulse{50};          // --min-reset MS
    std::chrono::milliseconds settleAfterModeChange{49};  // --settle MS

    // Everything that applies to a command line (without its CR LF), merged.
    CommandFault forCommand(std::string_view line) const;
};

// The name of a command line: up to its "=" ("AT+IP=1.2.3.4" -> "AT+IP"), or the whole line.
std::string_view commandName(std::string_view line);
// A name the faults can be given: "*", "AT" or "AT+" and capital letters.
bool isCommandName(std::string_view name);
// "NAME:MS" of --at-late.
std::optional<NamedCommandFault> parseLateCommand(std::string_view text);

}  // namespace modsim
