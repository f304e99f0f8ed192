// hostfw-sim: the firmware's units on the simulated MCU (see hostfw-sim --help).
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "board.h"

extern "C" int hostfw_main(void);

namespace {

// How long to retry when the control socket is not listening yet.
constexpr auto kControlConnectPatience = std::chrono::seconds(5);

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
  -h, --help           this text
)";

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

bool parseMilliseconds(const char* text, std::chrono::milliseconds& out) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 86400000) return false;
    out = std::chrono::milliseconds(value);
    return true;
}

int connectControl(const std::string& path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    auto giveUpAt = std::chrono::steady_clock::now() + kControlConnectPatience;
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
        int err = errno;
        close(fd);
        bool notYet = err == ENOENT || err == ECONNREFUSED;
        if (!notYet || std::chrono::steady_clock::now() >= giveUpAt) {
            errno = err;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string serialPath, controlPath;
    hostsim::BoardOptions options;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--serial" && i + 1 < argc) {
            serialPath = argv[++i];
        } else if (arg == "--control" && i + 1 < argc) {
            controlPath = argv[++i];
        } else if (arg == "--hse-fail") {
            options.hseFails = true;
        } else if (arg == "--hse-fail-after" && i + 1 < argc) {
            std::chrono::milliseconds after{};
            if (!parseMilliseconds(argv[++i], after)) return usage();
            options.crystalStopsAfter = after;
        } else if (arg == "-h" || arg == "--help") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "-v") {
            options.verbose = true;
        } else {
            return usage();
        }
    }
    if (serialPath.empty() || (options.hseFails && options.crystalStopsAfter)) return usage();

    options.serialFd = open(serialPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (options.serialFd < 0) {
        std::fprintf(stderr, "hostfw-sim: %s: %s\n", serialPath.c_str(), std::strerror(errno));
        return 1;
    }
    if (!controlPath.empty()) {
        options.controlFd = connectControl(controlPath);
        if (options.controlFd < 0) {
            std::fprintf(stderr, "hostfw-sim: control socket %s: %s\n", controlPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    // Without its line the device has nothing left to do; whoever started it learns it failed.
    options.onSerialClosed = [] {
        static const char message[] = "hostfw-sim: the serial line went away\n";
        ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
        (void)written;
        _exit(1);
    };

    hostsim::powerOn(options);
    return hostfw_main();
}
