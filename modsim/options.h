#pragma once
// modsim's command line.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame.h"
#include "net_module.h"
#include "network_faults.h"
#include "serial_setup.h"

namespace modsim {

struct Options {
    bool help = false;
    bool version = false;  // print the program's version
    bool verbose = false;

    // Network side.
    bool udp = true;
    int modules = 1;
    std::string firstId = "02:00:00:00:00:01";
    std::string appVersion = "APP 1.0";
    bool replyBroadcast = false;
    std::chrono::milliseconds replyDelay{0};
    std::chrono::milliseconds bootDelay{100};
    std::string imageOut;
    ModuleFaults faults;
    NetworkFaultRates networkFaults;
    std::optional<std::uint32_t> seed;  // none: a random one, told at start

    SerialSetup serial;  // used when it names a pty or a device; its loopback holds for both sides

    bool serialSide() const { return !serial.ptyLink.empty() || !serial.device.empty(); }
};

Checked<Options> parseOptions(int argc, char** argv);
std::string helpText();
std::vector<std::string> longOptionNames();

// Identifier of module k (0-based): the first identifier counted up by k as a 48-bit number.
std::string moduleId(const std::string& first, int k);
// Where module k (0-based) writes its image: the path itself for the first, path.N for module N.
std::string moduleImagePath(const std::string& path, int k);

}  // namespace modsim
