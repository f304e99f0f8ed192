// A general-purpose timer (TIM2) as a time base: an up-counter clocked from the APB1 timer clock
// through its prescaler, an update event (UIF, and the interrupt with UIE) when the counter passes
// the auto-reload value, the update generation bit (UG) that loads the buffered prescaler. The
// capture/compare channels are kept as registers only.
#pragma once

#include <functional>
#include <utility>

#include "nvic.h"

namespace emu {

class Timer : public Peripheral {
public:
    // clockHz gives the timer's input clock at any time; irq is its interrupt.
    Timer(const ChipClock& clock, Nvic& nvic, int irq, std::function<std::uint32_t()> clockHz)
        : clock_(clock), nvic_(nvic), irq_(irq), clockHz_(std::move(clockHz)) {}

    const char* name() const override { return "TIM2"; }
    bool read(std::uint32_t offset, unsigned size, std::uint32_t& value) override;
    bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    std::int64_t nextEventNs() const override;
    void advance(std::int64_t nowNs) override;
    void reset() override;
    // The input clock changed: the counter goes on from where it is at the new rate.
    void clockChanged();

    // The counter can change between two reads without an event: a loop that polls it is busy.
    bool counterRead() { return std::exchange(counterRead_, false); }

private:
    bool running() const { return (cr1_ & 1u) != 0; }
    // Nanoseconds of n counts at the current prescaler and clock.
    std::int64_t countsNs(std::uint64_t counts) const;
    std::uint32_t counterAt(std::int64_t nowNs) const;
    void setCounter(std::uint32_t cnt, std::int64_t nowNs);
    void updateEvent(std::int64_t atNs, bool setFlag);
    void driveIrq() { nvic_.setLevel(irq_, (dier_ & 1u) != 0 && (sr_ & 1u) != 0); }

    const ChipClock& clock_;
    Nvic& nvic_;
    int irq_;
    std::function<std::uint32_t()> clockHz_;
    std::uint32_t hz_ = 0;  // the input clock the counter's origin was computed for

    std::uint32_t cr1_ = 0, cr2_ = 0, smcr_ = 0, dier_ = 0, sr_ = 0, ccmr1_ = 0, ccmr2_ = 0, ccer_ = 0;
    std::uint32_t psc_ = 0, arr_ = 0xFFFF, ccr_[4] = {};
    std::uint32_t activePsc_ = 0;
    std::int64_t originNs_ = 0;     // running: when the counter was 0 at the start of a prescaler period
    std::uint32_t stoppedCnt_ = 0;  // stopped: the counter
    bool counterRead_ = false;
};

}  // namespace emu
