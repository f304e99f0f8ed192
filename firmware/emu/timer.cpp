/*
 * Computes the counter from the clock instead of stepping it: while the timer runs, originNs_ is
 * the time at which the count was 0, and the elapsed time gives the count. Register accesses first
 * call advance(), which carries out each overflow that has come due, so the count and UIF are
 * current. Whatever changes the count, the rate or the running state goes through setCounter() to
 * move the origin. Changes to UIF or UIE are followed by driveIrq(), which passes the interrupt
 * level to the NVIC.
 */
#include "timer.h"

namespace emu {
namespace {

constexpr std::uint32_t kCr1 = 0x00, kCr2 = 0x04, kSmcr = 0x08, kDier = 0x0C, kSr = 0x10, kEgr = 0x14;
constexpr std::uint32_t kCcmr1 = 0x18, kCcmr2 = 0x1C, kCcer = 0x20, kCnt = 0x24, kPsc = 0x28, kArr = 0x2C;
constexpr std::uint32_t kCcr1 = 0x34, kCcr4 = 0x40;
constexpr std::uint32_t kCen = 1u << 0, kUdis = 1u << 1, kUrs = 1u << 2;
constexpr std::uint32_t kUg = 1u << 0;

}  // namespace

void Timer::reset() {
    cr1_ = cr2_ = smcr_ = dier_ = sr_ = ccmr1_ = ccmr2_ = ccer_ = psc_ = activePsc_ = 0;
    arr_ = 0xFFFF;
    for (auto& ccr : ccr_) ccr = 0;
    originNs_ = 0;
    stoppedCnt_ = 0;
    hz_ = 0;
    driveIrq();
}

// Divides by hz_, so setCounter() loads the rate before it calls this. With a prescaler of 799 at
// 8 MHz, 10 counts are 10 * 800 / 8 MHz = 1 ms.
std::int64_t Timer::countsNs(std::uint64_t counts) const {
    // Each count takes PSC + 1 input clocks.
    return static_cast<std::int64_t>(static_cast<__int128>(counts) * (activePsc_ + 1) * 1000000000 / hz_);
}

// Drops the unfinished count: at 10 kHz, 350 us after the origin reads 3. It does not wrap at ARR
// itself, so advance() must have run up to nowNs.
std::uint32_t Timer::counterAt(std::int64_t nowNs) const {
    if (!running() || hz_ == 0) return stoppedCnt_;
    auto counts = static_cast<__int128>(nowNs - originNs_) * hz_ /
                  (static_cast<std::int64_t>(activePsc_ + 1) * 1000000000);
    return static_cast<std::uint32_t>(counts);
}

// Sets both forms, the stored count for a stopped timer and the origin for a running one. A count
// of 4 at 10 kHz puts the origin 400 us before nowNs.
void Timer::setCounter(std::uint32_t cnt, std::int64_t nowNs) {
    stoppedCnt_ = cnt;
    hz_ = clockHz_();
    originNs_ = nowNs - countsNs(cnt);
}

void Timer::clockChanged() {
    std::int64_t now = clock_.nowNs();
    advance(now);
    // counterAt() is evaluated first, while hz_ still holds the old rate; setCounter() then takes
    // the new one. A stopped timer gets its rate when CR1 is next written.
    if (running()) setCounter(counterAt(now), now);
}

std::int64_t Timer::nextEventNs() const {
    if (!running() || hz_ == 0) return kNever;
    // The counter overflows when it would pass ARR: ARR + 1 counts after its origin.
    return originNs_ + countsNs(std::uint64_t{arr_} + 1);
}

void Timer::advance(std::int64_t nowNs) {
    // Several periods may have passed. Each update is dated at its own overflow, not at nowNs, so
    // the period does not drift. With UDIS set the counter still restarts, but UIF is not raised.
    for (std::int64_t at = nextEventNs(); at <= nowNs; at = nextEventNs())
        updateEvent(at, (cr1_ & kUdis) == 0);
}

void Timer::updateEvent(std::int64_t atNs, bool setFlag) {
    // The buffered prescaler takes its new value; the counter starts again from 0.
    activePsc_ = psc_;
    setCounter(0, atNs);
    if (setFlag) sr_ |= 1u;
    driveIrq();
}

bool Timer::read(std::uint32_t offset, unsigned size, std::uint32_t& value) {
    advance(clock_.nowNs());
    std::uint32_t reg = offset & ~3u;
    std::uint32_t full = 0;
    if (reg == kCr1) {
        full = cr1_;
    } else if (reg == kCr2) {
        full = cr2_;
    } else if (reg == kSmcr) {
        full = smcr_;
    } else if (reg == kDier) {
        full = dier_;
    } else if (reg == kSr) {
        full = sr_;
    } else if (reg == kEgr) {
        full = 0;
    } else if (reg == kCcmr1) {
        full = ccmr1_;
    } else if (reg == kCcmr2) {
        full = ccmr2_;
    } else if (reg == kCcer) {
        full = ccer_;
    } else if (reg == kCnt) {
        full = counterAt(clock_.nowNs());
        // Noted for counterRead(), which returns the mark and clears it.
        counterRead_ = true;
    } else if (reg == kPsc) {
        full = psc_;
    } else if (reg == kArr) {
        full = arr_;
    } else if (reg >= kCcr1 && reg <= kCcr4) {
        // Offsets 0x34 to 0x40 map to indexes 0 to 3.
        full = ccr_[(reg - kCcr1) / 4];
    } else {
        return false;
    }
    value = extractRead(full, offset, size);
    return true;
}

bool Timer::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    std::int64_t now = clock_.nowNs();
    advance(now);
    std::uint32_t reg = offset & ~3u;
    auto merged = [&](std::uint32_t old) { return mergeWrite(old, offset, size, value) & 0xFFFFu; };
    if (reg == kCr1) {
        // Taken before CR1 changes, because counterAt() depends on CEN: stopping freezes this
        // count, starting continues from it.
        std::uint32_t cnt = counterAt(now);
        cr1_ = merged(cr1_);
        setCounter(cnt, now);
    } else if (reg == kCr2) {
        cr2_ = merged(cr2_);
    } else if (reg == kSmcr) {
        smcr_ = merged(smcr_);
    } else if (reg == kDier) {
        dier_ = merged(dier_);
        // Setting UIE while UIF is already set raises the interrupt at once.
        driveIrq();
    } else if (reg == kSr) {
        // Status flags clear where 0 is written; 1 leaves them.
        sr_ &= merged(0xFFFFu);
        // Clearing UIF lowers the interrupt input; if it were still high when the handler returns,
        // the interrupt would become pending again.
        driveIrq();
    } else if (reg == kEgr) {
        // UG: an update event now; with URS it does not set the flag.
        if ((merged(0) & kUg) != 0) updateEvent(now, (cr1_ & kUrs) == 0);
    } else if (reg == kCcmr1) {
        ccmr1_ = merged(ccmr1_);
    } else if (reg == kCcmr2) {
        ccmr2_ = merged(ccmr2_);
    } else if (reg == kCcer) {
        ccer_ = merged(ccer_);
    } else if (reg == kCnt) {
        // Merges with the live count, so a byte write keeps the other half as it is now.
        setCounter(merged(counterAt(now)), now);
    } else if (reg == kPsc) {
        psc_ = merged(psc_);  // takes effect at the next update event
    } else if (reg == kArr) {
        // Not buffered: nextEventNs() uses the new limit from here on.
        arr_ = merged(arr_);
    } else if (reg >= kCcr1 && reg <= kCcr4) {
        ccr_[(reg - kCcr1) / 4] = merged(ccr_[(reg - kCcr1) / 4]);
    } else {
        return false;
    }
    return true;
}

}  // namespace emu
