// Interrupt controller of the simulated device. Each device interrupt is a signal delivered to the
// CPU thread; a handler runs with the signals of the interrupts it must not be pre-empted by
// blocked, as the NVIC's pre-emption priorities decide. The NMI is a signal of its own that no
// handler blocks and whose handler blocks every device interrupt.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "sim.h"

namespace hostsim {
namespace {

struct Line {
    IRQn_Type irq;
    int signal;
    void (*handler)(void);
};

// The interrupts the firmware uses.
const Line lines[] = {
    {TIM2_IRQn, SIGUSR1, TIM2_IRQHandler},
    {USART1_IRQn, SIGUSR2, USART1_IRQHandler},
};
constexpr int kLines = sizeof lines / sizeof lines[0];

pthread_t cpuThread;
std::atomic<int> handlerDepth{0};  // interrupt handlers running on the CPU thread, nested
std::uint32_t priorityGroup = NVIC_PriorityGroup_0;
std::atomic<bool> enabled[kLines];
int preemption[kLines];  // pre-emption priority: lower numbers pre-empt higher ones

int indexOf(IRQn_Type irq) {
    for (int i = 0; i < kLines; i++) {
        if (lines[i].irq == irq) return i;
    }
    return -1;
}

void enterNmi(int) {
    int savedErrno = errno;
    handlerDepth++;
    rccServeNmi();
    handlerDepth--;
    errno = savedErrno;
}

void installNmi() {
    struct sigaction action {};
    action.sa_handler = enterNmi;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const Line& line : lines) sigaddset(&action.sa_mask, line.signal);
    sigaction(SIGRTMIN, &action, nullptr);
}

void enterHandler(int sig) {
    int savedErrno = errno;
    handlerDepth++;
    for (const Line& line : lines) {
        if (line.signal == sig) line.handler();
    }
    handlerDepth--;
    errno = savedErrno;
}

// (Re)installs the handlers of the enabled interrupts with their blocking sets.
void installHandlers() {
    for (int i = 0; i < kLines; i++) {
        if (!enabled[i]) continue;
        struct sigaction action {};
        action.sa_handler = enterHandler;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (int j = 0; j < kLines; j++) {
            // An interrupt of the same or a lower pre-emption priority waits for this handler.
            if (j != i && preemption[j] >= preemption[i]) sigaddset(&action.sa_mask, lines[j].signal);
        }
        sigaction(lines[i].signal, &action, nullptr);
    }
}

}  // namespace

void nvicReset(pthread_t cpu) {
    cpuThread = cpu;
    installNmi();
    priorityGroup = NVIC_PriorityGroup_0;
    for (int i = 0; i < kLines; i++) {
        enabled[i] = false;
        preemption[i] = 0;
    }
}

bool nvicInHandler() {
    return handlerDepth > 0;
}

void nvicKeepOffThisThread() {
    sigset_t set;
    sigemptyset(&set);
    for (const Line& line : lines) sigaddset(&set, line.signal);
    sigaddset(&set, SIGRTMIN);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool nvicEnabled(IRQn_Type irq) {
    int i = indexOf(irq);
    return i >= 0 && enabled[i];
}

void nvicRaise(IRQn_Type irq) {
    int i = indexOf(irq);
    if (i >= 0 && enabled[i]) pthread_kill(cpuThread, lines[i].signal);
}

void nvicRaiseNmi() {
    pthread_kill(cpuThread, SIGRTMIN);
}

}  // namespace hostsim

using namespace hostsim;

extern "C" {

void NVIC_SetVectorTable(uint32_t NVIC_VectTab, uint32_t Offset) {
    // The handlers are bound by name; only a table elsewhere than at the start of flash would matter.
    if (NVIC_VectTab != NVIC_VectTab_FLASH || Offset != 0) {
        std::fprintf(stderr, "hostfw-sim: vector table moved to 0x%08x, which the simulation cannot follow\n",
                     NVIC_VectTab + Offset);
        std::abort();
    }
}

void NVIC_PriorityGroupConfig(uint32_t NVIC_PriorityGroup) {
    priorityGroup = NVIC_PriorityGroup;
}

void NVIC_Init(NVIC_InitTypeDef* NVIC_InitStruct) {
    int i = indexOf(static_cast<IRQn_Type>(NVIC_InitStruct->NVIC_IRQChannel));
    if (i < 0) return;
    if (NVIC_InitStruct->NVIC_IRQChannelCmd == DISABLE) {
        enabled[i] = false;
        return;
    }
    // PRIGROUP (bits 10:8) 3..7 leaves 4..0 of the 4 priority bits for pre-emption; what does not
    // fit there is sub-priority, which orders pending interrupts but never pre-empts.
    std::uint32_t prigroup = (priorityGroup >> 8) & 7;
    std::uint32_t preemptBits = prigroup < 3 ? 4 : 7 - prigroup;
    preemption[i] = NVIC_InitStruct->NVIC_IRQChannelPreemptionPriority & ((1u << preemptBits) - 1);
    enabled[i] = true;
    installHandlers();
}

}  // extern "C"
