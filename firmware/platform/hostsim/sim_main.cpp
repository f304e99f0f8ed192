// hostfw-sim: the firmware's units on the simulated MCU.
//   hostfw-sim --serial PATH [--control PATH] [--hse-fail] [-v]
// --serial: USART1's line (a pty or serial device, e.g. the one a virtual module made);
// --control: Unix socket to connect to, which gets the module's control lines ("RST 0|1", "CFG 0|1");
// --hse-fail: the crystal does not start, so the device runs on its internal 8 MHz clock;
// -v: one line per clock, line-level and tick event on stderr.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "board.h"

extern "C" int hostfw_main(void);

namespace {

// How long to retry when the control socket is not listening yet.
constexpr auto kControlConnectPatience = std::chrono::seconds(5);

int usage() {
    std::fprintf(stderr, "usage: hostfw-sim --serial PATH [--control PATH] [--hse-fail] [-v]\n");
    return 2;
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
        } else if (arg == "-v") {
            options.verbose = true;
        } else {
            return usage();
        }
    }
    if (serialPath.empty()) return usage();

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
    // Without its line the device has nothing left to do.
    options.onSerialClosed = [] {
        std::fprintf(stderr, "hostfw-sim: the serial line closed\n");
        std::fflush(stderr);
        _exit(0);
    };

    hostsim::powerOn(options);
    return hostfw_main();
}
