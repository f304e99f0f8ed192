// The emulated chip's peripherals at register level, without the core: what the firmware relies
// on from each (flags and their timing, interrupt lines, the clock tree's switches) and the faults
// for what is not modelled.
#include <gtest/gtest.h>

#include "chip.h"

namespace {

using emu::Chip;

constexpr std::uint32_t kRcc = 0x40021000, kFlash = 0x40022000, kUsart1 = 0x40013800, kTim2 = 0x40000000;
constexpr std::uint32_t kUsartSr = kUsart1, kUsartDr = kUsart1 + 4, kUsartBrr = kUsart1 + 8,
                        kUsartCr1 = kUsart1 + 12;
constexpr std::uint32_t kOre = 1u << 3, kRxne = 1u << 5, kTc = 1u << 6, kTxe = 1u << 7;

std::uint32_t readReg(Chip& chip, std::uint32_t address) {
    std::uint32_t value = 0;
    EXPECT_TRUE(chip.read(address, 4, value)) << chip.fault();
    return value;
}
void writeReg(Chip& chip, std::uint32_t address, std::uint32_t value) {
    EXPECT_TRUE(chip.write(address, 4, value)) << chip.fault();
}
// Runs the chip's clock on to atNs with its events, as the core does between instructions.
void runTo(Chip& chip, std::int64_t atNs) {
    while (chip.clock.nowNs() < atNs) {
        std::int64_t step = std::min(chip.nextEventNs(), atNs);
        chip.clock.addCycles(std::max<std::uint64_t>(chip.clock.cyclesUntil(step), 1));
        chip.advance();
    }
}
// USART1 at 115200 baud on the internal 8 MHz clock, receiver and transmitter on, RXNEIE.
Chip& withUsart(Chip& chip) {
    writeReg(chip, kRcc + 0x18, 1u << 14);
    writeReg(chip, kUsartBrr, 69);
    writeReg(chip, kUsartCr1, (1u << 13) | (1u << 5) | (1u << 3) | (1u << 2));
    writeReg(chip, 0xE000E104, 1u << (emu::kUsart1Irq - 32));  // enabled in the NVIC
    return chip;
}

TEST(EmuUsart, AByteBeforeThePreviousWasReadIsLostWithAnOverrunThatSrThenDrClears) {
    Chip chip({}, false);
    withUsart(chip);
    chip.usart1.lineReceives("ab", 0);
    runTo(chip, emu::Usart::lineCharNs());
    EXPECT_EQ(readReg(chip, kUsartSr) & (kRxne | kOre), kRxne);
    runTo(chip, 2 * emu::Usart::lineCharNs());
    EXPECT_EQ(readReg(chip, kUsartSr) & (kRxne | kOre), kRxne | kOre);
    EXPECT_EQ(chip.usart1.overruns(), 1u);
    EXPECT_EQ(readReg(chip, kUsartDr), std::uint32_t{'a'}) << "the byte in DR stays, the new one is lost";
    EXPECT_EQ(readReg(chip, kUsartSr) & (kRxne | kOre), 0u);

    // An overrun flag left with RXNE clear keeps the interrupt line high until SR and DR are read.
    chip.usart1.lineReceives("cd", chip.clock.nowNs());
    runTo(chip, chip.clock.nowNs() + 2 * emu::Usart::lineCharNs());
    writeReg(chip, kUsartSr, ~kRxne);  // RXNE cleared by writing 0, ORE stays
    chip.nvic.takeChanged();
    EXPECT_TRUE(chip.nvic.exceptionToTake(false).has_value()) << "RXNEIE with ORE";
    readReg(chip, kUsartSr);
    readReg(chip, kUsartDr);
    chip.nvic.enter(*chip.nvic.exceptionToTake(false));
    chip.nvic.leave();
    EXPECT_FALSE(chip.nvic.exceptionToTake(false).has_value());
}

TEST(EmuUsart, SendsAtTheDeviceRateAndGarblesWhenTheRateIsOff) {
    Chip chip({}, false);
    withUsart(chip);
    std::string sent;
    chip.usart1.onTransmit = [&](std::uint8_t b) { sent.push_back(static_cast<char>(b)); };
    writeReg(chip, kUsartDr, 'x');
    EXPECT_EQ(readReg(chip, kUsartSr) & (kTxe | kTc), kTxe) << "the shift register took it";
    writeReg(chip, kUsartDr, 'y');
    EXPECT_EQ(readReg(chip, kUsartSr) & kTxe, 0u);
    // 10 bits at 8 MHz / 69 = 115942 baud: 86.25 us a character.
    runTo(chip, 86000);
    EXPECT_EQ(sent, "");
    runTo(chip, 87000);
    EXPECT_EQ(sent, "x");
    runTo(chip, 2 * 87000);
    EXPECT_EQ(sent, "xy");
    EXPECT_EQ(readReg(chip, kUsartSr) & (kTxe | kTc), kTxe | kTc);

    // A divisor for 72 MHz on the 8 MHz clock: 12800 baud, nothing gets through.
    writeReg(chip, kUsartBrr, 625);
    writeReg(chip, kUsartDr, 'z');
    chip.usart1.lineReceives("q", chip.clock.nowNs());
    runTo(chip, chip.clock.nowNs() + 1000000);
    EXPECT_EQ(sent, std::string("xy") + '\0');
    EXPECT_EQ(readReg(chip, kUsartSr) & 2u, 2u) << "framing error";
    EXPECT_EQ(readReg(chip, kUsartDr), 0u);
}

// The firmware's clock set-up: crystal, PLL times 9, two wait states, APB1 halved.
void startPll(Chip& chip) {
    writeReg(chip, kRcc, readReg(chip, kRcc) | (1u << 16));  // HSEON
    writeReg(chip, kFlash, 0x12);
    writeReg(chip, kRcc + 4, (7u << 18) | (1u << 16) | (4u << 8));  // PLLMUL 9, HSE, PPRE1 /2
    writeReg(chip, kRcc, readReg(chip, kRcc) | (1u << 24));         // PLLON
}

TEST(EmuRcc, CrystalAndPllBecomeReadyInTimeAndTheSwitchSetsTheClock) {
    Chip chip({}, false);
    startPll(chip);
    EXPECT_EQ(readReg(chip, kRcc) & (1u << 17), 0u);
    runTo(chip, emu::Rcc::kHseStartupNs);
    EXPECT_NE(readReg(chip, kRcc) & (1u << 17), 0u) << "HSERDY";
    EXPECT_EQ(readReg(chip, kRcc) & (1u << 25), 0u);
    runTo(chip, emu::Rcc::kHseStartupNs + emu::Rcc::kPllLockNs);
    EXPECT_NE(readReg(chip, kRcc) & (1u << 25), 0u) << "PLLRDY";
    writeReg(chip, kRcc + 4, readReg(chip, kRcc + 4) | 2u);
    EXPECT_EQ(readReg(chip, kRcc + 4) & 0xCu, 0x8u) << "SWS: PLL";
    EXPECT_EQ(chip.clock.hz(), 72000000u);
    EXPECT_EQ(chip.rcc.apb1TimerHz(), 72000000u);
}

TEST(EmuRcc, ACrystalThatStopsHandsTheClockToHsiAndRaisesTheNmiUntilCssfIsCleared) {
    Chip chip({.neverStarts = false, .stopsAtNs = 10000000}, false);
    startPll(chip);
    runTo(chip, 3000000);
    writeReg(chip, kRcc + 4, readReg(chip, kRcc + 4) | 2u);
    writeReg(chip, kRcc, readReg(chip, kRcc) | (1u << 19));  // CSSON
    runTo(chip, 10000000);
    EXPECT_EQ(chip.clock.hz(), 8000000u);
    EXPECT_EQ(readReg(chip, kRcc + 8) & 0x80u, 0x80u) << "CSSF";
    EXPECT_EQ(chip.nvic.exceptionToTake(false), emu::kExcNmi);
    chip.nvic.enter(emu::kExcNmi);
    writeReg(chip, kRcc + 8, 1u << 23);  // CSSC
    chip.nvic.leave();
    EXPECT_FALSE(chip.nvic.exceptionToTake(false).has_value());
}

TEST(EmuRcc, FewerFlashWaitStatesThanTheClockNeedsAreAFault) {
    Chip chip({}, false);
    writeReg(chip, kRcc + 4, 7u << 18);  // HSI / 2 times 9: 36 MHz
    writeReg(chip, kRcc, readReg(chip, kRcc) | (1u << 24));
    runTo(chip, emu::Rcc::kPllLockNs);
    writeReg(chip, kRcc + 4, readReg(chip, kRcc + 4) | 2u);
    EXPECT_NE(chip.fault().find("36000000 Hz clock with 0 flash wait states"), std::string::npos)
        << chip.fault();
}

TEST(EmuTimer, UpdatesOncePerPeriodOfItsClockWithItsInterrupt) {
    Chip chip({}, false);
    writeReg(chip, kRcc + 0x1C, 1u);     // TIM2 clock
    writeReg(chip, kTim2 + 0x28, 7999);  // PSC: 1 kHz from 8 MHz
    writeReg(chip, kTim2 + 0x2C, 9);     // ARR: 10 ms
    writeReg(chip, kTim2 + 0x14, 1);     // UG loads the prescaler
    writeReg(chip, kTim2 + 0x10, 0);     // and its flag is cleared
    writeReg(chip, kTim2 + 0x0C, 1);     // UIE
    writeReg(chip, kTim2, 1);            // CEN
    writeReg(chip, 0xE000E100, 1u << emu::kTim2Irq);
    runTo(chip, 9990000);
    EXPECT_EQ(readReg(chip, kTim2 + 0x10) & 1u, 0u);
    EXPECT_EQ(readReg(chip, kTim2 + 0x24), 9u) << "CNT";
    runTo(chip, 10000000);
    EXPECT_EQ(readReg(chip, kTim2 + 0x10) & 1u, 1u);
    EXPECT_EQ(chip.nvic.exceptionToTake(false), emu::kFirstIrqException + emu::kTim2Irq);
}

TEST(EmuWatchdog, RunsOutAfterItsReloadValueOfPrescaledCountsUnlessReloaded) {
    Chip chip({}, false);
    constexpr std::uint32_t kIwdg = 0x40003000;
    writeReg(chip, kIwdg + 4, 4);  // without the access key: ignored
    EXPECT_EQ(readReg(chip, kIwdg + 4), 0u);
    writeReg(chip, kIwdg, 0x5555);
    writeReg(chip, kIwdg + 4, 4);    // 40 kHz / 64
    writeReg(chip, kIwdg + 8, 624);  // 625 counts: one second
    writeReg(chip, kIwdg, 0xCCCC);   // start
    runTo(chip, 900000000);
    writeReg(chip, kIwdg, 0xAAAA);  // reload at 0.9 s
    runTo(chip, 1899000000);
    EXPECT_FALSE(chip.iwdg.expired());
    runTo(chip, 1900000000);
    EXPECT_TRUE(chip.iwdg.expired());
    chip.reset(emu::ResetCause::Watchdog);
    EXPECT_FALSE(chip.iwdg.expired());
    // IWDGRSTF and PINRSTF join the flags of power-on, which stay until the firmware clears them.
    EXPECT_EQ(readReg(chip, kRcc + 0x24) & 0xFC000000u, (1u << 29) | (1u << 27) | (1u << 26));
}

TEST(EmuNvic, PreemptsByGroupPriorityOnlyAndRespectsPrimask) {
    emu::Nvic nvic;
    // PRIGROUP 6 (one bit of group priority); IRQ 28 group 0, IRQ 37 group 1, both enabled.
    EXPECT_TRUE(nvic.write(0xD0C, 4, 0x05FA0600));
    EXPECT_TRUE(nvic.write(0x400 + 28, 1, 0x00));
    EXPECT_TRUE(nvic.write(0x400 + 37, 1, 0x80));
    EXPECT_TRUE(nvic.write(0x100, 4, 1u << 28));
    EXPECT_TRUE(nvic.write(0x104, 4, 1u << 5));
    nvic.setLevel(37, true);
    EXPECT_FALSE(nvic.exceptionToTake(true).has_value()) << "PRIMASK";
    ASSERT_EQ(nvic.exceptionToTake(false), 16 + 37);
    nvic.enter(16 + 37);
    nvic.setLevel(28, true);
    ASSERT_EQ(nvic.exceptionToTake(false), 16 + 28) << "group 0 pre-empts group 1";
    nvic.enter(16 + 28);
    nvic.setLevel(28, false);
    EXPECT_EQ(nvic.leave(), 16 + 28);
    EXPECT_FALSE(nvic.exceptionToTake(false).has_value()) << "USART1 still active, its level high";
    EXPECT_EQ(nvic.leave(), 16 + 37);
    EXPECT_EQ(nvic.exceptionToTake(false), 16 + 37) << "its input is still high: pending again";
    std::uint32_t aircr = 0;
    EXPECT_TRUE(nvic.read(0xD0C, 4, aircr));
    EXPECT_EQ(aircr, 0xFA050600u);
}

TEST(EmuChip, AnAccessToAnythingNotModelledIsAFaultWithItsAddress) {
    struct Case {
        std::uint32_t address;
        const char* fault;
    };
    for (const Case& c :
         {Case{0x40005400, "a read of 0x40005400, where no peripheral is modelled"},
          Case{0x40011800, "a read of 0x40011800, where no peripheral is modelled"},
          Case{0x40010800, "a read of 0x40010800 of GPIOA while its clock is off"},
          Case{kRcc + 0x2C, "a read of 0x4002102C, a register of RCC that is not modelled"}}) {
        Chip chip({}, false);
        std::uint32_t value = 0;
        EXPECT_FALSE(chip.read(c.address, 4, value));
        EXPECT_EQ(chip.fault(), c.fault);
    }
}

}  // namespace
