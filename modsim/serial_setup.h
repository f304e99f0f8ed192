#pragma once
// What the serial side is told on the command line.
#include <netinet/in.h>

#include <chrono>
#include <optional>
#include <string>

#include "at_commands.h"
#include "data_faults.h"
#include "serial_faults.h"

namespace modsim {

struct SerialSetup {
    std::string ptyLink;      // --pty LINK
    std::string device;       // --serial DEV
    std::string controlPath;  // --control PATH
    bool startInConfig = false;
    std::chrono::milliseconds linkDelay{200};
    ModuleConfig saved;  // defaults plus the --saved commands
    bool echo = false;
    std::optional<in_addr> bind;
    bool loopback = false;
    SerialFaults faults;
    DataFaultSetup dataFaults;  // --data-drop, --data-corrupt, --data-delay, --data-seed
};

}  // namespace modsim
