// The independent watchdog (IWDG): a down-counter clocked from the 40 kHz low-speed oscillator
// through its prescaler (4 << PR), started by the key 0xCCCC and reloaded from RLR by 0xAAAA; PR and
// RLR take writes after the key 0x5555. When it runs out, the device resets (expired()). Updates of
// PR and RLR take effect at once (SR reads 0).
#pragma once

#include <algorithm>
#include <utility>

#include "peripheral.h"

namespace emu {

class Watchdog : public Peripheral {
public:
    static constexpr std::int64_t kLsiHz = 40000;

    explicit Watchdog(const ChipClock& clock) : clock_(clock) {}

    const char* name() const override { return "IWDG"; }
    bool read(std::uint32_t offset, unsigned size, std::uint32_t& value) override;
    bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    std::int64_t nextEventNs() const override { return running_ ? expiresAt_ : kNever; }
    void advance(std::int64_t nowNs) override { expired_ = expired_ || (running_ && nowNs >= expiresAt_); }
    void reset() override;

    bool expired() const { return expired_; }
    // The counter starts again from RLR now.
    void reload();
    // A reload since the last call: code that polls and reloads is idle all the same.
    bool takeReloaded() { return std::exchange(reloaded_, false); }
    // A write that only reloads the running counter.
    static bool isReload(std::uint32_t offset, std::uint32_t value) { return offset == 0 && value == 0xAAAA; }

private:
    const ChipClock& clock_;
    bool running_ = false, access_ = false, expired_ = false, reloaded_ = false;
    std::uint32_t pr_ = 0, rlr_ = 0x0FFF;
    std::int64_t expiresAt_ = kNever;
};

}  // namespace emu
