// The emulator's messages on stderr, each stamped with the chip's time since power-on: events with
// -v, errors always.
#pragma once

#include <string>

#include "chip_clock.h"

namespace emu {

class Log {
public:
    Log(const ChipClock& clock, bool verbose) : clock_(clock), verbose_(verbose) {}

    bool verbose() const { return verbose_; }
    void event(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) const __attribute__((format(printf, 2, 3)));

private:
    const ChipClock& clock_;
    bool verbose_;
};

}  // namespace emu
