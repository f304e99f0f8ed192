// A memory-mapped peripheral of the emulated device: its registers by offset, and the events it
// schedules on the chip's clock (a timer update, a character that completes on the line).
#pragma once

#include <cstdint>
#include <string>

#include "chip_clock.h"

namespace emu {

class Peripheral {
public:
    virtual ~Peripheral() = default;

    virtual const char* name() const = 0;
    // Register access at offset; false when the peripheral has no such register (an error).
    virtual bool read(std::uint32_t offset, unsigned size, std::uint32_t& value) = 0;
    virtual bool write(std::uint32_t offset, unsigned size, std::uint32_t value) = 0;
    // When the peripheral's state changes next by itself; kNever when it waits for an access.
    virtual std::int64_t nextEventNs() const { return kNever; }
    // Carries out what is due up to nowNs.
    virtual void advance(std::int64_t /*nowNs*/) {}
    // State after a system reset.
    virtual void reset() = 0;
};

// Word access to a register bank: the offset of a 32-bit register and the bytes a narrower access
// touches within it.
inline std::uint32_t mergeWrite(std::uint32_t old, std::uint32_t offset, unsigned size, std::uint32_t value) {
    if (size >= 4) return value;
    unsigned shift = (offset & 3u) * 8u;
    std::uint32_t mask = ((1u << (size * 8u)) - 1u) << shift;
    return (old & ~mask) | ((value << shift) & mask);
}
inline std::uint32_t extractRead(std::uint32_t word, std::uint32_t offset, unsigned size) {
    if (size >= 4) return word;
    return (word >> ((offset & 3u) * 8u)) & ((1u << (size * 8u)) - 1u);
}

}  // namespace emu
