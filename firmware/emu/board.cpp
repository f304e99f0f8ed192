/*
 * Runs the emulated chip against the outside world in short turns. A turn feeds the bytes waiting
 * on the serial line to USART1, lets the core run to the next event or the end of a slice, and
 * sends out what the firmware transmitted. Pin changes go to the control socket as soon as the
 * port reports them, while transmitted bytes collect in outgoing_ until the turn's flush. After
 * each turn the pacer compares chip time with the wall clock, and an idle core is moved forward in
 * time instead of being run.
 */
#include "board.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace emu {
namespace {

// While the firmware is busy, the line is read at least this often (chip time).
constexpr std::int64_t kSliceNs = 200000;
constexpr int kResetPin = 7, kConfigPin = 8;

// Returns when all bytes are out or the descriptor fails, so chip time stands still while a slow
// reader catches up. Flags of 0 select write, which also works on a pty or a serial device; send
// needs a socket.
void sendAll(int fd, const char* data, std::size_t size, int flags) {
    for (std::size_t sent = 0; sent < size;) {
        ssize_t n =
            flags == 0 ? write(fd, data + sent, size - sent) : send(fd, data + sent, size - sent, flags);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // The line's reader is behind: the bytes wait for room, as they would in a cable.
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (n <= 0) return;  // the peer is gone; reading the line tells
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

Board::Board(const FirmwareImage& image, const BoardOptions& options)
    : options_(options), chip_(options.crystal, options.verbose), core_(chip_, image), pacer_(chip_.log) {
    chip_.gpio[0].onOutputChange = [this](int pin, bool high) {
        if (pin == kResetPin) reportControlLine("RST", high);
        if (pin == kConfigPin) reportControlLine("CFG", high);
    };
    chip_.usart1.onTransmit = [this](std::uint8_t byte) { outgoing_.push_back(static_cast<char>(byte)); };
    // Without verbose both addresses stay unset, and reportFirmwareCounters then finds nothing to
    // read.
    if (options.verbose) {
        errorCounters_ = image.symbol("Usart1_Errors");
        resetCause_ = image.symbol("Reset_Cause");
    }
}

// Polls the firmware's variables in SRAM after each turn and logs them on a change. A cause of 0
// is silent at first, since lastResetCause_ starts at 0.
void Board::reportFirmwareCounters() {
    static const char* const kCauses[] = {"none yet", "power-on", "reset pin", "software", "watchdog"};
    std::uint8_t cause = 0;
    if (resetCause_ && core_.readRam(*resetCause_, &cause, 1) && cause != lastResetCause_) {
        lastResetCause_ = cause;
        chip_.log.event("firmware's reset cause (Reset_Cause): %s", cause < 5 ? kCauses[cause] : "unknown");
    }
    std::array<std::uint32_t, 3> counters{};
    if (!errorCounters_ || !core_.readRam(*errorCounters_, counters.data(), sizeof counters)) return;
    if (counters == lastCounters_) return;
    lastCounters_ = counters;
    chip_.log.event("firmware's receive errors (Usart1_Errors): %u overrun, %u framing, %u noise",
                    counters[0], counters[1], counters[2]);
}

void Board::reportControlLine(const char* name, bool high) {
    chip_.log.event("%s %d", name, high ? 1 : 0);
    if (options_.controlFd < 0) return;
    // Stamped with the chip's time of the change, in microseconds of CLOCK_MONOTONIC.
    char line[48];
    // A stamp of 2500000 ns for a rising reset line gives "RST 1 @2500".
    int n = std::snprintf(line, sizeof line, "%s %d @%lld\n", name, high ? 1 : 0,
                          static_cast<long long>(pacer_.monotonicStampOf(chip_.clock.nowNs()) / 1000));
    // MSG_NOSIGNAL turns a closed control socket into an error return, where a SIGPIPE would end
    // the emulator.
    sendAll(options_.controlFd, line, static_cast<std::size_t>(n), MSG_NOSIGNAL);
}

// Needs a non-blocking descriptor: it reads until EAGAIN, the one result that means the line is
// empty but still there. End of file or another error gives false.
bool Board::readLine() {
    char buffer[4096];
    for (;;) {
        ssize_t n = read(options_.serialFd, buffer, sizeof buffer);
        if (n > 0) {
            chip_.usart1.lineReceives(std::string_view(buffer, static_cast<std::size_t>(n)),
                                      chip_.clock.nowNs());
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && errno == EAGAIN;
    }
}

void Board::flushLine() {
    if (outgoing_.empty()) return;
    sendAll(options_.serialFd, outgoing_.data(), outgoing_.size(), 0);
    outgoing_.clear();
}

// The clock runs on through a reset, so event times and pacing stay continuous.
void Board::systemReset(ResetCause cause) {
    chip_.log.event("system reset by %s",
                    cause == ResetCause::Watchdog ? "the independent watchdog" : "the firmware");
    chip_.reset(cause);
    core_.reset();
}

int Board::run() {
    for (;;) {
        if (!readLine()) {
            std::fputs("hostfw-emu: the serial line went away\n", stderr);
            return 1;
        }
        chip_.advance();
        if (chip_.iwdg.expired()) systemReset(ResetCause::Watchdog);
        std::int64_t now = chip_.clock.nowNs();
        // With the next event 1 ms away, the core still stops after 200 us so that new bytes on
        // the line are noticed.
        CortexM3::Stop stop = core_.run(std::min(chip_.nextEventNs(), now + kSliceNs));
        chip_.advance();
        // Comes before the switch so that bytes sent ahead of a fault still reach the line.
        flushLine();
        reportFirmwareCounters();
        switch (stop) {
            case CortexM3::Stop::Fault:
                chip_.log.error("fault: %s", chip_.fault().c_str());
                return 3;
            case CortexM3::Stop::Reset:
                systemReset(ResetCause::Software);
                break;
            case CortexM3::Stop::Idle: {
                // Nothing changes until the next event or the next byte from the line; a loop that
                // reloads the watchdog keeps it from running out meanwhile.
                pacer_.pace(chip_.clock.nowNs(), options_.serialFd);
                if (core_.idleLoopReloadsWatchdog()) chip_.iwdg.reload();
                core_.skipIdleTo(pacer_.waitUntil(chip_.nextEventNs(), options_.serialFd));
                break;
            }
            case CortexM3::Stop::Deadline:
                pacer_.pace(chip_.clock.nowNs(), options_.serialFd);
                break;
        }
    }
}

}  // namespace emu
