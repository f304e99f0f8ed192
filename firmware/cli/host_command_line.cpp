/*
 * Turns the arguments of the host programs into a HostCommandLine and opens their control
 * connection. Parsing is one pass from left to right that ends early at a bad option or at a
 * request for help or version; the rules between options are checked after the last argument.
 * Connecting is a separate step that needs just the path and waits for a listener to appear.
 */
#include "host_command_line.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// How long to retry when the control socket is not listening yet.
constexpr auto kControlConnectPatience = std::chrono::seconds(5);

bool parseMilliseconds(const char* text, std::chrono::milliseconds& out) {
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    // The whole text must be a number from 0 to one day: "1500" passes, "1500x" leaves end on the
    // x, and an empty text leaves end at its start.
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 86400000) return false;
    out = std::chrono::milliseconds(value);
    return true;
}

}  // namespace

bool parseHostCommandLine(int argc, char** argv, bool imageOption, HostCommandLine& out) {
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // An option whose value is missing at the end of the line matches no branch below and so
        // becomes a usage error.
        bool hasValue = i + 1 < argc;
        if (arg == "--serial" && hasValue) {
            out.serialPath = argv[++i];
        } else if (arg == "--control" && hasValue) {
            out.controlPath = argv[++i];
        } else if (arg == "--image" && hasValue && imageOption) {
            out.imagePath = argv[++i];
        } else if (arg == "--hse-fail") {
            out.hseFails = true;
        } else if (arg == "--hse-fail-after" && hasValue) {
            std::chrono::milliseconds after{};
            if (!parseMilliseconds(argv[++i], after)) return false;
            out.hseFailsAfter = after;
        } else if (arg == "-h" || arg == "--help") {
            out.help = true;
            return true;
        } else if (arg == "--version") {
            out.version = true;
            return true;
        } else if (arg == "-v") {
            out.verbose = true;
        } else {
            return false;
        }
    }
    // Help and version have returned by now, so they work without --serial. The two oscillator
    // options exclude each other, even with a time of 0.
    return !out.serialPath.empty() && !(out.hseFails && out.hseFailsAfter);
}

int connectControlSocket(const std::string& path) {
    sockaddr_un addr{};
    // An equal length is too long as well, because the terminating zero needs a byte.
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
        // Kept because close may overwrite errno.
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
