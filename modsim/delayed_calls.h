#pragma once
// Calls made once after a delay, on the loop's timers. Any number may wait at a time; they are
// cancelled together, and those still waiting are cancelled when this object goes.
#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>

#include "socket_notifier.h"

namespace modsim {

class DelayedCalls {
public:
    explicit DelayedCalls(kit::SocketNotifier& loop) : loop_(loop) {}
    DelayedCalls(const DelayedCalls&) = delete;
    DelayedCalls& operator=(const DelayedCalls&) = delete;

    void after(std::chrono::milliseconds delay, std::function<void()> call);
    void cancelAll() { waiting_.clear(); }
    std::size_t waiting() const { return waiting_.size(); }

private:
    kit::SocketNotifier& loop_;
    std::list<std::unique_ptr<kit::LoopTimer>> waiting_;
};

}  // namespace modsim
