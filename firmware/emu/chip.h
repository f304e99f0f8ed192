// The emulated STM32F103 without its core: the clock, the peripherals on their bus addresses with
// their clock gates, their events in time, and a system reset. An access the chip has no modelled
// register for, or to a peripheral whose clock is off, is a fault with its address.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "gpio.h"
#include "log.h"
#include "rcc.h"
#include "timer.h"
#include "usart.h"
#include "watchdog.h"

namespace emu {

inline constexpr int kTim2Irq = 28;
inline constexpr int kUsart1Irq = 37;

class Chip {
public:
    Chip(CrystalOptions crystal, bool verbose);

    // Memory-mapped register access by bus address; false (and fault() says why) when it fails.
    bool read(std::uint32_t address, unsigned size, std::uint32_t& value);
    bool write(std::uint32_t address, unsigned size, std::uint32_t value);

    // The next time a peripheral changes state by itself.
    std::int64_t nextEventNs() const;
    // Carries out every peripheral's events up to the clock's time.
    void advance();
    // A system reset of the peripherals and the core's interrupt controller.
    void reset(ResetCause cause);

    // The first fault, empty while there is none.
    const std::string& fault() const { return fault_; }
    void setFault(const std::string& what);
    // An access with an effect beyond its register happened since the last call (a read of DR or
    // of a running counter): code that polls such a register is not idle.
    bool takeSideEffect();

    ChipClock clock;
    Log log;
    Nvic nvic;
    FlashInterface flash;
    Rcc rcc;
    std::array<GpioPort, 4> gpio{GpioPort('A'), GpioPort('B'), GpioPort('C'), GpioPort('D')};
    Timer tim2;
    Usart usart1;
    Watchdog iwdg{clock};

private:
    struct Mapping {
        std::uint32_t base, size;
        Peripheral* peripheral;
        std::uint32_t apb1Gate, apb2Gate;  // enable bits in APB1ENR / APB2ENR, 0: always clocked
    };
    Peripheral* find(std::uint32_t address, std::uint32_t& offset, const char* access);

    std::vector<Mapping> map_;
    std::string fault_;
};

}  // namespace emu
