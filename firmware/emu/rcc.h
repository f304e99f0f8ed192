// Reset and clock control: the internal 8 MHz oscillator (HSI), the 8 MHz crystal (HSE) with its
// start-up time, the PLL with its lock time, the system clock switch, the bus prescalers, the
// peripheral clock gates, the clock security system and the reset flags.
//
// A crystal that fails (never starts, or stops at a given time) keeps HSERDY clear; when it stops
// with the clock security system on, the hardware switches the system clock to HSI, turns the PLL
// and the crystal off and raises CSSF, which drives the NMI until the firmware clears it.
#pragma once

#include <functional>
#include <string>

#include "flash_interface.h"
#include "nvic.h"

namespace emu {

struct CrystalOptions {
    bool neverStarts = false;         // --hse-fail
    std::int64_t stopsAtNs = kNever;  // --hse-fail-after
};

enum class ResetCause { PowerOn, Software, Watchdog };

class Rcc : public Peripheral {
public:
    static constexpr std::uint32_t kHsiHz = 8000000;
    static constexpr std::uint32_t kHseHz = 8000000;
    // The crystal oscillates stably this long after HSEON (the firmware allows it at least 10 ms).
    static constexpr std::int64_t kHseStartupNs = 2000000;
    // The PLL locks this long after it is switched on with its input running.
    static constexpr std::int64_t kPllLockNs = 200000;

    Rcc(const ChipClock& clock, Nvic& nvic, const FlashInterface& flash, CrystalOptions crystal);

    const char* name() const override { return "RCC"; }
    bool read(std::uint32_t offset, unsigned size, std::uint32_t& value) override;
    bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    std::int64_t nextEventNs() const override;
    void advance(std::int64_t nowNs) override;
    void reset() override { resetTo(ResetCause::PowerOn); }
    // A system reset: registers to their reset values, the reset flags telling why.
    void resetTo(ResetCause cause);

    std::uint32_t hclkHz() const;
    std::uint32_t pclk1Hz() const;
    std::uint32_t pclk2Hz() const;
    // APB1 timers run at twice PCLK1 when its prescaler divides.
    std::uint32_t apb1TimerHz() const;
    bool apb1Enabled(std::uint32_t bit) const { return (apb1enr_ & bit) != 0; }
    bool apb2Enabled(std::uint32_t bit) const { return (apb2enr_ & bit) != 0; }

    // Called when HCLK or a bus clock changed.
    std::function<void()> onClocksChanged;
    // What the device does that the emulator cannot go on from (a clock without flash wait states).
    std::function<void(const std::string&)> onFault;
    // Clock events worth a line with -v.
    std::function<void(const std::string&)> onEvent;

private:
    bool hseReady(std::int64_t nowNs) const;
    bool pllInputReady(std::int64_t nowNs) const;
    std::uint32_t sysclkHz() const;
    std::uint32_t pllHz() const;
    void clocksMayHaveChanged();
    void trySwitch(std::int64_t nowNs);
    void crystalStops();

    const ChipClock& clock_;
    Nvic& nvic_;
    const FlashInterface& flash_;
    CrystalOptions crystal_;
    bool crystalStopped_ = false;

    std::uint32_t cr_ = 0, cfgr_ = 0, cir_ = 0, apb2enr_ = 0, apb1enr_ = 0, ahbenr_ = 0, csr_ = 0;
    std::uint32_t apb2rstr_ = 0, apb1rstr_ = 0, bdcr_ = 0;
    std::int64_t hseOnAt_ = kNever;  // when HSEON was set
    std::int64_t pllOnAt_ = kNever;  // when PLLON was set
    std::uint32_t lastHclk_ = 0, lastPclk1_ = 0, lastPclk2_ = 0;
};

}  // namespace emu
