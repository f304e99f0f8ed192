/*
 * Simulates the serial port's registers as events in chip time, with no thread of its own.
 * Received bytes wait in a queue with the time each one completes, and a character being sent has
 * one end time; advance() plays out both up to a given moment and nextEventNs() tells when the
 * next falls due. Register reads and writes call advance() first, so the firmware sees flags that
 * are current for its access. Each change of a flag or enable bit must be followed by driveIrq(),
 * which recomputes the interrupt level from scratch.
 */
#include "usart.h"

#include <algorithm>

namespace emu {
namespace {

constexpr std::uint32_t kSr = 0x00, kDr = 0x04, kBrr = 0x08, kCr1 = 0x0C, kCr2 = 0x10, kCr3 = 0x14,
                        kGtpr = 0x18;
constexpr std::uint32_t kPe = 1u << 0, kFe = 1u << 1, kNe = 1u << 2, kOre = 1u << 3;
constexpr std::uint32_t kRxne = 1u << 5, kTc = 1u << 6, kTxe = 1u << 7;
constexpr std::uint32_t kRe = 1u << 2, kTe = 1u << 3, kRxneie = 1u << 5, kTcie = 1u << 6, kTxeie = 1u << 7;
constexpr std::uint32_t kPeie = 1u << 8, kM = 1u << 12, kUe = 1u << 13;
constexpr std::uint32_t kStop2 = 2u << 12;
constexpr std::uint8_t kGarbled = 0x00;

}  // namespace

// Bytes still queued and a character half sent are dropped without callbacks. overruns_ stays, as
// it counts since power-on.
void Usart::reset() {
    brr_ = cr1_ = cr2_ = cr3_ = gtpr_ = 0;
    line_.clear();
    lineFreeAt_ = 0;
    rdr_ = 0;
    rxne_ = false;
    errors_ = errorsSeen_ = 0;
    tdrFull_ = false;
    shiftDoneAt_ = kNever;
    tc_ = true;
    driveIrq();
}

bool Usart::enabled() const {
    return (cr1_ & kUe) != 0;
}

bool Usart::garbled() const {
    // Also keeps the division below from dividing by zero.
    if (brr_ == 0) return true;
    // BRR is USARTDIV in 12.4 fixed point: the rate is PCLK2 / BRR.
    std::int64_t deviceBaud = pclkHz_() / brr_;
    // Deviation in thousandths, truncated toward zero. At 72 MHz, BRR 625 gives 115200 baud and 0;
    // BRR 7500 gives 9600 baud and -916, which is garbled.
    std::int64_t offMilli = (deviceBaud - std::int64_t{kLineBaud}) * 1000 / kLineBaud;
    // The tolerance is unsigned, so it is widened before the minus sign; negated as it is, it
    // would wrap to a huge positive bound.
    return offMilli > kToleranceMilli || offMilli < -std::int64_t{kToleranceMilli};
}

std::int64_t Usart::deviceCharNs() const {
    // Start bit, 8 or 9 data bits, one stop bit (two with STOP = 10).
    std::int64_t bits = 1 + ((cr1_ & kM) != 0 ? 9 : 8) + ((cr2_ & (3u << 12)) == kStop2 ? 2 : 1);
    // The floor of 16 keeps a character's time above zero while BRR is unset. With BRR 625 at 72
    // MHz, 10 bits take 86805 ns.
    std::uint32_t brr = std::max<std::uint32_t>(brr_, 16);
    return bits * 1000000000 * brr / pclkHz_();
}

std::uint32_t Usart::sr() const {
    return errors_ | (rxne_ ? kRxne : 0u) | (tc_ ? kTc : 0u) | (tdrFull_ ? 0u : kTxe);
}

void Usart::driveIrq() {
    std::uint32_t status = sr();
    bool high = ((cr1_ & kRxneie) != 0 && (status & (kRxne | kOre)) != 0) ||
                ((cr1_ & kTxeie) != 0 && (status & kTxe) != 0) ||
                ((cr1_ & kTcie) != 0 && (status & kTc) != 0) || ((cr1_ & kPeie) != 0 && (status & kPe) != 0);
    nvic_.setLevel(irq_, high && enabled());
}

void Usart::lineReceives(std::string_view bytes, std::int64_t nowNs) {
    for (char c : bytes) {
        // A byte starts when the line is free, or now if it is idle: two bytes handed over at 0
        // complete at 86805 and 173610 ns.
        std::int64_t done = std::max(lineFreeAt_, nowNs) + lineCharNs();
        line_.push_back({static_cast<std::uint8_t>(c), done});
        lineFreeAt_ = done;
    }
}

void Usart::startShift(std::uint8_t byte, std::int64_t atNs) {
    shifting_ = byte;
    shiftDoneAt_ = atNs + deviceCharNs();
    tc_ = false;
}

std::int64_t Usart::nextEventNs() const {
    return std::min(line_.empty() ? kNever : line_.front().doneNs, shiftDoneAt_);
}

void Usart::advance(std::int64_t nowNs) {
    // One event per pass, the earlier first and reception first on a tie. The loop is needed
    // because a finished character can start another that is also due by nowNs.
    for (;;) {
        bool rx = !line_.empty() && line_.front().doneNs <= nowNs;
        bool tx = shiftDoneAt_ <= nowNs;
        if (!rx && !tx) break;
        if (rx && (!tx || line_.front().doneNs <= shiftDoneAt_)) {
            Incoming in = line_.front();
            line_.pop_front();
            // The byte has already left the queue, so with the receiver off it vanishes without
            // counting as an overrun.
            if (!enabled() || (cr1_ & kRe) == 0) continue;
            if (rxne_) {
                // The byte before has not been read: this one is lost.
                errors_ |= kOre;
                overruns_++;
                if (onOverrun) onOverrun();
            } else {
                bool bad = garbled();
                rdr_ = bad ? kGarbled : in.byte;
                if (bad) errors_ |= kFe;
                rxne_ = true;
            }
        } else {
            // The next character starts where this one ended, not at nowNs, so a late call leaves
            // no gap between them.
            std::int64_t at = shiftDoneAt_;
            shiftDoneAt_ = kNever;
            if (onTransmit) onTransmit(garbled() ? kGarbled : shifting_);
            if (tdrFull_) {
                tdrFull_ = false;
                startShift(tdr_, at);
            } else {
                tc_ = true;
            }
        }
    }
    driveIrq();
}

bool Usart::read(std::uint32_t offset, unsigned size, std::uint32_t& value) {
    advance(clock_.nowNs());
    std::uint32_t full = 0;
    switch (offset & ~3u) {
        case kSr:
            full = sr();
            // Only errors seen here are cleared by the next DR read: an ORE that arrives between
            // the two reads stays set.
            errorsSeen_ = errors_;
            break;
        case kDr:
            full = rdr_;
            rxne_ = false;
            errors_ &= ~errorsSeen_;
            errorsSeen_ = 0;
            dataTaken_ = true;
            driveIrq();
            break;
        case kBrr:
            full = brr_;
            break;
        case kCr1:
            full = cr1_;
            break;
        case kCr2:
            full = cr2_;
            break;
        case kCr3:
            full = cr3_;
            break;
        case kGtpr:
            full = gtpr_;
            break;
        default:
            return false;
    }
    value = extractRead(full, offset, size);
    return true;
}

bool Usart::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    std::int64_t now = clock_.nowNs();
    advance(now);
    std::uint32_t v = mergeWrite(0, offset, size, value) & 0xFFFFu;
    switch (offset & ~3u) {
        case kSr:
            // RXNE and TC clear where 0 is written; the other flags are read-only.
            if ((v & kRxne) == 0) rxne_ = false;
            if ((v & kTc) == 0) tc_ = false;
            break;
        case kDr:
            if (!enabled() || (cr1_ & kTe) == 0) break;
            if (shiftDoneAt_ == kNever) {
                startShift(static_cast<std::uint8_t>(v), now);
            } else {
                // A further write before the shift register frees replaces the waiting byte.
                tdr_ = static_cast<std::uint8_t>(v);
                tdrFull_ = true;
            }
            tc_ = false;
            break;
        case kBrr:
            // A character already on its way keeps its end time, but garbled() judges it by the
            // rate in force when it ends.
            brr_ = v;
            break;
        case kCr1:
            cr1_ = v;
            break;
        case kCr2:
            cr2_ = v;
            break;
        case kCr3:
            cr3_ = v;
            break;
        case kGtpr:
            gtpr_ = v;
            break;
        default:
            return false;
    }
    // Enabling TXEIE while TXE is already set raises the interrupt here, without waiting for
    // another event.
    driveIrq();
    return true;
}

}  // namespace emu
