// USART1 on a serial line that runs at the module's 115200 baud.
//
// Reception: bytes that come in from the line each take one character time of the line, back to
// back while more wait; when a byte's stop bit ends it moves to the data register and sets RXNE,
// unless RXNE is still set from the byte before: then the new byte is lost and ORE is set, as on
// the chip. A device rate (PCLK2 / BRR) more than 3 % off the line's garbles every character both
// ways: it is received as 0x00 with the framing error flag (FE), and sent as 0x00.
//
// Transmission: a byte written to the data register goes to the shift register when that is free
// (TXE set again), leaves one character time of the device's rate later (onTransmit), and TC is
// set when the shift register runs empty. ORE, FE, NE and PE clear by a read of SR followed by a
// read of DR. The interrupt line: RXNEIE with RXNE or ORE, TXEIE with TXE, TCIE with TC, PEIE with PE.
#pragma once

#include <deque>
#include <functional>
#include <string_view>
#include <utility>

#include "nvic.h"

namespace emu {

class Usart : public Peripheral {
public:
    static constexpr std::uint32_t kLineBaud = 115200;
    static constexpr std::uint32_t kToleranceMilli = 30;  // rates further apart garble characters

    Usart(const ChipClock& clock, Nvic& nvic, int irq, std::function<std::uint32_t()> pclkHz)
        : clock_(clock), nvic_(nvic), irq_(irq), pclkHz_(std::move(pclkHz)) {}

    const char* name() const override { return "USART1"; }
    bool read(std::uint32_t offset, unsigned size, std::uint32_t& value) override;
    bool write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
    std::int64_t nextEventNs() const override;
    void advance(std::int64_t nowNs) override;
    void reset() override;

    // Bytes the module sent, starting on the line at nowNs (after those still on their way).
    void lineReceives(std::string_view bytes, std::int64_t nowNs);
    // A byte sent by the device has left the line (its stop bit ended).
    std::function<void(std::uint8_t)> onTransmit;
    // A byte was lost to an overrun.
    std::function<void()> onOverrun;

    // Bytes lost to overruns since power-on.
    std::uint64_t overruns() const { return overruns_; }
    // A read of DR took a byte (an access with an effect, for the idle detection).
    bool dataTaken() { return std::exchange(dataTaken_, false); }
    // One character at the line's rate.
    static constexpr std::int64_t lineCharNs() { return 10LL * 1000000000 / kLineBaud; }

private:
    struct Incoming {
        std::uint8_t byte;
        std::int64_t doneNs;
    };
    bool enabled() const;
    bool garbled() const;
    std::int64_t deviceCharNs() const;
    std::uint32_t sr() const;
    void startShift(std::uint8_t byte, std::int64_t atNs);
    void driveIrq();

    const ChipClock& clock_;
    Nvic& nvic_;
    int irq_;
    std::function<std::uint32_t()> pclkHz_;

    std::uint32_t brr_ = 0, cr1_ = 0, cr2_ = 0, cr3_ = 0, gtpr_ = 0;
    // Receiver.
    std::deque<Incoming> line_;
    std::int64_t lineFreeAt_ = 0;
    std::uint8_t rdr_ = 0;
    bool rxne_ = false;
    std::uint32_t errors_ = 0;      // ORE, FE, NE, PE as in SR
    std::uint32_t errorsSeen_ = 0;  // those an SR read has seen, cleared by the DR read after it
    // Transmitter.
    bool tdrFull_ = false;
    std::uint8_t tdr_ = 0, shifting_ = 0;
    std::int64_t shiftDoneAt_ = kNever;
    bool tc_ = true;

    std::uint64_t overruns_ = 0;
    bool dataTaken_ = false;
};

}  // namespace emu
