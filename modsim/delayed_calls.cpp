#include "delayed_calls.h"

namespace modsim {

void DelayedCalls::after(std::chrono::milliseconds delay, std::function<void()> call) {
    auto timer = waiting_.emplace(waiting_.end());
    *timer = loop_.createTimer([this, timer, call = std::move(call)] {
        // The loop runs a copy of this callback: the timer may go before the call is made.
        waiting_.erase(timer);
        call();
    });
    (*timer)->start(static_cast<int>(delay.count()));
}

}  // namespace modsim
