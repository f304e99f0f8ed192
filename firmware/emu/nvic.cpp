#include "nvic.h"

#include <utility>

namespace emu {
namespace {

// Offsets within the system control space page at 0xE000E000.
constexpr std::uint32_t kIser = 0x100, kIcer = 0x180, kIspr = 0x200, kIcpr = 0x280, kIabr = 0x300;
constexpr std::uint32_t kIpr = 0x400;
constexpr std::uint32_t kSysTickCtrl = 0x010, kSysTickCalib = 0x01C;
constexpr std::uint32_t kCpuid = 0xD00, kIcsr = 0xD04, kVtor = 0xD08, kAircr = 0xD0C, kScr = 0xD10;
constexpr std::uint32_t kCcr = 0xD14, kShpr = 0xD18, kShcsr = 0xD24, kCfsr = 0xD28, kHfsr = 0xD2C;

constexpr std::uint32_t kCpuidCortexM3r1p1 = 0x411FC231;
constexpr std::uint32_t kAircrKey = 0x05FA, kAircrKeyRead = 0xFA05;
constexpr std::uint32_t kAircrSysResetReq = 1u << 2;
constexpr std::uint32_t kVtorMask = 0x3FFFFF80;  // TBLOFF and TBLBASE, aligned to 128 bytes
// Four implemented priority bits, at the top of each byte.
constexpr std::uint8_t kPriorityMask = 0xF0;

// Which word of a bank of one bit per interrupt (two words for 43 interrupts) the offset is in.
bool inBank(std::uint32_t offset, std::uint32_t bank, std::uint32_t& word) {
    if (offset < bank || offset >= bank + 8) return false;
    word = (offset - bank) / 4;
    return true;
}

std::uint32_t bankWord(const std::bitset<kIrqCount>& bits, std::uint32_t word) {
    std::uint32_t value = 0;
    for (int bit = 0; bit < 32; bit++) {
        int irq = static_cast<int>(word * 32) + bit;
        if (irq < kIrqCount && bits[irq]) value |= 1u << bit;
    }
    return value;
}

// Sets (or clears) the bank's bits where value has ones.
void applyBank(std::bitset<kIrqCount>& bits, std::uint32_t word, std::uint32_t value, bool set) {
    for (int bit = 0; bit < 32; bit++) {
        int irq = static_cast<int>(word * 32) + bit;
        if (irq < kIrqCount && (value & (1u << bit)) != 0) bits[irq] = set;
    }
}

}  // namespace

void Nvic::reset() {
    enabled_.reset();
    pending_.reset();
    level_.reset();
    nmiPending_ = nmiLevel_ = false;
    irqPriority_.fill(0);
    systemPriority_.fill(0);
    vtor_ = 0;
    prigroup_ = 0;
    ccr_ = 0;
    active_.clear();
    resetRequested_ = false;
    changed_ = true;
}

bool Nvic::read(std::uint32_t offset, unsigned size, std::uint32_t& value) {
    std::uint32_t word = 0;
    std::uint32_t reg = offset & ~3u;
    std::uint32_t full = 0;
    if (inBank(reg, kIser, word) || inBank(reg, kIcer, word)) {
        full = bankWord(enabled_, word);
    } else if (inBank(reg, kIspr, word) || inBank(reg, kIcpr, word)) {
        full = bankWord(pending_, word);
    } else if (inBank(reg, kIabr, word)) {
        std::bitset<kIrqCount> activeIrqs;
        for (int exception : active_)
            if (exception >= kFirstIrqException) activeIrqs[exception - kFirstIrqException] = true;
        full = bankWord(activeIrqs, word);
    } else if (offset >= kIpr && offset < kIpr + kIrqCount) {
        // Byte-addressable: the access starts at its interrupt's byte.
        for (unsigned i = 0; i < size && offset + i < kIpr + kIrqCount; i++)
            value = (i == 0 ? 0 : value) | std::uint32_t{irqPriority_[offset - kIpr + i]} << (8 * i);
        return true;
    } else if (offset >= kShpr && offset < kShpr + 12) {
        for (unsigned i = 0; i < size; i++)
            value = (i == 0 ? 0 : value) | std::uint32_t{systemPriority_[4 + offset - kShpr + i]} << (8 * i);
        return true;
    } else if (reg == kCpuid) {
        full = kCpuidCortexM3r1p1;
    } else if (reg == kIcsr) {
        full = static_cast<std::uint32_t>(current()) | (nmiPending_ ? 1u << 31 : 0u);
    } else if (reg == kVtor) {
        full = vtor_;
    } else if (reg == kAircr) {
        full = (kAircrKeyRead << 16) | (prigroup_ << 8);
    } else if (reg == kScr || reg == kShcsr || reg == kCfsr || reg == kHfsr || reg == kSysTickCtrl ||
               reg == kSysTickCalib) {
        full = 0;  // no sleep modes, faults or SysTick in use
    } else if (reg == kCcr) {
        full = ccr_;
    } else {
        return false;
    }
    value = extractRead(full, offset, size);
    return true;
}

bool Nvic::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    std::uint32_t word = 0;
    std::uint32_t reg = offset & ~3u;
    changed_ = true;
    if (inBank(reg, kIser, word)) {
        applyBank(enabled_, word, value, true);
    } else if (inBank(reg, kIcer, word)) {
        applyBank(enabled_, word, value, false);
    } else if (inBank(reg, kIspr, word)) {
        applyBank(pending_, word, value, true);
    } else if (inBank(reg, kIcpr, word)) {
        applyBank(pending_, word, value, false);
    } else if (offset >= kIpr && offset < kIpr + kIrqCount) {
        for (unsigned i = 0; i < size && offset + i < kIpr + kIrqCount; i++)
            irqPriority_[offset - kIpr + i] = static_cast<std::uint8_t>(value >> (8 * i)) & kPriorityMask;
    } else if (offset >= kShpr && offset < kShpr + 12) {
        for (unsigned i = 0; i < size; i++)
            systemPriority_[4 + offset - kShpr + i] =
                static_cast<std::uint8_t>(value >> (8 * i)) & kPriorityMask;
    } else if (reg == kVtor) {
        vtor_ = value & kVtorMask;
    } else if (reg == kAircr) {
        // Taken only with the key in the upper half.
        if (size != 4 || (value >> 16) != kAircrKey) return true;
        prigroup_ = (value >> 8) & 7u;
        if ((value & kAircrSysResetReq) != 0) resetRequested_ = true;
    } else if (reg == kCcr) {
        ccr_ = value;
    } else if (reg == kScr || reg == kShcsr || reg == kCfsr || reg == kHfsr) {
        // Sleep on exit and fault enables are not in use; fault status clears by writing ones.
    } else if (reg == kSysTickCtrl) {
        // SysTick is not modelled: switching it on is an error, as any register not modelled.
        return (value & 1u) == 0;
    } else {
        return false;
    }
    return true;
}

void Nvic::setLevel(int irq, bool high) {
    if (high && !level_[irq]) {
        pending_[irq] = true;
        changed_ = true;
    }
    level_[irq] = high;
}

void Nvic::setNmiLevel(bool high) {
    if (high && !nmiLevel_) {
        nmiPending_ = true;
        changed_ = true;
    }
    nmiLevel_ = high;
}

int Nvic::priority(int exception) const {
    if (exception == kExcNmi) return -2;
    if (exception == kExcHardFault) return -1;
    if (exception >= kFirstIrqException) return irqPriority_[exception - kFirstIrqException];
    return systemPriority_[exception];
}

int Nvic::groupPriority(int exception) const {
    int p = priority(exception);
    // PRIGROUP n: bits 7..n+1 of the priority byte are the group (pre-emption) priority.
    return p < 0 ? p : p >> (prigroup_ + 1);
}

std::optional<int> Nvic::exceptionToTake(bool primask) const {
    // What runs: the highest group priority among the active handlers; PRIMASK makes it 0.
    int running = 256;
    for (int exception : active_) running = std::min(running, groupPriority(exception));
    if (primask) running = std::min(running, 0);
    std::optional<int> best;
    auto consider = [&](int exception) {
        if (groupPriority(exception) >= running) return;
        // The lowest priority value wins, then the lowest exception number.
        if (!best || priority(exception) < priority(*best)) best = exception;
    };
    if (nmiPending_) consider(kExcNmi);
    for (int irq = 0; irq < kIrqCount; irq++)
        if (pending_[irq] && enabled_[irq]) consider(kFirstIrqException + irq);
    return best;
}

void Nvic::enter(int exception) {
    if (exception == kExcNmi) {
        nmiPending_ = false;
    } else if (exception >= kFirstIrqException) {
        pending_[exception - kFirstIrqException] = false;
    }
    active_.push_back(exception);
}

int Nvic::leave() {
    int exception = active_.back();
    active_.pop_back();
    // An input still high makes its interrupt pending again.
    if (exception == kExcNmi && nmiLevel_) nmiPending_ = true;
    if (exception >= kFirstIrqException && level_[exception - kFirstIrqException])
        pending_[exception - kFirstIrqException] = true;
    changed_ = true;
    return exception;
}

}  // namespace emu
