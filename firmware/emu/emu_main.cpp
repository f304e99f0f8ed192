// hostfw-emu: the firmware image executed on an emulated STM32F103 (see hostfw-emu --help).
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "board.h"
#include "host_command_line.h"
#include "terminal_options.h"

namespace {

constexpr const char* kUsage =
    "Usage: hostfw-emu --serial PATH [--control PATH] [--image FILE] [--hse-fail | --hse-fail-after MS] "
    "[-v]\n";

constexpr const char* kHelp = R"(
The firmware image (hostfw.elf) executed instruction by instruction on an emulated STM32F103: a
Cortex-M3 with the clock tree, GPIO, TIM2, USART1 and the NVIC at register level. Time is the
chip's, counted from the cycles executed at the clock in use and kept with the wall clock: USART1
runs at 115200 baud on the serial line, the module's reset (PA7) and configuration (PA8) lines go
to a control socket. It runs until it is ended or its serial line goes away (exit status 1); an
access to anything not modelled ends it with status 3 and the address on stderr.

  --serial PATH        USART1's line: a pty or serial device, e.g. the one modsim --pty made
  --control PATH       Unix socket to connect to (retried for 5 s), which gets one line per change
                       of a control line: "RST 0|1" or "CFG 0|1", then " @" and the time of the
                       change in microseconds of the system's monotonic clock
  --image FILE         the ELF image to run (default: hostfw.elf beside the program, or in
                       ../share/duoport-kit/firmware/ from it)
  --hse-fail           the 8 MHz crystal does not start: the device runs on its internal 8 MHz
                       clock, and the tick and everything timed by it are nine times slower
  --hse-fail-after MS  the crystal stops MS milliseconds after power-on: the clock security system
                       switches to the internal clock and raises the NMI
  -v                   one line per clock, control line, reset and timing event on stderr, each
                       stamped with the chip's seconds since power-on
  --version            print the program's version and exit
  -h, --help           this text
)";

// Status 2 marks a command line error, apart from the 1 returned when a file, line or socket
// cannot be opened. The text goes to stderr here, but to stdout when help was asked for.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

std::string programDir() {
    char path[4096];
    // readlink adds no terminator, so the string is built from the returned count. If the link
    // cannot be read, the current directory stands in for the program's.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string self(path, static_cast<std::size_t>(n));
    // Cuts at the last slash: /opt/kit/bin/hostfw-emu gives /opt/kit/bin.
    return self.substr(0, self.rfind('/'));
}

// The file beside the program wins if it is readable. The second path is returned untested, so
// when neither exists it is the one named in loadElf's error message.
std::string defaultImage() {
    std::string dir = programDir();
    std::string beside = dir + "/hostfw.elf";
    if (access(beside.c_str(), R_OK) == 0) return beside;
    return dir + "/../share/duoport-kit/firmware/hostfw.elf";
}

// The line as the module's: raw bytes at 115200 baud (a pty ignores the rate, a device needs it).
void makeRaw(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return;  // a socket: nothing to set
    // Raw mode turns off echo, line editing and the translation of carriage returns and newlines,
    // which would otherwise alter the bytes between the firmware and its peer.
    cfmakeraw(&tio);
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    tcsetattr(fd, TCSANOW, &tio);
}

}  // namespace

int main(int argc, char** argv) {
    HostCommandLine line;
    if (!parseHostCommandLine(argc, argv, true, line)) return usage();
    // Help and version are answered before anything is opened, so they need neither an image nor a
    // serial line.
    if (line.help) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (line.version) {
        std::fputs(desktop::versionLine("hostfw-emu").c_str(), stdout);
        return 0;
    }
    std::string imagePath = line.imagePath.empty() ? defaultImage() : line.imagePath;
    std::string error;
    // The image is loaded before the serial line is opened, so a bad file ends the program without
    // touching the device. The error text continues the path, as in "hostfw.elf has nothing to
    // load into flash".
    auto image = emu::loadElf(imagePath, error);
    if (!image) {
        std::fprintf(stderr, "hostfw-emu: %s %s\n", imagePath.c_str(), error.c_str());
        return 1;
    }
    emu::BoardOptions options;
    options.verbose = line.verbose;
    options.crystal.neverStarts = line.hseFails;
    // Without the option the stop time keeps its default. The conversion yields nanoseconds, so a
    // duration of 250 ms becomes 250000000.
    if (line.hseFailsAfter) options.crystal.stopsAtNs = std::chrono::nanoseconds(*line.hseFailsAfter).count();
    // O_NOCTTY keeps a terminal device from becoming the controlling terminal, whose hangup or
    // interrupt character would signal this process. O_NONBLOCK keeps the open from waiting for a
    // carrier and later reads from blocking when no byte has arrived.
    options.serialFd = open(line.serialPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (options.serialFd < 0) {
        std::fprintf(stderr, "hostfw-emu: %s: %s\n", line.serialPath.c_str(), std::strerror(errno));
        return 1;
    }
    makeRaw(options.serialFd);
    if (!line.controlPath.empty()) {
        options.controlFd = connectControlSocket(line.controlPath);
        if (options.controlFd < 0) {
            std::fprintf(stderr, "hostfw-emu: control socket %s: %s\n", line.controlPath.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    // A line or control socket that goes away must not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    // With SIGPIPE ignored, writing to a closed peer fails with EPIPE instead, so the signal is
    // set before the board gets the descriptors. The result of run() becomes the exit status.
    emu::Board board(*image, options);
    return board.run();
}
