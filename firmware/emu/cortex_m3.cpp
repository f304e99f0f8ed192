/*
 * Runs the firmware on the Unicorn engine and supplies what surrounds the instructions: cycle
 * counts, exception entry and return, and register access through the Chip. run enters pending
 * exceptions, turns its deadline into a cycle count and starts the engine; from then on the hooks
 * do the work. onBlock charges each block's cycles, stops at the deadline and looks for idle
 * loops, while the register callbacks and returnFromException pull the deadline to 0 when an
 * exception has to get in. An idle loop ends the run early, and skipIdleTo then adds its cycles
 * without executing them.
 */
#include "cortex_m3.h"

#include <bit>
#include <cstdio>
#include <cstring>

namespace emu {
namespace {

// Wider than the modelled peripherals, so that an access to a gap between them reaches Chip::find
// and is reported with its address.
constexpr std::uint32_t kPeripheralBase = 0x40000000, kPeripheralSize = 0x24000;
constexpr std::uint32_t kScsBase = 0xE000E000, kScsSize = 0x1000;
constexpr std::uint32_t kWatchdogBase = 0x40003000;
// Added to the clock by hand, because stacking and unstacking happen here and not in an engine
// block.
constexpr std::uint32_t kEntryCycles = 12, kReturnCycles = 10;
// The engine's exception number for a branch to an EXC_RETURN value.
constexpr std::uint32_t kEngineExceptionExit = 8;
// Both values mean a return on the main stack, the first to an interrupted handler and the second
// to thread mode. The process stack is not modelled.
constexpr std::uint32_t kExcReturnHandler = 0xFFFFFFF1, kExcReturnThread = 0xFFFFFFF9;
// Bit 24 is the Thumb state, which a Cortex-M3 must keep set. The low nine bits hold the exception
// number, which the Nvic object keeps here.
constexpr std::uint32_t kXpsrThumb = 1u << 24, kXpsrAligned = 1u << 9, kIpsrMask = 0x1FF;
// A snapshot that does not come round again within this many blocks is not in a short loop.
constexpr int kLoopBlocks = 64;
// Blocks between a failed comparison and the next snapshot.
constexpr int kSnapshotPause = 16;

// The registers compared to recognise an idle loop, also the ones reset clears. The PC is absent
// because checkIdle compares the block's address instead.
const int kSnapshotIds[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                            UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                            UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                            UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,  UC_ARM_REG_XPSR};

// Cycles of one Thumb instruction beyond the first: loads and stores take the bus once more, the
// multiple ones once per register, divisions a few more.
std::uint32_t extraCycles(std::uint16_t first, std::uint16_t second, bool wide) {
    if (!wide) {
        if ((first & 0xF800) == 0x4800 || (first >= 0x5000 && first < 0xA000)) return 1;  // LDR/STR forms
        // Bit 8 stands for LR or PC and counts like the others: PUSH {r4-r7, lr} is 0xB5F0, whose
        // low nine bits 0x1F0 hold five ones, so 5 extra cycles.
        if ((first & 0xF600) == 0xB400) return std::popcount(first & 0x1FFu);             // PUSH, POP
        if ((first & 0xF000) == 0xC000) return std::popcount(first & 0xFFu);              // LDM, STM
        return 0;
    }
    // In the wide forms the second halfword is the register list.
    if ((first & 0xFE40) == 0xE800 || (first & 0xFE50) == 0xE810) return std::popcount(second);  // LDM/STM .W
    if ((first & 0xFE40) == 0xE840) return 2;                                                    // LDRD/STRD
    if ((first & 0xFE00) == 0xF800) return 1;                                                    // LDR/STR .W
    if ((first & 0xFFE0) == 0xFB80 || (first & 0xFFE0) == 0xFBA0) return 6;                      // SDIV, UDIV
    return 0;
}

}  // namespace

// Sets up the engine once; a failure here prints the step and ends the process. The engine works
// directly on the buffers of flash_ and ram_, so neither vector may be resized while it is open.
// SRAM is zeroed here only, not by reset.
CortexM3::CortexM3(Chip& chip, const FirmwareImage& image)
    : chip_(chip), flash_(image.flash), ram_(kSramSize, 0) {
    auto check = [](uc_err err, const char* what) {
        if (err != UC_ERR_OK) {
            std::fprintf(stderr, "hostfw-emu: %s: %s\n", what, uc_strerror(err));
            std::exit(1);
        }
    };
    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "the engine");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "the Cortex-M3 model");
    // Flash at its address and, as the boot pins select it, aliased at 0; SRAM; the peripherals
    // and the system control space as registers.
    check(uc_mem_map_ptr(uc_, kFlashBase, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "flash");
    // The same buffer mapped a second time, so the vector table reads alike at both addresses.
    check(uc_mem_map_ptr(uc_, 0, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "the boot alias");
    check(uc_mem_map_ptr(uc_, kSramBase, kSramSize, UC_PROT_ALL, ram_.data()), "SRAM");
    check(uc_mmio_map(uc_, kPeripheralBase, kPeripheralSize, onMmioRead, this, onMmioWrite, this),
          "peripherals");
    check(uc_mmio_map(uc_, kScsBase, kScsSize, onScsRead, this, onScsWrite, this), "system control space");
    uc_hook hook{};
    // A range that begins at 1 and ends at 0 is the engine's way to say all addresses.
    check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(onBlock), this, 1, 0), "block hook");
    check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(onInterrupt), this, 1, 0),
          "exception hook");
    // The end address is inclusive, hence the - 1.
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(onRamWrite), this, kSramBase,
                      kSramBase + kSramSize - 1),
          "SRAM hook");
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(onInvalid), this, 1, 0),
          "invalid access hook");
    reset();
}

CortexM3::~CortexM3() {
    uc_close(uc_);
}

std::uint32_t CortexM3::reg(int id) {
    std::uint32_t value = 0;
    uc_reg_read(uc_, id, &value);
    return value;
}

void CortexM3::setReg(int id, std::uint32_t value) {
    uc_reg_write(uc_, id, &value);
}

// Does what the core does on reset: the stack pointer comes from the first word of flash and the
// entry point from the second. The loop clears SP, LR and xPSR too, so their real values must
// follow it. SRAM keeps its contents, and the peripherals are reset separately by Chip::reset.
void CortexM3::reset() {
    std::uint32_t sp = 0, entry = 0;
    std::memcpy(&sp, flash_.data(), 4);
    std::memcpy(&entry, flash_.data() + 4, 4);
    for (int id : kSnapshotIds) setReg(id, 0);
    setReg(UC_ARM_REG_PRIMASK, 0);
    setReg(UC_ARM_REG_XPSR, kXpsrThumb);
    setReg(UC_ARM_REG_SP, sp);
    setReg(UC_ARM_REG_LR, 0xFFFFFFFF);
    setReg(UC_ARM_REG_PC, entry);
    snapshotTaken_ = false;
}

// Compares the size with the room left instead of adding it to the address, which could wrap: 4
// bytes asked for 2 bytes before the end give false. It reads the buffer directly, so no hook runs
// and idle detection is not disturbed.
bool CortexM3::readRam(std::uint32_t address, void* out, std::size_t size) const {
    if (address < kSramBase || address - kSramBase > kSramSize || kSramSize - (address - kSramBase) < size)
        return false;
    std::memcpy(out, ram_.data() + (address - kSramBase), size);
    return true;
}

// An empty text means that the chip has already recorded the fault and the engine only has to
// stop.
void CortexM3::stop(const std::string& fault) {
    if (!fault.empty()) chip_.setFault(fault);
    uc_emu_stop(uc_);
}

// Executes from the current PC until the deadline, an idle loop, a reset request or a fault. Time
// advances by whole blocks, so the clock may end a little past untilNs.
CortexM3::Stop CortexM3::run(std::int64_t untilNs) {
    if (!chip_.fault().empty()) return Stop::Fault;
    // Asked again after each entry, since another pending exception may preempt the one just
    // entered.
    for (auto exception = chip_.nvic.exceptionToTake(reg(UC_ARM_REG_PRIMASK) != 0); exception;
         exception = chip_.nvic.exceptionToTake(reg(UC_ARM_REG_PRIMASK) != 0))
        enterException(*exception);
    // The changes so far have been served by the loop above; a flag left set would end this run at
    // its first register write.
    chip_.nvic.takeChanged();
    // Converted once so that onBlock only compares integers: 200 us at 72 MHz are 14400 cycles. A
    // time already reached adds 0 and stops at the first block.
    stopAtCycle_ = chip_.clock.totalCycles() + chip_.clock.cyclesUntil(untilNs);
    idle_ = false;
    // The low bit selects Thumb state, which the PC register itself does not show. No time or
    // instruction limit is given, so the hooks decide when to stop.
    uc_err err = uc_emu_start(uc_, reg(UC_ARM_REG_PC) | 1u, 0, 0, 0);
    // A fault recorded by a hook says more than the engine's error, so it is not replaced.
    if (err != UC_ERR_OK && chip_.fault().empty()) {
        char text[96];
        std::snprintf(text, sizeof text, "the core stopped at pc 0x%08X: %s", reg(UC_ARM_REG_PC),
                      uc_strerror(err));
        chip_.setFault(text);
    }
    // A fault outranks a reset request, and both outrank idleness.
    if (!chip_.fault().empty()) return Stop::Fault;
    if (chip_.nvic.resetRequested()) return Stop::Reset;
    return idle_ ? Stop::Idle : Stop::Deadline;
}

// Moves the clock forward as if the loop found by checkIdle had kept running. With 100 cycles to
// go and a pass of 30 it adds 120, four whole passes, so registers and loop position still fit the
// time. The minimum of 1 avoids a division by zero.
void CortexM3::skipIdleTo(std::int64_t atNs) {
    std::uint64_t cycles = chip_.clock.cyclesUntil(atNs);
    std::uint64_t loop = std::max<std::uint64_t>(idleLoopCycles_, 1);
    // Whole passes: the loop sees the change at its next poll after the event.
    chip_.clock.addCycles((cycles + loop - 1) / loop * loop);
    // A loop that reloads the watchdog does so all the time it is skipped.
    if (idleLoopReloads_) chip_.iwdg.reload();
}

// Estimates a block's cost by decoding its halfwords from flash and caches it, which holds because
// the firmware cannot write flash. Code in SRAM lies past the end of flash_, so its loop body
// never runs and the cost stays at 2.
std::uint32_t CortexM3::blockCycles(std::uint64_t address, std::uint32_t size) {
    // The size takes the low 16 bits, so blocks that start alike but end differently get separate
    // entries.
    std::uint64_t key = (address << 16) | size;
    auto it = blockCycles_.find(key);
    if (it != blockCycles_.end()) return it->second;
    std::uint32_t cycles = 2;  // the branch that ends the block refills the pipeline
    std::uint64_t offset = address >= kFlashBase ? address - kFlashBase : address;
    for (std::uint64_t at = offset; at + 2 <= offset + size && at + 2 <= flash_.size();) {
        std::uint16_t first = static_cast<std::uint16_t>(flash_[at] | flash_[at + 1] << 8);
        // Top five bits of 0x1D or more mark a 32-bit instruction: 0xF8D0 gives 0x1F and is wide,
        // 0xE7FE gives 0x1C and is not.
        bool wide = (first >> 11) >= 0x1D;
        std::uint16_t second = 0;
        if (wide && at + 4 <= flash_.size())
            second = static_cast<std::uint16_t>(flash_[at + 2] | flash_[at + 3] << 8);
        // A block of LDR r0, [r1] (0x6808) and a branch (0xE7FE) costs 2 + 2 + 1 = 5 cycles.
        cycles += 1 + extraCycles(first, second, wide);
        at += wide ? 4 : 2;
    }
    blockCycles_.emplace(key, cycles);
    return cycles;
}

// Reads all registers in one engine call, in the order of kSnapshotIds, so two snapshots can be
// compared as a whole.
CortexM3::Registers CortexM3::snapshotRegisters() {
    Registers values{};
    void* pointers[kSnapshotRegs];
    for (int i = 0; i < kSnapshotRegs; i++) pointers[i] = &values[static_cast<std::size_t>(i)];
    uc_reg_read_batch(uc_, const_cast<int*>(kSnapshotIds), pointers, kSnapshotRegs);
    return values;
}

// Finds a loop that only waits. It takes a snapshot at some block, and when execution returns to
// that block with equal registers, no changed memory and no read with a side effect, another pass
// would do exactly the same. Peripheral state moves on between runs, so nothing can end the loop
// before the next event.
void CortexM3::checkIdle(std::uint64_t address) {
    if (snapshotTaken_ && address == snapshotPc_) {
        bool sideEffect = chip_.takeSideEffect();
        if (!sideEffect && memoryChanges_ == snapshotChanges_ && snapshotRegisters() == snapshot_) {
            // Both counts include the cycles of the block at snapshotPc_, so the difference is
            // exactly one pass.
            idleLoopCycles_ = chip_.clock.totalCycles() - snapshotCycles_;
            idleLoopReloads_ = chip_.iwdg.takeReloaded();
            idle_ = true;
            snapshotTaken_ = false;
            uc_emu_stop(uc_);
            return;
        }
        snapshotTaken_ = false;
        blocksToSnapshot_ = kSnapshotPause;
        return;
    }
    if (snapshotTaken_) {
        // The 65th block without a return gives up, and the next block then takes a fresh
        // snapshot.
        if (++blocksSinceSnapshot_ > kLoopBlocks) {
            snapshotTaken_ = false;
            blocksToSnapshot_ = 1;
        }
        return;
    }
    if (--blocksToSnapshot_ > 0) return;
    // Both calls only clear their flags, so that what happened before the snapshot is not blamed
    // on the loop.
    chip_.takeSideEffect();
    chip_.iwdg.takeReloaded();
    snapshot_ = snapshotRegisters();
    snapshotPc_ = address;
    snapshotChanges_ = memoryChanges_;
    snapshotCycles_ = chip_.clock.totalCycles();
    snapshotTaken_ = true;
    blocksSinceSnapshot_ = 0;
}

// Called before a block executes, with the cost charged up front: a register access inside the
// block sees the time of the block's end. The deadline is tested first, so a run that is over
// takes no snapshot.
void CortexM3::onBlock(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
    auto* core = static_cast<CortexM3*>(self);
    core->chip_.clock.addCycles(core->blockCycles(address, size) + core->chip_.flash.waitStates());
    if (core->chip_.clock.totalCycles() >= core->stopAtCycle_) {
        uc_emu_stop(core->uc_);
        return;
    }
    core->checkIdle(address);
}

// Pushes the eight-word frame that the hardware would push and points the core at the handler. It
// is called from run while the engine is stopped. The stacked exception number comes from the Nvic
// object, which tracks the nesting.
void CortexM3::enterException(int exception) {
    std::uint32_t sp = reg(UC_ARM_REG_SP);
    std::uint32_t frame[8] = {
        reg(UC_ARM_REG_R0),
        reg(UC_ARM_REG_R1),
        reg(UC_ARM_REG_R2),
        reg(UC_ARM_REG_R3),
        reg(UC_ARM_REG_R12),
        reg(UC_ARM_REG_LR),
        reg(UC_ARM_REG_PC),
        (reg(UC_ARM_REG_XPSR) & ~kIpsrMask) | kXpsrThumb | static_cast<std::uint32_t>(chip_.nvic.current())};
    // The frame starts on an 8-byte boundary; bit 9 of the stacked xPSR records the padding.
    std::uint32_t framePointer = sp - sizeof frame;
    // With SP at 0x20001004 the frame would start at 0x20000FE4; it moves to 0x20000FE0 and bit 9
    // is set, so the return adds 32 + 4 and restores the old SP.
    if ((framePointer & 4u) != 0) {
        framePointer -= 4;
        frame[7] |= kXpsrAligned;
    }
    if (uc_mem_write(uc_, framePointer, frame, sizeof frame) != UC_ERR_OK) {
        char text[80];
        std::snprintf(text, sizeof text, "exception entry with the stack at 0x%08X, outside SRAM", sp);
        chip_.setFault(text);
        return;
    }
    std::uint32_t handler = 0;
    // The number includes the 16 system exceptions: USART1, interrupt 37, is exception 53 and has
    // its vector at offset 0xD4.
    std::uint32_t vector = chip_.nvic.vectorTable() + 4u * static_cast<std::uint32_t>(exception);
    uc_mem_read(uc_, vector, &handler, sizeof handler);
    // Must come before enter, which changes the current exception that decides the return value.
    setReg(UC_ARM_REG_LR, chip_.nvic.current() == 0 ? kExcReturnThread : kExcReturnHandler);
    chip_.nvic.enter(exception);
    setReg(UC_ARM_REG_SP, framePointer);
    setReg(UC_ARM_REG_PC, handler | 1u);
    chip_.clock.addCycles(kEntryCycles);
    // The frame went into SRAM past onRamWrite, so the change is counted here.
    memoryChanges_++;
    snapshotTaken_ = false;
}

// Undoes enterException once the handler branches to its EXC_RETURN value. Such a branch outside a
// handler, or to another value, is a fault.
void CortexM3::returnFromException(std::uint32_t excReturn) {
    if (chip_.nvic.current() == 0 || (excReturn != kExcReturnThread && excReturn != kExcReturnHandler)) {
        char text[80];
        std::snprintf(text, sizeof text, "a return to 0x%08X, which is not an exception return here",
                      excReturn);
        stop(text);
        return;
    }
    std::uint32_t sp = reg(UC_ARM_REG_SP);
    std::uint32_t frame[8] = {};
    if (uc_mem_read(uc_, sp, frame, sizeof frame) != UC_ERR_OK) {
        stop("an exception return with the stack outside SRAM");
        return;
    }
    // Precedes the check at the end, which must judge waiting exceptions against the code being
    // resumed.
    chip_.nvic.leave();
    setReg(UC_ARM_REG_R0, frame[0]);
    setReg(UC_ARM_REG_R1, frame[1]);
    setReg(UC_ARM_REG_R2, frame[2]);
    setReg(UC_ARM_REG_R3, frame[3]);
    setReg(UC_ARM_REG_R12, frame[4]);
    setReg(UC_ARM_REG_LR, frame[5]);
    // The padding bit describes the frame and not the program's state, so it is dropped together
    // with the exception number.
    setReg(UC_ARM_REG_XPSR, (frame[7] & ~(kIpsrMask | kXpsrAligned)) | kXpsrThumb);
    setReg(UC_ARM_REG_SP, sp + sizeof frame + ((frame[7] & kXpsrAligned) != 0 ? 4u : 0u));
    setReg(UC_ARM_REG_PC, frame[6] | 1u);
    chip_.clock.addCycles(kReturnCycles);
    snapshotTaken_ = false;
    // An exception that waited for this one goes next (tail-chaining).
    if (chip_.nvic.exceptionToTake(reg(UC_ARM_REG_PRIMASK) != 0)) stopAtCycle_ = 0;
}

// The engine reports a handler's return as an exception of its own; any other number ends the run
// as a fault.
void CortexM3::onInterrupt(uc_engine*, std::uint32_t number, void* self) {
    auto* core = static_cast<CortexM3*>(self);
    std::uint32_t pc = core->reg(UC_ARM_REG_PC);
    if (number == kEngineExceptionExit) {
        // The branch target lost its low bit: 0xFFFFFFF8 for EXC_RETURN 0xFFFFFFF9.
        core->returnFromException(pc | 1u);
        return;
    }
    char text[96];
    std::snprintf(text, sizeof text, "the core raised exception %u (a fault) at pc 0x%08X", number, pc);
    core->stop(text);
}

// Runs before the store lands, so ram_ still holds the old bytes. Only a store that alters them
// counts, which lets a loop that keeps pushing the same values to the stack pass as idle.
bool CortexM3::onRamWrite(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t value,
                          void* self) {
    auto* core = static_cast<CortexM3*>(self);
    std::uint64_t old = 0;
    std::memcpy(&old, core->ram_.data() + (address - kSramBase), static_cast<std::size_t>(size));
    // One byte gives the mask 0xFF. Eight bytes are handled apart because a shift by 64 is
    // undefined.
    std::uint64_t mask = size >= 8 ? ~0ull : (1ull << (8 * size)) - 1;
    if ((old & mask) != (static_cast<std::uint64_t>(value) & mask)) core->memoryChanges_++;
    return true;
}

// Records the fault with its address and returns false, which makes the engine give up; run then
// finds the fault in place.
bool CortexM3::onInvalid(uc_engine*, uc_mem_type type, std::uint64_t address, int, std::int64_t, void* self) {
    auto* core = static_cast<CortexM3*>(self);
    const char* what = type == UC_MEM_WRITE_PROT                                    ? "a write to flash at"
                       : type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT ? "a jump to"
                       : type == UC_MEM_WRITE_UNMAPPED                              ? "a write to"
                                                                                    : "a read of";
    char text[128];
    std::snprintf(text, sizeof text, "%s 0x%08X, where nothing is mapped (pc 0x%08X)", what,
                  static_cast<std::uint32_t>(address), core->reg(UC_ARM_REG_PC));
    // Flash is mapped but read-only, so this text leaves out the claim that nothing is mapped
    // there.
    if (type == UC_MEM_WRITE_PROT)
        std::snprintf(text, sizeof text, "%s 0x%08X (pc 0x%08X)", what, static_cast<std::uint32_t>(address),
                      core->reg(UC_ARM_REG_PC));
    core->chip_.setFault(text);
    return false;
}

// A failed read yields 0 to the engine, but the run ends as a fault.
std::uint64_t CortexM3::mmioRead(std::uint32_t address, unsigned size) {
    std::uint32_t value = 0;
    if (!chip_.read(address, size, value)) stop({});
    return value;
}

// Counts the write as a change, so a loop that writes registers is not taken for idle. For an
// address below kWatchdogBase the subtraction wraps to a huge offset, which matches no watchdog
// register.
void CortexM3::mmioWrite(std::uint32_t address, unsigned size, std::uint32_t value) {
    // Reloading the watchdog changes nothing a polling loop could see.
    if (!Watchdog::isReload(address - kWatchdogBase, value)) memoryChanges_++;
    if (!chip_.write(address, size, value)) stop({});
    // A write that lets an exception in, or resets the chip, takes effect after this block (a stop
    // here would repeat the block).
    if (chip_.nvic.takeChanged() || chip_.nvic.resetRequested()) stopAtCycle_ = 0;
}

// The engine passes offsets within the mapped region, while the Chip expects bus addresses:
// 0x13804 becomes 0x40013804.
std::uint64_t CortexM3::onMmioRead(uc_engine*, std::uint64_t offset, unsigned size, void* self) {
    return static_cast<CortexM3*>(self)->mmioRead(kPeripheralBase + static_cast<std::uint32_t>(offset), size);
}
void CortexM3::onMmioWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self) {
    static_cast<CortexM3*>(self)->mmioWrite(kPeripheralBase + static_cast<std::uint32_t>(offset), size,
                                            static_cast<std::uint32_t>(value));
}
// The system control space takes the same path with its own base, so interrupt controller writes
// also reach the checks in mmioWrite.
std::uint64_t CortexM3::onScsRead(uc_engine*, std::uint64_t offset, unsigned size, void* self) {
    return static_cast<CortexM3*>(self)->mmioRead(kScsBase + static_cast<std::uint32_t>(offset), size);
}
void CortexM3::onScsWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self) {
    static_cast<CortexM3*>(self)->mmioWrite(kScsBase + static_cast<std::uint32_t>(offset), size,
                                            static_cast<std::uint32_t>(value));
}

}  // namespace emu
