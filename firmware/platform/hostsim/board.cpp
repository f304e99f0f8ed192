#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "sim.h"

namespace hostsim {

namespace {
BoardOptions boardOptions;
std::int64_t poweredOnAt = 0;
std::atomic<std::int64_t> lastEvent{0};
}  // namespace

std::int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

void sleepUntilNs(std::int64_t deadline) {
    timespec ts{};
    ts.tv_sec = deadline / 1000000000;
    ts.tv_nsec = deadline % 1000000000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void preciseSleeps() {
    // The default slack of 50 us would make every character of the line late by up to that.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

timespec deadlineAfter(std::int64_t ns) {
    std::int64_t at = nowNs() + ns;
    timespec ts{};
    ts.tv_sec = at / 1000000000;
    ts.tv_nsec = at % 1000000000;
    return ts;
}

const BoardOptions& options() {
    return boardOptions;
}

void logEvent(const char* format, ...) {
    if (!boardOptions.verbose) return;
    // Formatted on the stack and written in one call: this runs in interrupt handlers too, where
    // stdio's locks could be held by the code they interrupted.
    char line[320];
    std::int64_t since = nowNs() - poweredOnAt;
    int n = std::snprintf(line, sizeof line, "hostfw-sim: [%4lld.%06lld] ",
                          static_cast<long long>(since / 1000000000),
                          static_cast<long long>(since % 1000000000 / 1000));
    va_list args;
    va_start(args, format);
    int m = std::vsnprintf(line + n, sizeof line - static_cast<std::size_t>(n) - 1, format, args);
    va_end(args);
    std::size_t length =
        static_cast<std::size_t>(n) +
        std::min(static_cast<std::size_t>(m < 0 ? 0 : m), sizeof line - static_cast<std::size_t>(n) - 2);
    line[length++] = '\n';
    ssize_t written = ::write(STDERR_FILENO, line, length);
    (void)written;
}

void noteFirmwareEvent(std::int64_t dueNs) {
    std::int64_t seen = lastEvent.load();
    while (dueNs > seen && !lastEvent.compare_exchange_weak(seen, dueNs)) {
    }
}

std::int64_t firmwareTimeNs() {
    return std::min(std::max(lastEvent.load(), poweredOnAt), chipNowNs());
}

void powerOn(const BoardOptions& opts) {
    boardOptions = opts;
    poweredOnAt = nowNs();
    lastEvent = 0;
    preciseSleeps();  // the CPU thread sleeps while the firmware waits for the transmitter
    // A line or control socket that goes away must not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    rccReset();
    nvicReset(pthread_self());
    timReset();
    usartReset();
    gpioReset();
    rccStartCrystal();
}

void powerOff() {
    rccStopCrystal();
    timStop();
    usartStop();
    nvicReset(pthread_self());
    timReset();
    usartReset();
    gpioReset();
    rccReset();
}

}  // namespace hostsim
