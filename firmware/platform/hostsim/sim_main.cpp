// hostfw-sim: the firmware's units on the simulated MCU (see hostfw-sim --help).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board.h"
#include "host_command_line.h"
#include "terminal_options.h"

// Turns the command line into board options, opens the serial line and, if a path was given, the
// control socket, then powers the simulated board on and runs the firmware on this same thread.
// The descriptors and crystal settings travel in one options struct, which the simulated
// peripherals consult while the firmware runs, so it is filled completely before power-on. Bad
// arguments end with status 2, a line that cannot be opened or later closes with status 1.
extern "C" int hostfw_main(void);

namespace {

constexpr const char* kUsage =
    "Usage: hostfw-sim --serial PATH [--control PATH] [--hse-fail | --hse-fail-after MS] [-v]\n";

constexpr const char* kHelp = R"(
The host firmware's units on a simulated STM32F103: USART1 at the line rate on a serial line,
the module's reset (PA7) and configuration (PA8) lines on a control socket. It runs until it is
ended or its serial line goes away (then it exits with status 1).

  --serial PATH        USART1's line: a pty or serial device, e.g. the one modsim --pty made
  --control PATH       Unix socket to connect to (retried for 5 s), which gets one line per change
                       of a control line: "RST 0|1" or "CFG 0|1", then " @" and the time of the
                       change in microseconds of the system's monotonic clock
  --hse-fail           the 8 MHz crystal does not start: the device runs on its internal 8 MHz
                       clock, and the tick and everything timed by it are nine times slower
  --hse-fail-after MS  the crystal stops MS milliseconds after power-on: the clock security system
                       switches to the internal clock and raises the NMI, in which the firmware
                       recomputes its serial divisor; from then on as with --hse-fail
  -v                   one line per clock, control line and timing event on stderr, each stamped
                       with the seconds since power-on
  --version            print the program's version and exit
  -h, --help           this text
)";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    HostCommandLine line;
    if (!parseHostCommandLine(argc, argv, false, line)) return usage();
    // Help wins over the version when both are set, and both leave before any device is opened.
    if (line.help) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (line.version) {
        std::fputs(desktop::versionLine("hostfw-sim").c_str(), stdout);
        return 0;
    }
    const std::string& serialPath = line.serialPath;
    const std::string& controlPath = line.controlPath;
    hostsim::BoardOptions options;
    options.hseFails = line.hseFails;
    // When this holds no time, no crystal thread is started and the crystal never stops at run
    // time.
    options.crystalStopsAfter = line.hseFailsAfter;
    options.verbose = line.verbose;

    // Read and write, because the receiver and writer threads share this one descriptor. O_NOCTTY
    // keeps a pty or serial device from becoming the process's controlling terminal. Raw mode and
    // speed are set later, in USART_Init.
    options.serialFd = open(serialPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (options.serialFd < 0) {
        std::fprintf(stderr, "hostfw-sim: %s: %s\n", serialPath.c_str(), std::strerror(errno));
        return 1;
    }
    if (!controlPath.empty()) {
        options.controlFd = connectControlSocket(controlPath);
        if (options.controlFd < 0) {
            std::fprintf(stderr, "hostfw-sim: control socket %s: %s\n", controlPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    // Without its line the device has nothing left to do; whoever started it learns it failed.
    options.onSerialClosed = [] {
        // Runs on the receiver thread, when a read reports end of file or an error.
        static const char message[] = "hostfw-sim: the serial line went away\n";
        ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
        (void)written;
        // Unlike exit, this skips static destructors: destroying the receiver's std::thread while
        // it is still joinable would call std::terminate and lose status 1.
        _exit(1);
    };

    hostsim::powerOn(options);
    return hostfw_main();
}
