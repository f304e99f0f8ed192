// The simulated MCU on which the firmware's units run on a host.
//
// The thread that calls powerOn() becomes the CPU: the units' code runs on it, and the interrupt
// handlers run on it too, as POSIX signal handlers that pre-empt whatever it is doing, exactly as
// an interrupt pre-empts thread-mode code on the chip. The peripherals' own activity runs on other
// threads: a tick thread for TIM2 (updates at the period that the clock tree and the time base
// give) and a receive thread for USART1 (bytes from the serial line at the line rate). They raise
// an interrupt by sending its signal to the CPU thread.
//
// Pre-emption priorities are those given to NVIC_Init: each handler runs with the signals of every
// interrupt of the same or lower pre-emption priority blocked, so a higher one may interrupt it
// and a lower one waits until it returns, as the NVIC does. With the firmware's setting the TIM2
// handler may pre-empt the USART1 receive handler, never the reverse. Masking an interrupt at its
// source (USART_ITConfig, TIM_ITConfig) works as on the chip: the flag stays pending and raises the
// interrupt when it is enabled again.
//
// The simulation does not lose received bytes: the receive thread hands over the next byte only
// after the handler has read the previous one from the data register. On the chip at 72 MHz the
// handler takes a byte long before the next one completes, so this matches a working device.
//
// Timing of the serial line: a received byte is presented one character time after its start at
// the earliest, and no sooner than the one before it left the line; a sent byte reaches the line's
// file descriptor when its stop bit ends, never sooner. Host threads wake late: bytes whose time
// has passed are handed over at once, so a loaded host delays the line but does not slow it down,
// and the line never runs ahead of its rate. Ticks and received bytes reach the firmware in the
// order of their times, however late the host runs their threads (sim_order.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace hostsim {

struct BoardOptions {
    int serialFd = -1;      // USART1's line (pty, serial device or socket); the board does not own it
    int controlFd = -1;     // receives "RST 0|1" / "CFG 0|1" lines for PA7 / PA8; -1: none
    bool hseFails = false;  // the 8 MHz crystal never starts: the device stays on its internal clock
    // The crystal stops this long after power-on: with the clock security system on, the device
    // switches to its internal clock and raises the NMI; without it, the device stops.
    std::optional<std::chrono::milliseconds> crystalStopsAfter;
    bool manualTick = false;               // TIM2 updates come only from raiseTimerUpdate() (tests)
    bool verbose = false;                  // one line per clock, line level or timing event on stderr
    std::function<void()> onSerialClosed;  // the serial line went away (called on the receive thread)
};

// Makes the calling thread the CPU and brings every peripheral to its reset state.
void powerOn(const BoardOptions& options);
// Stops the peripherals' threads; the board can be powered on again.
void powerOff();

// With manualTick: one TIM2 update event; returns once its interrupt has been served (false when
// the update interrupt is not enabled or not served within a second).
bool raiseTimerUpdate();
// Bytes that have arrived in USART1's data register since power-on.
std::uint64_t bytesReceived();
// Tick period of TIM2 in nanoseconds, 0 while it does not run.
std::int64_t timerPeriodNs();

}  // namespace hostsim
