#pragma once
// An epoll event loop implementing SocketNotifier, for programs without a GUI and for tests.
// Handlers may watch, unwatch, close descriptors and start or stop timers while they run.
#include <chrono>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "socket_notifier.h"

namespace kit {

class PollNotifier final : public SocketNotifier {
public:
    PollNotifier();
    ~PollNotifier() override;
    PollNotifier(const PollNotifier&) = delete;
    PollNotifier& operator=(const PollNotifier&) = delete;

    void watch(int fd, unsigned interest, ReadyHandler handler) override;
    void setInterest(int fd, unsigned interest) override;
    void unwatch(int fd) override;
    std::unique_ptr<LoopTimer> createTimer(std::function<void()> onTimeout) override;

    // Waits up to timeout for events and dispatches what is ready (timers included).
    void processEvents(std::chrono::milliseconds timeout);
    // Dispatches until done() holds (checked after every round, at least every 10 ms) or the timeout
    // passes; returns done().
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Dispatches until quit() is called.
    void run();
    void quit() { quit_ = true; }

private:
    class Timer;
    struct Watch {
        std::uint64_t id;
        unsigned interest;
        bool inEpoll;
        ReadyHandler handler;
    };
    struct TimerEntry {
        Timer* timer;
        std::chrono::steady_clock::time_point due;
        std::chrono::milliseconds interval;
    };

    void applyInterest(int fd, Watch& w, unsigned interest);
    int msUntilNextTimer(std::chrono::milliseconds cap) const;
    void fireDueTimers();
    void armTimer(Timer* t, int intervalMs);
    void disarmTimer(Timer* t);
    bool timerArmed(const Timer* t) const;

    int epfd_;
    std::uint64_t nextId_ = 1;
    std::unordered_map<int, Watch> watches_;
    std::vector<TimerEntry> timers_;
    bool quit_ = false;
};

}  // namespace kit
