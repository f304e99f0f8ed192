// TIM2 of the simulated device: a thread produces its update events at the period that the clock
// tree and the time base give, and raises the update interrupt for each, in order with the bytes
// the receiver presents (sim_order.cpp).
#include <semaphore.h>

#include <cerrno>
#include <thread>

#include "sim.h"

namespace hostsim {
namespace {

// A tick thread that has fallen behind (the host did not run it, or the CPU thread was slow to
// serve the updates) fires the missed updates one after the other, so the firmware's time keeps
// up with real time and with the peers it talks to. Only beyond this lag does it give them up.
constexpr std::int64_t kMaxLagNs = 500000000;
// How long a raised update may stay unserved before the tick thread looks at its stop flag again.
constexpr std::int64_t kServeWaitNs = 100000000;

struct TimeBase {
    std::uint32_t prescaler = 0;
    std::uint32_t autoReload = 0xFFFF;
};

TimeBase timeBase;
std::atomic<bool> counting{false};    // CEN
std::atomic<bool> updateIe{false};    // UIE
std::atomic<bool> updateFlag{false};  // UIF
std::atomic<std::int64_t> periodNs{0};
std::atomic<std::int64_t> updateDueNs{0};  // when the update being served was due
HandlerSignal served;                      // posted when a handler clears UIF
std::thread ticker;
std::atomic<bool> stopTicker{false};

bool clocked() {
    return apb1ClockOn(RCC_APB1Periph_TIM2);
}

// Waits until the handler has cleared UIF; false when the wait ran out.
bool waitServed(std::int64_t timeoutNs) {
    timespec deadline = deadlineAfter(timeoutNs);
    while (updateFlag) {
        if (!served.waitUntil(deadline) && errno == ETIMEDOUT) return false;
    }
    served.drain();
    return true;
}

// One update event due at dueNs: UIF, and the interrupt when enabled; returns whether a handler
// served it.
bool update(std::int64_t dueNs, std::int64_t timeoutNs) {
    updateDueNs = dueNs;
    updateFlag = true;
    if (!updateIe || !nvicEnabled(TIM2_IRQn)) return false;
    nvicRaise(TIM2_IRQn);
    return waitServed(timeoutNs);
}

void tickLoop() {
    nvicKeepOffThisThread();
    preciseSleeps();
    std::int64_t next = nowNs();
    while (!stopTicker) {
        next += periodNs;
        publishNextDue(EventSource::Tick, next);
        sleepUntilNs(next);
        if (stopTicker) break;
        waitForEarlierEvents(EventSource::Tick, next);
        update(next, kServeWaitNs);
        if (nowNs() - next > kMaxLagNs) next = nowNs();
    }
    publishNextDue(EventSource::Tick, kNothingDue);
}

// An update every (PSC + 1) * (ARR + 1) clocks of the timer.
std::int64_t updatePeriodNs() {
    std::int64_t counts = std::int64_t{timeBase.prescaler + 1} * (timeBase.autoReload + 1);
    return counts * 1000000000 / timerClockHz();
}

}  // namespace

void timReset() {
    timeBase = TimeBase{};
    counting = false;
    updateIe = false;
    updateFlag = false;
    periodNs = 0;
    served.drain();
}

void timStop() {
    stopTicker = true;
    if (ticker.joinable()) ticker.join();
    stopTicker = false;
    periodNs = 0;
}

void timClockChanged() {
    if (!counting) return;
    periodNs = updatePeriodNs();
    logEvent("TIM2 update every %lld us", static_cast<long long>(periodNs / 1000));
}

bool raiseTimerUpdate() {
    return counting && update(nowNs(), 1000000000);
}

std::int64_t timerPeriodNs() {
    return periodNs;
}

}  // namespace hostsim

using namespace hostsim;

extern "C" {

void TIM_TimeBaseInit(TIM_TypeDef* TIMx, TIM_TimeBaseInitTypeDef* TIM_TimeBaseInitStruct) {
    if (TIMx != TIM2 || !clocked()) return;
    timeBase.prescaler = TIM_TimeBaseInitStruct->TIM_Prescaler;
    timeBase.autoReload = TIM_TimeBaseInitStruct->TIM_Period;
}

void TIM_ITConfig(TIM_TypeDef* TIMx, uint16_t TIM_IT, FunctionalState NewState) {
    if (TIMx != TIM2 || !clocked() || (TIM_IT & TIM_IT_Update) == 0) return;
    updateIe = NewState != DISABLE;
    if (updateIe && updateFlag) nvicRaise(TIM2_IRQn);
}

void TIM_Cmd(TIM_TypeDef* TIMx, FunctionalState NewState) {
    if (TIMx != TIM2 || !clocked()) return;
    if (NewState == DISABLE) {
        timStop();
        counting = false;
        return;
    }
    if (counting) return;
    counting = true;
    periodNs = updatePeriodNs();
    logEvent("TIM2 update every %lld us", static_cast<long long>(periodNs / 1000));
    if (!options().manualTick) ticker = std::thread(tickLoop);
}

ITStatus TIM_GetITStatus(TIM_TypeDef* TIMx, uint16_t TIM_IT) {
    if (TIMx != TIM2 || (TIM_IT & TIM_IT_Update) == 0) return RESET;
    return updateFlag && updateIe ? SET : RESET;
}

void TIM_ClearITPendingBit(TIM_TypeDef* TIMx, uint16_t TIM_IT) {
    if (TIMx != TIM2 || (TIM_IT & TIM_IT_Update) == 0) return;
    updateFlag = false;
    noteFirmwareEvent(updateDueNs);
    served.post();  // async-signal-safe: this runs in the handler
}

}  // extern "C"
