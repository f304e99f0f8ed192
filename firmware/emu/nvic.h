// The Cortex-M3 system control space: the NVIC (enable, pending, active and priority of the 43
// device interrupts), the system control block (vector table offset, priority grouping, system
// handler priorities, the reset request) and the NMI. It decides which exception the core takes
// next; the core (cortex_m3.cpp) stacks the frame and returns from it.
//
// Interrupt inputs are levels, as the peripherals drive them: a rising level makes the interrupt
// pending, and one still high when its handler returns makes it pending again.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <optional>
#include <utility>
#include <vector>

#include "peripheral.h"

namespace emu {

inline constexpr int kExcNmi = 2;
inline constexpr int kExcHardFault = 3;
inline constexpr int kExcSysTick = 15;
inline constexpr int kFirstIrqException = 16;
inline constexpr int kIrqCount = 43;  // medium-density STM32F103

class Nvic : public Peripheral {
public:
    Nvic() { reset(); }

    const char* name() const override { return "system control space"; }
    bool read(std::uint32_t offset, unsigned size, std::uint32_t& value) override;
    bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    void reset() override;

    // A device interrupt's input (irq = position in the vector table after SysTick).
    void setLevel(int irq, bool high);
    // The NMI input (the clock security system's flag).
    void setNmiLevel(bool high);

    // The exception the core takes now, if one is pending, enabled and of a higher group priority
    // than what runs (PRIMASK raises what runs to priority 0).
    std::optional<int> exceptionToTake(bool primask) const;
    void enter(int exception);
    // The running handler returns; its number.
    int leave();
    // The exception being handled, 0 in thread mode (the IPSR value).
    int current() const { return active_.empty() ? 0 : active_.back(); }
    std::uint32_t vectorTable() const { return vtor_; }
    // The firmware asked for a system reset (AIRCR.SYSRESETREQ).
    bool resetRequested() const { return resetRequested_; }
    // Whether anything changed that may let an exception be taken.
    bool takeChanged() { return std::exchange(changed_, false); }

private:
    int groupPriority(int exception) const;
    int priority(int exception) const;

    std::bitset<kIrqCount> enabled_, pending_, level_;
    bool nmiPending_ = false, nmiLevel_ = false;
    std::array<std::uint8_t, kIrqCount> irqPriority_{};
    std::array<std::uint8_t, 16> systemPriority_{};
    std::uint32_t vtor_ = 0;
    std::uint32_t prigroup_ = 0;
    std::uint32_t ccr_ = 0;
    std::vector<int> active_;
    bool resetRequested_ = false;
    bool changed_ = false;
};

}  // namespace emu
