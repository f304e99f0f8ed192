// Keeps the chip's clock with the wall clock: the chip never runs ahead of it (the peers judge
// the line's timing by the wall clock), and when the host cannot keep up the chip's clock falls
// behind and stays behind by what it lost (it slows down, it never races to catch up).
#pragma once

#include <cstdint>

#include "chip_clock.h"
#include "log.h"

namespace emu {

class WallPacer {
public:
    explicit WallPacer(const Log& log);

    // A time on the chip's clock as a CLOCK_MONOTONIC time, counted from power-on: the stamp that
    // times the control lines' pulses and waits as the chip made them, however the host kept up.
    std::int64_t monotonicStampOf(std::int64_t chipNs) const { return startNs_ + chipNs; }
    // The chip's time that the wall clock has reached.
    std::int64_t chipNsNow() const;
    // After a stretch of work: sleeps while the chip is ahead, or takes on the lag when it is
    // behind by more than it can make up. Returns at once when fd turns readable.
    void pace(std::int64_t chipNs, int fd);
    // Sleeps until the wall clock reaches chipNs on the chip's clock or fd turns readable; the
    // chip's time at which it returns (kNever-safe: waits for fd only).
    std::int64_t waitUntil(std::int64_t chipNs, int fd);
    std::int64_t lagNs() const { return lagNs_; }

private:
    const Log& log_;
    std::int64_t startNs_;
    std::int64_t lagNs_ = 0;
    std::int64_t reportedLagNs_ = 0;
};

std::int64_t monotonicNs();

}  // namespace emu
