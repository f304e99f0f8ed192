/*
 * Keeps the clock and reset registers of the chip and works out the bus rates from them. Nothing
 * ticks here: switching on the crystal or the PLL stores a time, and advance() later sets the
 * ready flag once enough time has passed. Both read() and write() call advance() first, so an
 * access sees the state of that moment, while nextEventNs() tells when advance() next has
 * something to do. Changes to the clock tree end in clocksMayHaveChanged(), which compares the
 * rates with the last reported ones and calls the callbacks only on a difference.
 */
#include "rcc.h"

#include <algorithm>

namespace emu {
namespace {

constexpr std::uint32_t kCr = 0x00, kCfgr = 0x04, kCir = 0x08, kApb2rstr = 0x0C, kApb1rstr = 0x10;
constexpr std::uint32_t kAhbenr = 0x14, kApb2enr = 0x18, kApb1enr = 0x1C, kBdcr = 0x20, kCsr = 0x24;

constexpr std::uint32_t kHsion = 1u << 0, kHsirdy = 1u << 1, kHseon = 1u << 16, kHserdy = 1u << 17;
constexpr std::uint32_t kHsebyp = 1u << 18, kCsson = 1u << 19, kPllon = 1u << 24, kPllrdy = 1u << 25;
constexpr std::uint32_t kCrReset = 0x00000083;  // HSI on and ready, HSITRIM 16
// The ready flags are left out, so a write to CR cannot set them.
constexpr std::uint32_t kCrWritable = kHsion | (0x1Fu << 3) | kHseon | kHsebyp | kCsson | kPllon;

constexpr std::uint32_t kSw = 3u << 0, kSws = 3u << 2, kHpre = 15u << 4, kPpre1 = 7u << 8, kPpre2 = 7u << 11;
constexpr std::uint32_t kPllsrc = 1u << 16, kPllxtpre = 1u << 17, kPllmul = 15u << 18;
constexpr std::uint32_t kSwHsi = 0, kSwHse = 1, kSwPll = 2;

constexpr std::uint32_t kCssf = 1u << 7, kCirEnables = 0x1Fu << 8, kCirClears = 0x1Fu << 16, kCssc = 1u << 23;

constexpr std::uint32_t kLsion = 1u << 0, kLsirdy = 1u << 1, kRmvf = 1u << 24;
constexpr std::uint32_t kPinrstf = 1u << 26, kPorrstf = 1u << 27, kSftrstf = 1u << 28, kIwdgrstf = 1u << 29;
constexpr std::uint32_t kResetFlags = 0xFCu << 24;

constexpr std::uint32_t kAhbenrReset = 0x14;  // SRAM and FLITF clocks on

// Shift of an HPRE code: 0xxx = 1, 1000..1011 = 2..16, 1100..1111 = 64..512.
std::uint32_t ahbShift(std::uint32_t code) {
    // There is no code for 32, hence the step from 4 (code 1011, 16) to 6 (code 1100, 64).
    static const std::uint8_t shifts[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
    return shifts[code & 15u];
}
// Shift of a PPRE code: 0xx = 1, 100..111 = 2..16.
std::uint32_t apbShift(std::uint32_t code) {
    static const std::uint8_t shifts[8] = {0, 0, 0, 0, 1, 2, 3, 4};
    return shifts[code & 7u];
}

}  // namespace

Rcc::Rcc(const ChipClock& clock, Nvic& nvic, const FlashInterface& flash, CrystalOptions crystal)
    : clock_(clock), nvic_(nvic), flash_(flash), crystal_(crystal) {
    // The callbacks are still empty at this point, so this first reset reports nothing through
    // them.
    resetTo(ResetCause::PowerOn);
}

// crystalStopped_ is left alone: a crystal that has stopped stays stopped through a reset.
void Rcc::resetTo(ResetCause cause) {
    cr_ = kCrReset;
    cfgr_ = cir_ = apb2enr_ = apb1enr_ = apb2rstr_ = apb1rstr_ = 0;
    ahbenr_ = kAhbenrReset;
    hseOnAt_ = pllOnAt_ = kNever;
    // The reset flags survive a system reset until the firmware clears them (RMVF); a reset by
    // the chip pulls its reset pin low too.
    switch (cause) {
        case ResetCause::PowerOn:
            // A power-on assigns CSR whole and so drops older flags; the other causes add theirs
            // to the flags already there. BDCR is cleared by a power-on alone.
            csr_ = kPorrstf | kPinrstf;
            bdcr_ = 0;
            break;
        case ResetCause::Software:
            csr_ = (csr_ & kResetFlags) | kSftrstf | kPinrstf;
            break;
        case ResetCause::Watchdog:
            csr_ = (csr_ & kResetFlags) | kIwdgrstf | kPinrstf;
            break;
    }
    nvic_.setNmiLevel(false);
    // With the remembered rates at 0, the comparison that follows always finds a change, so
    // listeners hear of the 8 MHz reset clock even if it was 8 MHz before.
    lastHclk_ = lastPclk1_ = lastPclk2_ = 0;
    clocksMayHaveChanged();
}

// Computed from the time HSEON was set, not from HSERDY, so nextEventNs() can also ask about a
// future time.
bool Rcc::hseReady(std::int64_t nowNs) const {
    return (cr_ & kHseon) != 0 && !crystal_.neverStarts && !crystalStopped_ &&
           nowNs >= hseOnAt_ + kHseStartupNs;
}

bool Rcc::pllInputReady(std::int64_t nowNs) const {
    return (cfgr_ & kPllsrc) == 0 || hseReady(nowNs);
}

// Code 7 with the undivided crystal gives 8 MHz * 9 = 72 MHz; code 15 would give 17 and is held at
// 16, which from HSI makes 4 MHz * 16 = 64 MHz.
std::uint32_t Rcc::pllHz() const {
    // PLLMUL code n multiplies by n + 2; 14 and 15 both by 16. HSI enters the PLL halved.
    std::uint32_t mul = std::min<std::uint32_t>(((cfgr_ & kPllmul) >> 18) + 2, 16);
    std::uint32_t input = (cfgr_ & kPllsrc) == 0     ? kHsiHz / 2
                          : (cfgr_ & kPllxtpre) != 0 ? kHseHz / 2
                                                     : kHseHz;
    return input * mul;
}

std::uint32_t Rcc::sysclkHz() const {
    // SWS is the source in use; SW is only the request and may still be waiting for its source.
    switch ((cfgr_ & kSws) >> 2) {
        case kSwHse:
            return kHseHz;
        case kSwPll:
            return pllHz();
        default:
            return kHsiHz;
    }
}

std::uint32_t Rcc::hclkHz() const {
    // At 72 MHz, HPRE code 1000 gives shift 1 and an HCLK of 36 MHz.
    return sysclkHz() >> ahbShift((cfgr_ & kHpre) >> 4);
}
std::uint32_t Rcc::pclk1Hz() const {
    return hclkHz() >> apbShift((cfgr_ & kPpre1) >> 8);
}
std::uint32_t Rcc::pclk2Hz() const {
    return hclkHz() >> apbShift((cfgr_ & kPpre2) >> 11);
}
std::uint32_t Rcc::apb1TimerHz() const {
    // With HCLK at 72 MHz and PPRE1 code 100, PCLK1 is 36 MHz and the timers get 72 MHz again.
    return apbShift((cfgr_ & kPpre1) >> 8) == 0 ? pclk1Hz() : pclk1Hz() * 2;
}

void Rcc::clocksMayHaveChanged() {
    // Lets callers call this after any write that might matter; listeners are not disturbed when
    // the rates stay the same.
    if (hclkHz() == lastHclk_ && pclk1Hz() == lastPclk1_ && pclk2Hz() == lastPclk2_) return;
    lastHclk_ = hclkHz();
    lastPclk1_ = pclk1Hz();
    lastPclk2_ = pclk2Hz();
    // Flash access takes a wait state per 24 MHz of HCLK; fewer make the device fail.
    std::uint32_t needed = lastHclk_ <= 24000000 ? 0 : lastHclk_ <= 48000000 ? 1 : 2;
    // The limits are inclusive: 48 MHz needs one wait state, 72 MHz needs two.
    if (flash_.waitStates() < needed && onFault)
        onFault("a " + std::to_string(lastHclk_) + " Hz clock with " + std::to_string(flash_.waitStates()) +
                " flash wait states: the device would fail");
    if (onEvent)
        onEvent("clocks: HCLK " + std::to_string(lastHclk_) + " Hz, PCLK1 " + std::to_string(lastPclk1_) +
                " Hz, PCLK2 " + std::to_string(lastPclk2_) + " Hz");
    if (onClocksChanged) onClocksChanged();
}

// A request for a source that is not ready stays in SW. Since advance() ends with this call, the
// switch happens as soon as the source's ready flag or start-up time allows it.
void Rcc::trySwitch(std::int64_t nowNs) {
    std::uint32_t wanted = cfgr_ & kSw;
    if (((cfgr_ & kSws) >> 2) == wanted) return;
    bool ready = wanted == kSwHsi   ? (cr_ & kHsion) != 0
                 : wanted == kSwHse ? hseReady(nowNs)
                                    : (cr_ & kPllrdy) != 0;
    if (!ready) return;
    cfgr_ = (cfgr_ & ~kSws) | (wanted << 2);
    clocksMayHaveChanged();
}

bool Rcc::read(std::uint32_t offset, unsigned size, std::uint32_t& value) {
    std::int64_t now = clock_.nowNs();
    advance(now);
    std::uint32_t full = 0;
    switch (offset & ~3u) {
        case kCr:
            full = cr_;
            break;
        case kCfgr:
            full = cfgr_;
            break;
        case kCir:
            full = cir_;
            break;
        case kApb2rstr:
            full = apb2rstr_;
            break;
        case kApb1rstr:
            full = apb1rstr_;
            break;
        case kAhbenr:
            full = ahbenr_;
            break;
        case kApb2enr:
            full = apb2enr_;
            break;
        case kApb1enr:
            full = apb1enr_;
            break;
        case kBdcr:
            full = bdcr_;
            break;
        case kCsr:
            full = csr_;
            break;
        default:
            return false;
    }
    value = extractRead(full, offset, size);
    return true;
}

bool Rcc::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    std::int64_t now = clock_.nowNs();
    advance(now);
    std::uint32_t reg = offset & ~3u;
    // A byte or halfword write keeps the register's other bytes.
    auto merged = [&](std::uint32_t old) { return mergeWrite(old, offset, size, value); };
    switch (reg) {
        case kCr: {
            std::uint32_t cr = (merged(cr_) & kCrWritable) | (cr_ & ~kCrWritable);
            // Only the change from 0 to 1 starts the start-up time; writing CR again with HSEON
            // already set must not restart it. PLLON below works the same way.
            if ((cr & kHseon) != 0 && (cr_ & kHseon) == 0) hseOnAt_ = now;
            if ((cr & kHseon) == 0) cr &= ~kHserdy;
            if ((cr & kPllon) != 0 && (cr_ & kPllon) == 0) pllOnAt_ = now;
            if ((cr & kPllon) == 0) cr &= ~kPllrdy;
            cr_ = cr;
            break;
        }
        case kCfgr:
            // SWS belongs to the hardware, so its old value is put back whatever is written.
            cfgr_ = (merged(cfgr_) & ~kSws) | (cfgr_ & kSws);
            trySwitch(now);
            // Covers new prescaler or PLL fields when no switch took place. If trySwitch() already
            // reported the rates, this call returns at once.
            clocksMayHaveChanged();
            break;
        case kCir: {
            std::uint32_t v = merged(cir_);
            // The clear bits act once and are not stored. Each sits 16 above its flag: bit 16
            // clears bit 0.
            cir_ = (cir_ & ~kCirEnables) | (v & kCirEnables);
            // Writing a clear bit clears its flag.
            cir_ &= ~((v & kCirClears) >> 16);
            if ((v & kCssc) != 0) {
                cir_ &= ~kCssf;
                nvic_.setNmiLevel(false);
            }
            break;
        }
        case kApb2rstr:
            // The peripheral reset bits are kept for reading back only; this class does nothing
            // with them.
            apb2rstr_ = merged(apb2rstr_);
            break;
        case kApb1rstr:
            apb1rstr_ = merged(apb1rstr_);
            break;
        case kAhbenr:
            ahbenr_ = merged(ahbenr_);
            break;
        case kApb2enr:
            apb2enr_ = merged(apb2enr_);
            break;
        case kApb1enr:
            apb1enr_ = merged(apb1enr_);
            break;
        case kBdcr:
            bdcr_ = merged(bdcr_);
            break;
        case kCsr: {
            std::uint32_t v = merged(csr_);
            // RMVF is never stored in csr_, so a narrow write to another byte cannot trigger it
            // through the merge.
            if ((v & kRmvf) != 0) csr_ &= ~kResetFlags;
            // The internal low-speed oscillator (for the watchdog) is ready at once.
            csr_ = (csr_ & ~(kLsion | kLsirdy)) | ((v & kLsion) != 0 ? kLsion | kLsirdy : 0u);
            break;
        }
        default:
            return false;
    }
    return true;
}

std::int64_t Rcc::nextEventNs() const {
    std::int64_t next = kNever;
    if (!crystalStopped_ && crystal_.stopsAtNs != kNever) next = crystal_.stopsAtNs;
    // The test of HSERDY keeps a start-up that is already done from being returned again as an
    // event in the past.
    if ((cr_ & kHseon) != 0 && (cr_ & kHserdy) == 0 && !crystal_.neverStarts && !crystalStopped_)
        next = std::min(next, hseOnAt_ + kHseStartupNs);
    // Passing kNever asks whether the PLL's input will ever run; without that there is no lock to
    // wait for.
    if ((cr_ & kPllon) != 0 && (cr_ & kPllrdy) == 0 && pllInputReady(kNever))
        next = std::min(
            next, std::max(pllOnAt_, (cfgr_ & kPllsrc) != 0 ? hseOnAt_ + kHseStartupNs : 0) + kPllLockNs);
    return next;
}

void Rcc::advance(std::int64_t nowNs) {
    // The order matters: a stopped crystal must not become ready, the PLL depends on the crystal,
    // and trySwitch() needs the flags set before it.
    if (!crystalStopped_ && nowNs >= crystal_.stopsAtNs) crystalStops();
    if (hseReady(nowNs)) cr_ |= kHserdy;
    if ((cr_ & kPllon) != 0 && (cr_ & kPllrdy) == 0 && pllInputReady(nowNs)) {
        // Must give the same time as nextEventNs(), otherwise an event would fall due without
        // setting PLLRDY and be returned again.
        std::int64_t inputSince = (cfgr_ & kPllsrc) != 0 ? hseOnAt_ + kHseStartupNs : 0;
        if (nowNs >= std::max(pllOnAt_, inputSince) + kPllLockNs) cr_ |= kPllrdy;
    }
    trySwitch(nowNs);
}

void Rcc::crystalStops() {
    crystalStopped_ = true;
    bool wasReady = (cr_ & kHserdy) != 0;
    cr_ &= ~kHserdy;
    if (onEvent) onEvent("the crystal stops");
    // A crystal that was not yet ready drove nothing, so neither the security system nor the fault
    // applies.
    if (!wasReady) return;
    std::uint32_t sws = (cfgr_ & kSws) >> 2;
    bool sysclkOnCrystal = sws == kSwHse || (sws == kSwPll && (cfgr_ & kPllsrc) != 0);
    if ((cr_ & kCsson) != 0) {
        // The clock security system takes the crystal (and a PLL it drives) away from the clock
        // tree and switches the system clock to HSI; CSSF drives the NMI.
        cr_ &= ~kHseon;
        if (sysclkOnCrystal) {
            cr_ &= ~(kPllon | kPllrdy);
            // Both fields become 0, the code for HSI, so trySwitch() finds request and status
            // equal afterwards.
            cfgr_ &= ~(kSw | kSws);
        }
        cir_ |= kCssf;
        // The level stays high until the firmware writes CSSC or a reset lowers it.
        nvic_.setNmiLevel(true);
        if (onEvent)
            onEvent("the clock security system switches the system clock to the internal 8 MHz oscillator");
        clocksMayHaveChanged();
    } else if (sysclkOnCrystal && onFault) {
        onFault("the crystal stopped with the clock security system off: the device has no clock");
    }
}

}  // namespace emu
