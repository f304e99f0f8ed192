#include <sys/prctl.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "sim.h"

namespace hostsim {

namespace {
BoardOptions boardOptions;
}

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
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "hostfw-sim: %s\n", line);
}

void powerOn(const BoardOptions& opts) {
    boardOptions = opts;
    // A line or control socket that goes away must not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    rccReset();
    nvicReset(pthread_self());
    timReset();
    usartReset();
    gpioReset();
}

void powerOff() {
    timStop();
    usartStop();
    nvicReset(pthread_self());
    timReset();
    usartReset();
    gpioReset();
    rccReset();
}

}  // namespace hostsim
