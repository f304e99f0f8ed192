#pragma once
// A small single-threaded loop on epoll: callbacks for ready descriptors and one-shot timers.
// Callbacks may add or remove watches and timers, including their own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "unique_fd.h"

namespace modsim {

class EventLoop {
public:
    using Clock = std::chrono::steady_clock;
    using FdCallback = std::function<void(std::uint32_t events)>;
    using TimerId = std::uint64_t;

    EventLoop();

    // Watches fd for the epoll events given (EPOLLIN, EPOLLOUT, ...). One watch per fd.
    void watch(int fd, std::uint32_t events, FdCallback callback);
    void modify(int fd, std::uint32_t events);
    void unwatch(int fd);

    // Runs callback once after delay; the id can cancel it before then.
    TimerId after(std::chrono::milliseconds delay, std::function<void()> callback);
    void cancel(TimerId id);

    // Runs until stop() is called from a callback.
    void run();
    void stop() { running_ = false; }

private:
    struct Watch {
        int fd;
        FdCallback callback;
    };
    void runDueTimers();
    int waitMilliseconds() const;

    UniqueFd epoll_;
    bool running_ = false;
    std::uint64_t nextKey_ = 1;
    std::map<int, std::uint64_t> keyOfFd_;
    std::map<std::uint64_t, std::shared_ptr<Watch>> watches_;
    std::multimap<Clock::time_point, std::pair<TimerId, std::function<void()>>> timers_;
    std::map<TimerId, decltype(timers_)::iterator> timerById_;
};

}  // namespace modsim
