// The chip's time, kept by the cycles the core executes at the system clock in use: 72 MHz from
// the PLL, 8 MHz from the internal oscillator. Time is nanoseconds since power-on; a change of the
// system clock starts a new span so that earlier cycles keep the length they had.
#pragma once

#include <cstdint>
#include <limits>

namespace emu {

inline constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

class ChipClock {
public:
    explicit ChipClock(std::uint32_t hz) : hz_(hz) {}

    std::int64_t nowNs() const { return spanStartNs_ + toNs(spanCycles_); }
    std::uint32_t hz() const { return hz_; }
    std::uint64_t totalCycles() const { return totalCycles_; }

    void addCycles(std::uint64_t cycles) {
        spanCycles_ += cycles;
        totalCycles_ += cycles;
    }
    // Cycles still to run until the clock reads atNs or later (0 when it does already).
    std::uint64_t cyclesUntil(std::int64_t atNs) const {
        if (atNs <= nowNs()) return 0;
        // Rounded up: the cycle that reaches atNs counts.
        auto needed = (static_cast<__int128>(atNs - spanStartNs_) * hz_ + 999999999) / 1000000000;
        return static_cast<std::uint64_t>(needed) - spanCycles_;
    }
    void setHz(std::uint32_t hz) {
        spanStartNs_ = nowNs();
        spanCycles_ = 0;
        hz_ = hz;
    }

private:
    std::int64_t toNs(std::uint64_t cycles) const {
        return static_cast<std::int64_t>(static_cast<__int128>(cycles) * 1000000000 / hz_);
    }

    std::uint32_t hz_;
    std::int64_t spanStartNs_ = 0;
    std::uint64_t spanCycles_ = 0;
    std::uint64_t totalCycles_ = 0;
};

}  // namespace emu
