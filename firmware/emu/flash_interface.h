// The flash memory interface: wait states (LATENCY) and the prefetch buffer. Its other registers
// (programming, option bytes) are not modelled.
#pragma once

#include "peripheral.h"

namespace emu {

class FlashInterface : public Peripheral {
public:
    const char* name() const override { return "FLASH"; }
    bool read(std::uint32_t offset, unsigned size, std::uint32_t& value) override;
    bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    void reset() override { acr_ = kAcrReset; }

    std::uint32_t waitStates() const { return acr_ & 7u; }

private:
    static constexpr std::uint32_t kAcrReset = 0x30;  // prefetch buffer enabled and on (PRFTBE, PRFTBS)
    std::uint32_t acr_ = kAcrReset;
};

}  // namespace emu
