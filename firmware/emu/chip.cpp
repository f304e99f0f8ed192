/*
 * Ties the clock, the peripherals and the interrupt controller into one chip that the core reaches
 * by bus address. An access goes through find, which picks the peripheral and checks its clock
 * gate, and then to that peripheral with an offset. The same map drives time: nextEventNs asks its
 * entries for the earliest event and advance brings them up to the clock. Whatever goes wrong ends
 * in setFault, which the core looks at to stop.
 */
#include "chip.h"

#include <cstdio>

namespace emu {
namespace {

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

}  // namespace

Chip::Chip(CrystalOptions crystal, bool verbose)
    : clock(Rcc::kHsiHz),
      log(clock, verbose),
      rcc(clock, nvic, flash, crystal),
      tim2(clock, nvic, kTim2Irq, [this] { return rcc.apb1TimerHz(); }),
      usart1(clock, nvic, kUsart1Irq, [this] { return rcc.pclk2Hz(); }) {
    // The last two columns are the gate bits in APB1ENR and APB2ENR: port A answers only while bit
    // 2 of APB2ENR is set. A peripheral left out of this map would get neither accesses nor
    // events.
    map_ = {
        {0x40000000, 0x400, &tim2, 1u << 0, 0},    {0x40003000, 0x400, &iwdg, 0, 0},
        {0x40010800, 0x400, &gpio[0], 0, 1u << 2}, {0x40010C00, 0x400, &gpio[1], 0, 1u << 3},
        {0x40011000, 0x400, &gpio[2], 0, 1u << 4}, {0x40011400, 0x400, &gpio[3], 0, 1u << 5},
        {0x40013800, 0x400, &usart1, 0, 1u << 14}, {0x40021000, 0x400, &rcc, 0, 0},
        {0x40022000, 0x400, &flash, 0, 0},         {0xE000E000, 0x1000, &nvic, 0, 0},
    };
    rcc.onFault = [this](const std::string& what) { setFault(what); };
    rcc.onEvent = [this](const std::string& what) { log.event("%s", what.c_str()); };
    rcc.onClocksChanged = [this] {
        clock.setHz(rcc.hclkHz());
        tim2.clockChanged();
    };
    usart1.onOverrun = [this] {
        log.event("USART1: overrun, a received byte lost (%llu since power-on)",
                  static_cast<unsigned long long>(usart1.overruns()));
    };
    // Comes last so that the callbacks above already handle whatever this first reset reports.
    reset(ResetCause::PowerOn);
}

// Only the RCC learns the cause. The clock's time and a recorded fault are left as they are.
void Chip::reset(ResetCause cause) {
    nvic.reset();
    flash.reset();
    for (GpioPort& port : gpio) port.reset();
    tim2.reset();
    usart1.reset();
    iwdg.reset();
    rcc.resetTo(cause);
}

void Chip::setFault(const std::string& what) {
    // The first fault wins, since later ones are often just its consequences.
    if (fault_.empty()) fault_ = what;
}

// Maps 0x40013804 to USART1 with offset 4. A null result has always recorded a fault, so callers
// need not add one.
Peripheral* Chip::find(std::uint32_t address, std::uint32_t& offset, const char* access) {
    for (const Mapping& m : map_) {
        if (address < m.base || address >= m.base + m.size) continue;
        bool clocked = (m.apb1Gate == 0 || rcc.apb1Enabled(m.apb1Gate)) &&
                       (m.apb2Gate == 0 || rcc.apb2Enabled(m.apb2Gate));
        if (!clocked) {
            setFault(std::string(access) + " " + hex(address) + " of " + m.peripheral->name() +
                     " while its clock is off");
            return nullptr;
        }
        offset = address - m.base;
        return m.peripheral;
    }
    setFault(std::string(access) + " " + hex(address) + ", where no peripheral is modelled");
    return nullptr;
}

bool Chip::read(std::uint32_t address, unsigned size, std::uint32_t& value) {
    std::uint32_t offset = 0;
    Peripheral* p = find(address, offset, "a read of");
    if (p == nullptr) return false;
    if (p->read(offset, size, value)) return true;
    setFault("a read of " + hex(address) + ", a register of " + p->name() + " that is not modelled");
    return false;
}

bool Chip::write(std::uint32_t address, unsigned size, std::uint32_t value) {
    std::uint32_t offset = 0;
    Peripheral* p = find(address, offset, "a write to");
    if (p == nullptr) return false;
    if (p->write(offset, size, value)) return true;
    setFault("a write of " + hex(value) + " to " + hex(address) + ", a register of " + p->name() +
             " that is not modelled");
    return false;
}

std::int64_t Chip::nextEventNs() const {
    std::int64_t next = kNever;
    for (const Mapping& m : map_) next = std::min(next, m.peripheral->nextEventNs());
    return next;
}

void Chip::advance() {
    // Read once so that all peripherals advance to the same moment.
    std::int64_t now = clock.nowNs();
    for (const Mapping& m : map_) m.peripheral->advance(now);
}

bool Chip::takeSideEffect() {
    // Both flags are fetched before they are combined: a short-circuited || would leave the second
    // one set for the next call.
    bool counter = tim2.counterRead();
    bool data = usart1.dataTaken();
    return counter || data;
}

}  // namespace emu
