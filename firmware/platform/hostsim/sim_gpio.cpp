// GPIO ports of the simulated device. The module's control lines PA7 (reset) and PA8
// (configuration) are reported as "RST 0|1" and "CFG 0|1" lines on the control socket at every
// write while the pin is an output, and when a pin becomes an output (it then drives its output
// register's level). Each line carries the chip's time at which the write happens (chipNowNs),
// " @" and microseconds of CLOCK_MONOTONIC, so that the module times pulses and waits as the
// firmware made them, whatever the socket adds.
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim.h"

namespace hostsim {
namespace {

struct Port {
    std::uint16_t odr = 0;      // output data register
    std::uint16_t outputs = 0;  // pins configured as outputs
};

Port portA;

struct ControlLine {
    std::uint16_t pin;
    const char* name;
};
const ControlLine controlLines[] = {{GPIO_Pin_7, "RST"}, {GPIO_Pin_8, "CFG"}};

void report(std::uint16_t pins) {
    for (const ControlLine& line : controlLines) {
        if ((pins & line.pin) == 0 || (portA.outputs & line.pin) == 0) continue;
        char text[48];
        int level = (portA.odr & line.pin) != 0 ? 1 : 0;
        int n = std::snprintf(text, sizeof text, "%s %d @%lld\n", line.name, level,
                              static_cast<long long>(chipNowNs() / 1000));
        logEvent("%s %d", line.name, level);
        int fd = options().controlFd;
        if (fd < 0) continue;
        for (int sent = 0; sent < n;) {
            ssize_t r = send(fd, text + sent, static_cast<std::size_t>(n - sent), MSG_NOSIGNAL);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                logEvent("control socket: %s", strerror(errno));
                break;
            }
            sent += static_cast<int>(r);
        }
    }
}

bool clocked(GPIO_TypeDef* port) {
    return port == GPIOA && apb2ClockOn(RCC_APB2Periph_GPIOA);
}

}  // namespace

void gpioReset() {
    portA = Port{};
}

}  // namespace hostsim

using namespace hostsim;

extern "C" {

void GPIO_Init(GPIO_TypeDef* GPIOx, GPIO_InitTypeDef* GPIO_InitStruct) {
    if (!clocked(GPIOx)) return;
    std::uint16_t pins = GPIO_InitStruct->GPIO_Pin;
    // Bit 4 of the mode marks the output modes.
    if ((GPIO_InitStruct->GPIO_Mode & 0x10) != 0) {
        std::uint16_t becoming = static_cast<std::uint16_t>(pins & ~portA.outputs);
        portA.outputs |= pins;
        report(becoming);
    } else {
        portA.outputs &= static_cast<std::uint16_t>(~pins);
    }
}

void GPIO_SetBits(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) {
    if (!clocked(GPIOx)) return;
    portA.odr |= GPIO_Pin;
    report(GPIO_Pin);
}

void GPIO_ResetBits(GPIO_TypeDef* GPIOx, uint16_t GPIO_Pin) {
    if (!clocked(GPIOx)) return;
    portA.odr &= static_cast<std::uint16_t>(~GPIO_Pin);
    report(GPIO_Pin);
}

}  // extern "C"
