// Shared state of the simulated peripherals. Everything an interrupt handler can read is atomic:
// handlers run as signal handlers on the CPU thread, and the peripherals' threads write flags.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <limits>

#include "board.h"

extern "C" {
#include "platform.h"
}

namespace hostsim {

// A peripheral's thread waits here until the interrupt handler it raised has taken what it
// offered; posting is async-signal-safe, so the handler may post. The semaphore is never destroyed:
// a handler may still post while the program ends.
class HandlerSignal {
public:
    HandlerSignal() { sem_init(&sem_, 0, 0); }
    HandlerSignal(const HandlerSignal&) = delete;
    HandlerSignal& operator=(const HandlerSignal&) = delete;

    void post() { sem_post(&sem_); }
    // True when posted before the CLOCK_MONOTONIC deadline; else false, with errno telling why.
    bool waitUntil(const timespec& deadline) { return sem_clockwait(&sem_, CLOCK_MONOTONIC, &deadline) == 0; }
    // Forgets posts nobody waited for.
    void drain() {
        while (sem_trywait(&sem_) == 0) {
        }
    }

private:
    sem_t sem_;
};

std::int64_t nowNs();
void sleepUntilNs(std::int64_t deadline);
// Wake-ups of the calling thread's sleeps as close to their deadlines as the kernel can.
void preciseSleeps();
// CLOCK_MONOTONIC time the given span from now, for sem_clockwait.
timespec deadlineAfter(std::int64_t ns);
const BoardOptions& options();
// stderr line with -v, stamped with the time since power-on. Safe in an interrupt handler.
void logEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The firmware has reacted to an event of the given time: an interrupt served (the time it was
// due) or the transmitter found busy (the time it frees).
void noteFirmwareEvent(std::int64_t dueNs);
// The chip's time of the code the CPU runs now: that of the latest event the firmware reacted to
// (power-on before any), never later than chipNowNs(). Its code between two events takes no time on the
// chip's scale, while the host may run it late: what it writes to a pin or the transmitter counts
// from this time, so a late host shortens no pulse and no wait.
std::int64_t firmwareTimeNs();

// Order of the peripherals' events (sim_order.cpp).
enum class EventSource { Tick, Receiver };
inline constexpr std::int64_t kNothingDue = std::numeric_limits<std::int64_t>::max();
void publishNextDue(EventSource source, std::int64_t dueNs);
// The chip's time now: the host's, held back to the earliest event that is due but has not been
// raised yet (its thread runs late), for the chip cannot have passed it.
std::int64_t chipNowNs();
// Sleeps until the chip's time has reached atNs.
void waitForChipTime(std::int64_t atNs);
// Waits (bounded) until the other source has raised every event due before dueNs.
void waitForEarlierEvents(EventSource source, std::int64_t dueNs);

// Clock tree (sim_rcc.cpp).
bool apb1ClockOn(std::uint32_t mask);
bool apb2ClockOn(std::uint32_t mask);
void rccReset();
// Clock of the APB1 timers: PCLK1, doubled when the APB1 prescaler divides.
std::uint32_t timerClockHz();
// The crystal failure of BoardOptions::crystalStopsAfter: a thread that stops it on time.
void rccStartCrystal();
void rccStopCrystal();
// The NMI's entry on the CPU thread: the clock security system's switch to the internal clock
// when the crystal has stopped, then the firmware's NMI_Handler while the flag is set.
void rccServeNmi();

// Interrupt controller (sim_nvic.cpp).
void nvicReset(pthread_t cpu);
// Raises the interrupt if the NVIC has it enabled; from any thread.
void nvicRaise(IRQn_Type irq);
void nvicRaiseNmi();
// The CPU is serving an interrupt (thread-mode code is not running).
bool nvicInHandler();
bool nvicEnabled(IRQn_Type irq);
// For the peripherals' threads: interrupt handlers run on the CPU thread only, even when a signal
// of an interrupt is sent to the whole process from outside.
void nvicKeepOffThisThread();

// Peripherals: start and stop of their threads, reset state.
void timReset();
void timStop();
void usartReset();
void usartStop();
void gpioReset();
// The bus clocks changed at run time (the clock security system switched): periods follow.
void timClockChanged();
void usartClockChanged();

}  // namespace hostsim
