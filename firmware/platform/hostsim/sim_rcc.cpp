// Clock tree of the simulated device: the oscillators, the PLL, the bus prescalers, the flash wait
// states and the peripheral clock gates, set through the same calls as on the chip.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "sim.h"

namespace hostsim {
namespace {

constexpr std::uint32_t kHsiHz = 8000000;  // internal RC oscillator
constexpr std::uint32_t kHseHz = 8000000;  // the board's crystal

struct ClockTree {
    bool hseOn = false;
    bool pllOn = false;
    bool css = false;
    bool cssFlag = false;  // CSSF: the clock security system switched away from the crystal
    std::uint32_t pllSource = RCC_PLLSource_HSI_Div2;
    std::uint32_t pllMulCode = 0;  // PLLMUL field: multiplies by code + 2
    std::uint32_t sysclkSource = RCC_SYSCLKSource_HSI;
    std::uint32_t hpre = RCC_SYSCLK_Div1;
    std::uint32_t ppre1 = RCC_HCLK_Div1;
    std::uint32_t ppre2 = RCC_HCLK_Div1;  // in the PPRE1 codes that RCC_PCLK2Config takes
};

// The flash interface is not part of the clock tree: RCC_DeInit leaves it.
struct FlashInterface {
    std::uint32_t latency = FLASH_Latency_0;
    bool prefetch = true;  // on after reset
};

ClockTree clocks;
FlashInterface flash;
bool resetFlags = true;  // PORRSTF and PINRSTF until RCC_ClearFlag
// Read by peripheral calls, which may run in a handler.
std::atomic<std::uint32_t> apb1enr{0};
std::atomic<std::uint32_t> apb2enr{0};

// The crystal failure at run time: set by its thread, acted on in the NMI on the CPU thread.
std::atomic<bool> crystalStopped{false};
bool crystalFailureServed = false;
std::thread crystalThread;
std::mutex crystalMutex;
std::condition_variable crystalWake;
bool crystalThreadStops = false;

bool hseReady() {
    return clocks.hseOn && !options().hseFails && !crystalStopped;
}

bool pllFromCrystal() {
    return clocks.pllSource != RCC_PLLSource_HSI_Div2;
}

std::uint32_t pllInputHz() {
    if (clocks.pllSource == RCC_PLLSource_HSI_Div2) return kHsiHz / 2;
    if (clocks.pllSource == RCC_PLLSource_HSE_Div2) return kHseHz / 2;
    return kHseHz;
}

bool pllReady() {
    return clocks.pllOn && (clocks.pllSource == RCC_PLLSource_HSI_Div2 || hseReady());
}

std::uint32_t pllOutputHz() {
    // Codes 14 and 15 both multiply by 16.
    std::uint32_t mul = clocks.pllMulCode + 2 > 16 ? 16 : clocks.pllMulCode + 2;
    return pllInputHz() * mul;
}

std::uint32_t sysclkHz() {
    if (clocks.sysclkSource == RCC_SYSCLKSource_PLLCLK) return pllOutputHz();
    if (clocks.sysclkSource == RCC_SYSCLKSource_HSE) return kHseHz;
    return kHsiHz;
}

// Divider of an HPRE code (bits 7:4): 0xxx = 1, 1000..1011 = 2..16, 1100..1111 = 64..512.
std::uint32_t ahbShift(std::uint32_t hpre) {
    static const std::uint8_t shifts[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
    return shifts[(hpre >> 4) & 15];
}

// Divider of a PPRE1 code (bits 10:8): 0xx = 1, 100..111 = 2..16.
std::uint32_t apbShift(std::uint32_t ppre) {
    static const std::uint8_t shifts[8] = {0, 0, 0, 0, 1, 2, 3, 4};
    return shifts[(ppre >> 8) & 7];
}

// Flash access at more than 24 MHz per wait state fails on the chip; the simulation stops there.
void checkFlashLatency() {
    std::uint32_t hclk = sysclkHz() >> ahbShift(clocks.hpre);
    std::uint32_t needed = hclk <= 24000000 ? 0 : hclk <= 48000000 ? 1 : 2;
    if (flash.latency < needed) {
        std::fprintf(stderr,
                     "hostfw-sim: %u Hz system clock with %u flash wait states: the device would fail\n",
                     hclk, flash.latency);
        std::abort();
    }
}

}  // namespace

void rccReset() {
    resetFlags = true;
    clocks = ClockTree{};
    flash = FlashInterface{};
    apb1enr = 0;
    apb2enr = 0;
    crystalStopped = false;
    crystalFailureServed = false;
}

void rccStartCrystal() {
    if (!options().crystalStopsAfter) return;
    crystalThreadStops = false;
    crystalThread = std::thread([after = *options().crystalStopsAfter] {
        nvicKeepOffThisThread();
        std::unique_lock lock(crystalMutex);
        if (crystalWake.wait_for(lock, after, [] { return crystalThreadStops; })) return;
        crystalStopped = true;
        logEvent("the crystal stops");
        // The clock security system watches the crystal whenever it is on; its switch and the
        // NMI are acted on in the NMI's entry, on the CPU thread.
        nvicRaiseNmi();
    });
}

void rccStopCrystal() {
    {
        std::lock_guard lock(crystalMutex);
        crystalThreadStops = true;
    }
    crystalWake.notify_all();
    if (crystalThread.joinable()) crystalThread.join();
}

void rccServeNmi() {
    if (crystalStopped && !crystalFailureServed) {
        crystalFailureServed = true;
        if (!clocks.hseOn) {
            logEvent("the crystal is off: its failure changes nothing");
            return;
        }
        if (!clocks.css) {
            // Without the clock security system nothing takes over from the crystal.
            static const char message[] =
                "hostfw-sim: the crystal stopped without the clock security system: the device stops\n";
            ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
            (void)written;
            std::abort();
        }
        // The hardware switches the system clock to the internal oscillator and turns the crystal
        // and the PLL it feeds off; the prescalers stay.
        clocks.hseOn = false;
        if (pllFromCrystal()) clocks.pllOn = false;
        if (clocks.sysclkSource == RCC_SYSCLKSource_HSE ||
            (clocks.sysclkSource == RCC_SYSCLKSource_PLLCLK && pllFromCrystal())) {
            clocks.sysclkSource = RCC_SYSCLKSource_HSI;
        }
        clocks.cssFlag = true;
        logEvent("clock security system: the system clock is now %u Hz from the internal oscillator",
                 sysclkHz());
        timClockChanged();
        usartClockChanged();
    }
    if (!clocks.cssFlag) return;
    NMI_Handler();
    // The NMI repeats as long as its flag stays set.
    if (clocks.cssFlag) nvicRaiseNmi();
}

bool apb1ClockOn(std::uint32_t mask) {
    return (apb1enr.load() & mask) == mask;
}
bool apb2ClockOn(std::uint32_t mask) {
    return (apb2enr.load() & mask) == mask;
}

std::uint32_t timerClockHz() {
    std::uint32_t hclk = sysclkHz() >> ahbShift(clocks.hpre);
    std::uint32_t shift = apbShift(clocks.ppre1);
    // The APB1 timers run at twice PCLK1 whenever the APB1 prescaler divides.
    return shift == 0 ? hclk : (hclk >> shift) * 2;
}

}  // namespace hostsim

using namespace hostsim;

extern "C" {

void RCC_DeInit(void) {
    // Clock configuration and interrupt flags go back to their reset values.
    std::uint32_t apb1 = apb1enr, apb2 = apb2enr;
    clocks = ClockTree{};
    // The peripheral clock gates are not part of the clock configuration that this resets.
    apb1enr = apb1;
    apb2enr = apb2;
}

void RCC_HSEConfig(uint32_t RCC_HSE) {
    clocks.hseOn = RCC_HSE != RCC_HSE_OFF;
}

ErrorStatus RCC_WaitForHSEStartUp(void) {
    if (hseReady()) return SUCCESS;
    logEvent("the crystal does not start: the device runs on its internal 8 MHz oscillator");
    return ERROR;
}

void RCC_HCLKConfig(uint32_t RCC_SYSCLK) {
    clocks.hpre = RCC_SYSCLK;
}
void RCC_PCLK1Config(uint32_t RCC_HCLK) {
    clocks.ppre1 = RCC_HCLK;
}
void RCC_PCLK2Config(uint32_t RCC_HCLK) {
    clocks.ppre2 = RCC_HCLK;
}

void RCC_PLLConfig(uint32_t RCC_PLLSource, uint32_t RCC_PLLMul) {
    clocks.pllSource = RCC_PLLSource;
    clocks.pllMulCode = (RCC_PLLMul >> 18) & 15;  // PLLMUL[21:18]
}

void RCC_PLLCmd(FunctionalState NewState) {
    clocks.pllOn = NewState != DISABLE;
}

FlagStatus RCC_GetFlagStatus(uint8_t RCC_FLAG) {
    switch (RCC_FLAG) {
        case RCC_FLAG_HSIRDY:
            return SET;
        case RCC_FLAG_HSERDY:
            return hseReady() ? SET : RESET;
        case RCC_FLAG_PLLRDY:
            return pllReady() ? SET : RESET;
        case RCC_FLAG_PORRST:
        case RCC_FLAG_PINRST:
            return resetFlags ? SET : RESET;  // the simulated device only ever powers on
        default:
            return RESET;
    }
}

void RCC_ClearFlag(void) {
    resetFlags = false;
}

void RCC_SYSCLKConfig(uint32_t RCC_SYSCLKSource) {
    // The switch takes place only to a clock that runs.
    bool ready = RCC_SYSCLKSource == RCC_SYSCLKSource_HSI ||
                 (RCC_SYSCLKSource == RCC_SYSCLKSource_HSE && hseReady()) ||
                 (RCC_SYSCLKSource == RCC_SYSCLKSource_PLLCLK && pllReady());
    if (!ready) return;
    clocks.sysclkSource = RCC_SYSCLKSource;
    checkFlashLatency();
    logEvent("system clock %u Hz", sysclkHz());
}

uint8_t RCC_GetSYSCLKSource(void) {
    // SWS reports the switch two bits higher.
    return static_cast<uint8_t>(clocks.sysclkSource << 2);
}

void RCC_ClockSecuritySystemCmd(FunctionalState NewState) {
    clocks.css = NewState != DISABLE;
}

void RCC_APB1PeriphClockCmd(uint32_t RCC_APB1Periph, FunctionalState NewState) {
    if (NewState != DISABLE) {
        apb1enr |= RCC_APB1Periph;
    } else {
        apb1enr &= ~RCC_APB1Periph;
    }
}

void RCC_APB2PeriphClockCmd(uint32_t RCC_APB2Periph, FunctionalState NewState) {
    if (NewState != DISABLE) {
        apb2enr |= RCC_APB2Periph;
    } else {
        apb2enr &= ~RCC_APB2Periph;
    }
}

ITStatus RCC_GetITStatus(uint8_t RCC_IT) {
    return (RCC_IT & RCC_IT_CSS) != 0 && clocks.cssFlag ? SET : RESET;
}

void RCC_ClearITPendingBit(uint8_t RCC_IT) {
    if ((RCC_IT & RCC_IT_CSS) != 0) clocks.cssFlag = false;
}

void RCC_GetClocksFreq(RCC_ClocksTypeDef* RCC_Clocks) {
    RCC_Clocks->SYSCLK_Frequency = sysclkHz();
    RCC_Clocks->HCLK_Frequency = sysclkHz() >> ahbShift(clocks.hpre);
    RCC_Clocks->PCLK1_Frequency = RCC_Clocks->HCLK_Frequency >> apbShift(clocks.ppre1);
    // PPRE2 holds the PPRE1 codes.
    RCC_Clocks->PCLK2_Frequency = RCC_Clocks->HCLK_Frequency >> apbShift(clocks.ppre2);
}

void FLASH_PrefetchBufferCmd(uint32_t FLASH_PrefetchBuffer) {
    flash.prefetch = FLASH_PrefetchBuffer == FLASH_PrefetchBuffer_Enable;
}

void FLASH_SetLatency(uint32_t FLASH_Latency) {
    flash.latency = FLASH_Latency;
}

}  // extern "C"
