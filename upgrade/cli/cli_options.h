#pragma once
// modkeeper-cli's command line.
#include <cstdint>
#include <optional>
#include <string>

namespace modkeeper_cli {

enum class Command { None, Search, Version, Upgrade, SetMac };

struct Options {
    bool help = false;
    Command command = Command::None;
    std::string moduleId;
    std::string file;
    std::string adapter;  // empty: the computer's first address
    int waitSeconds = 3;
    int tickMs = 1500;
    std::optional<std::uint16_t> serial;
};

struct Parsed {
    Options options;
    std::string error;  // empty when the line was understood
};

Parsed parseOptions(int argc, char** argv);
const char* helpText();

}  // namespace modkeeper_cli
