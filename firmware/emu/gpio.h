// A GPIO port (A to D): pin configuration (CRL, CRH), input and output data, bit set and reset.
// A change of the level a pin drives (or a pin that becomes an output, driving its output bit) is
// reported with the chip's time, so that the module's reset and configuration inputs follow PA7
// and PA8 exactly as the firmware writes them.
#pragma once

#include <functional>

#include "peripheral.h"

namespace emu {

class GpioPort : public Peripheral {
public:
    explicit GpioPort(char letter) : letter_(letter), name_{'G', 'P', 'I', 'O', letter, '\0'} {}

    const char* name() const override { return name_; }
    bool read(std::uint32_t offset, unsigned size, std::uint32_t& value) override;
    bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    void reset() override;

    char letter() const { return letter_; }
    // Pins configured as outputs, and their levels.
    std::uint16_t outputs() const;
    std::uint16_t odr() const { return odr_; }

    // (pin, level) of an output pin whose level changed.
    std::function<void(int, bool)> onOutputChange;

private:
    void setOdr(std::uint16_t odr);

    char letter_;
    char name_[6];
    std::uint32_t crl_ = 0, crh_ = 0, lckr_ = 0;
    std::uint16_t odr_ = 0;
};

}  // namespace emu
