// Shared state of the simulated peripherals. Everything an interrupt handler can read is atomic:
// handlers run as signal handlers on the CPU thread, and the peripherals' threads write flags.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "board.h"

extern "C" {
#include "platform.h"
}

namespace hostsim {

std::int64_t nowNs();
void sleepUntilNs(std::int64_t deadline);
// Wake-ups of the calling thread's sleeps as close to their deadlines as the kernel can.
void preciseSleeps();
// CLOCK_MONOTONIC time the given span from now, for sem_clockwait.
timespec deadlineAfter(std::int64_t ns);
const BoardOptions& options();
// stderr line with -v.
void logEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Clock tree (sim_rcc.cpp).
bool apb1ClockOn(std::uint32_t mask);
bool apb2ClockOn(std::uint32_t mask);
void rccReset();
// Clock of the APB1 timers: PCLK1, doubled when the APB1 prescaler divides.
std::uint32_t timerClockHz();

// Interrupt controller (sim_nvic.cpp).
void nvicReset(pthread_t cpu);
// Raises the interrupt if the NVIC has it enabled; from any thread.
void nvicRaise(IRQn_Type irq);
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

}  // namespace hostsim
