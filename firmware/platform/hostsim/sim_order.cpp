// Order of the peripherals' events. On the chip a tick and a received byte happen at their times,
// whatever else runs; in the simulation each comes from a thread of its own that the host may run
// late. Each source publishes when its next event is due and, before raising one, waits until the
// other has raised what falls due earlier, so the firmware sees them in the chip's order: a
// receiver that the host held up does not let the frame gap run out between two bytes that
// followed each other on the line.
#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "sim.h"

namespace hostsim {
namespace {

// How long a source waits for the other to make progress before it goes on out of order (the
// other has stopped for good: a receive interrupt masked for ever, say).
constexpr std::int64_t kMaxOrderWaitNs = 100000000;

std::mutex mutex;
std::condition_variable changed;
std::atomic<std::int64_t> nextDue[2] = {kNothingDue, kNothingDue};  // written under the mutex

int indexOf(EventSource source) {
    return source == EventSource::Tick ? 0 : 1;
}

}  // namespace

void publishNextDue(EventSource source, std::int64_t dueNs) {
    {
        std::lock_guard lock(mutex);
        nextDue[indexOf(source)] = dueNs;
    }
    changed.notify_all();
}

std::int64_t chipNowNs() {
    return std::min({nowNs(), nextDue[0].load(), nextDue[1].load()});
}

void waitForChipTime(std::int64_t atNs) {
    // In short sleeps, to follow closely a source that runs late and holds the chip's time back.
    // Interrupts are served during the sleeps.
    constexpr std::int64_t kSliceNs = 50000;
    for (std::int64_t now = nowNs(); chipNowNs() < atNs; now = nowNs()) {
        sleepUntilNs(std::max(now + 1000, std::min(atNs, now + kSliceNs)));
    }
}

void waitForEarlierEvents(EventSource source, std::int64_t dueNs) {
    const int other = 1 - indexOf(source);
    // A tick goes before a byte due at the same time.
    auto earlierPending = [&] {
        return source == EventSource::Tick ? nextDue[other] < dueNs : nextDue[other] <= dueNs;
    };
    std::unique_lock lock(mutex);
    // However late the other source runs, it is waited for as long as it moves on.
    for (std::int64_t seen = kNothingDue; earlierPending() && nextDue[other] != seen;) {
        seen = nextDue[other];
        auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::nanoseconds(kMaxOrderWaitNs);
        changed.wait_until(lock, giveUpAt, [&] { return !earlierPending() || nextDue[other] != seen; });
    }
    if (earlierPending()) {
        lock.unlock();
        logEvent("%s went ahead of a stalled %s", source == EventSource::Tick ? "tick" : "received byte",
                 source == EventSource::Tick ? "receiver" : "tick");
    }
}

}  // namespace hostsim
