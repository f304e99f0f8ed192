#include "event_loop.h"

#include <sys/epoll.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace modsim {

EventLoop::EventLoop() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    if (!epoll_.valid()) throw std::runtime_error(std::string("epoll_create1: ") + std::strerror(errno));
}

void EventLoop::watch(int fd, std::uint32_t events, FdCallback callback) {
    unwatch(fd);
    std::uint64_t key = nextKey_++;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = key;
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
        throw std::runtime_error(std::string("epoll_ctl add: ") + std::strerror(errno));
    }
    keyOfFd_[fd] = key;
    watches_[key] = std::make_shared<Watch>(Watch{fd, std::move(callback)});
}

void EventLoop::modify(int fd, std::uint32_t events) {
    auto it = keyOfFd_.find(fd);
    if (it == keyOfFd_.end()) return;
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = it->second;
    epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &ev);
}

void EventLoop::unwatch(int fd) {
    auto it = keyOfFd_.find(fd);
    if (it == keyOfFd_.end()) return;
    epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    watches_.erase(it->second);
    keyOfFd_.erase(it);
}

EventLoop::TimerId EventLoop::after(std::chrono::milliseconds delay, std::function<void()> callback) {
    TimerId id = nextKey_++;
    auto it = timers_.emplace(Clock::now() + delay, std::make_pair(id, std::move(callback)));
    timerById_[id] = it;
    return id;
}

void EventLoop::cancel(TimerId id) {
    auto it = timerById_.find(id);
    if (it == timerById_.end()) return;
    timers_.erase(it->second);
    timerById_.erase(it);
}

int EventLoop::waitMilliseconds() const {
    if (timers_.empty()) return -1;
    auto left = timers_.begin()->first - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Round up so that a timer is never woken for before it is due.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 60000 ? 60000 : static_cast<int>(ms);
}

void EventLoop::runDueTimers() {
    auto now = Clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
        auto node = timers_.extract(timers_.begin());
        timerById_.erase(node.mapped().first);
        node.mapped().second();
    }
}

void EventLoop::run() {
    running_ = true;
    epoll_event events[64];
    while (running_) {
        int n = epoll_wait(epoll_.get(), events, 64, waitMilliseconds());
        if (n < 0 && errno != EINTR)
            throw std::runtime_error(std::string("epoll_wait: ") + std::strerror(errno));
        for (int i = 0; i < n && running_; ++i) {
            // Looked up per event: an earlier callback of this round may have removed the watch.
            auto it = watches_.find(events[i].data.u64);
            if (it == watches_.end()) continue;
            std::shared_ptr<Watch> watch = it->second;
            watch->callback(events[i].events);
        }
        runDueTimers();
    }
}

}  // namespace modsim
