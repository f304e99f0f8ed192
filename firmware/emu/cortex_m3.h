// The Cortex-M3 core on the Unicorn engine, with what the engine leaves out of the M profile:
// exception entry (the stacked frame of r0-r3, r12, lr, the return address and xPSR on the main
// stack, EXC_RETURN in lr, the handler from the vector table at VTOR) and the return (a branch to
// 0xFFFFFFxx, which the engine reports as an exception exit and which unstacks the frame), with
// the priorities the NVIC decides by.
//
// Time: every translated block adds its cycles to the chip's clock (each instruction one cycle,
// loads and stores one more, multiple loads and stores one per register, a branch the pipeline
// refill and the flash wait states), exception entry 12 and return 10 cycles.
//
// Idle loops: the core takes a snapshot of its registers at a block now and then; when it comes
// back to that block with the same registers, no memory changed and no register with an effect
// was read, the code is polling and nothing but an event can change its course: run() returns
// Idle with the loop's length in cycles, and the caller skips ahead to the next event.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <unordered_map>

#include "chip.h"
#include "elf_image.h"

namespace emu {

class CortexM3 {
public:
    CortexM3(Chip& chip, const FirmwareImage& image);
    ~CortexM3();
    CortexM3(const CortexM3&) = delete;
    CortexM3& operator=(const CortexM3&) = delete;

    enum class Stop {
        Deadline,  // the chip's clock reached the deadline, or an event wants handling
        Idle,      // the code polls: idleLoopCycles() says how long one pass takes
        Reset,     // the firmware requested a system reset
        Fault,     // the chip's fault() says what went wrong
    };
    // Takes the pending exceptions the NVIC allows, then runs until the chip's clock reaches
    // untilNs (or stops earlier).
    Stop run(std::int64_t untilNs);
    std::uint64_t idleLoopCycles() const { return idleLoopCycles_; }
    bool idleLoopReloadsWatchdog() const { return idleLoopReloads_; }
    // The code polled: the clock moves on to atNs, by whole passes of the loop (and the watchdog
    // is reloaded there if the loop reloads it).
    void skipIdleTo(std::int64_t atNs);
    // The core's reset: stack pointer and entry from the vector table at address 0.
    void reset();

    // A word of SRAM (a firmware variable), if the address is in SRAM.
    bool readRam(std::uint32_t address, void* out, std::size_t size) const;

private:
    static constexpr int kSnapshotRegs = 16;
    using Registers = std::array<std::uint32_t, kSnapshotRegs>;

    static void onBlock(uc_engine* uc, std::uint64_t address, std::uint32_t size, void* self);
    static void onInterrupt(uc_engine* uc, std::uint32_t number, void* self);
    static bool onRamWrite(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                           std::int64_t value, void* self);
    static bool onInvalid(uc_engine* uc, uc_mem_type type, std::uint64_t address, int size,
                          std::int64_t value, void* self);
    static std::uint64_t onMmioRead(uc_engine* uc, std::uint64_t offset, unsigned size, void* self);
    static void onMmioWrite(uc_engine* uc, std::uint64_t offset, unsigned size, std::uint64_t value,
                            void* self);
    static std::uint64_t onScsRead(uc_engine* uc, std::uint64_t offset, unsigned size, void* self);
    static void onScsWrite(uc_engine* uc, std::uint64_t offset, unsigned size, std::uint64_t value,
                           void* self);
    std::uint64_t mmioRead(std::uint32_t address, unsigned size);
    void mmioWrite(std::uint32_t address, unsigned size, std::uint32_t value);

    std::uint32_t blockCycles(std::uint64_t address, std::uint32_t size);
    void checkIdle(std::uint64_t address);
    Registers snapshotRegisters();
    void enterException(int exception);
    void returnFromException(std::uint32_t excReturn);
    std::uint32_t reg(int id);
    void setReg(int id, std::uint32_t value);
    void stop(const std::string& fault);

    Chip& chip_;
    uc_engine* uc_ = nullptr;
    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> ram_;
    std::unordered_map<std::uint64_t, std::uint32_t> blockCycles_;

    std::uint64_t stopAtCycle_ = 0;
    bool idle_ = false;
    std::uint64_t idleLoopCycles_ = 0;
    bool idleLoopReloads_ = false;  // the idle loop reloads the watchdog
    // Idle detection.
    std::uint64_t memoryChanges_ = 0;
    bool snapshotTaken_ = false;
    std::uint64_t snapshotPc_ = 0;
    Registers snapshot_{};
    std::uint64_t snapshotChanges_ = 0, snapshotCycles_ = 0;
    int blocksToSnapshot_ = 1, blocksSinceSnapshot_ = 0;
};

}  // namespace emu
