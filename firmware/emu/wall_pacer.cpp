#include "wall_pacer.h"

#include <poll.h>

#include <algorithm>
#include <ctime>

namespace emu {
namespace {

// The chip may run this far ahead of the wall clock before it sleeps: shorter sleeps cost more
// than they are worth.
constexpr std::int64_t kAheadNs = 500000;
// A chip this far behind the wall clock catches up by running without sleeps (a loaded host wakes
// the emulator late now and then); beyond it the host cannot keep up, and the chip's clock takes
// on the difference for good.
constexpr std::int64_t kBehindNs = 20000000;
// Falling behind is reported in steps of this much.
constexpr std::int64_t kReportStepNs = 100000000;

}  // namespace

std::int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

WallPacer::WallPacer(const Log& log) : log_(log), startNs_(monotonicNs()) {}

std::int64_t WallPacer::chipNsNow() const {
    return monotonicNs() - startNs_ - lagNs_;
}

std::int64_t WallPacer::waitUntil(std::int64_t chipNs, int fd) {
    for (;;) {
        std::int64_t now = chipNsNow();
        if (now >= chipNs) return chipNs;
        std::int64_t left = chipNs == kNever ? -1 : chipNs - now;
        timespec timeout{left / 1000000000, left % 1000000000};
        pollfd p{fd, POLLIN, 0};
        int ready = ppoll(&p, fd < 0 ? 0 : 1, left < 0 ? nullptr : &timeout, nullptr);
        if (ready > 0) return std::min(chipNs, std::max(now, chipNsNow()));
    }
}

void WallPacer::pace(std::int64_t chipNs, int fd) {
    std::int64_t now = chipNsNow();
    if (chipNs > now + kAheadNs) {
        waitUntil(chipNs, fd);
        return;
    }
    if (now - chipNs <= kBehindNs) return;
    lagNs_ += now - chipNs - kBehindNs;
    if (lagNs_ - reportedLagNs_ >= kReportStepNs) {
        reportedLagNs_ = lagNs_;
        log_.event("the host cannot keep up: the chip's clock has fallen %lld ms behind the wall clock",
                   static_cast<long long>(lagNs_ / 1000000));
    }
}

}  // namespace emu
