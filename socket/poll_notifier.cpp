#include "poll_notifier.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace kit {

using Clock = std::chrono::steady_clock;

class PollNotifier::Timer final : public LoopTimer {
public:
    Timer(PollNotifier& loop, std::function<void()> onTimeout)
        : loop_(loop), onTimeout_(std::move(onTimeout)) {}
    ~Timer() override { loop_.disarmTimer(this); }
    void start(int intervalMs) override { loop_.armTimer(this, intervalMs); }
    void stop() override { loop_.disarmTimer(this); }
    bool isActive() const override { return loop_.timerArmed(this); }
    // The callback may destroy this timer; nothing of it is touched afterwards.
    void fire() {
        auto callback = onTimeout_;
        callback();
    }

private:
    PollNotifier& loop_;
    std::function<void()> onTimeout_;
};

namespace {

std::uint64_t packKey(int fd, std::uint64_t id) {
    return (id << 32) | static_cast<std::uint32_t>(fd);
}

std::uint32_t epollEventsOf(unsigned interest) {
    std::uint32_t events = 0;
    if (interest & kReadable) events |= EPOLLIN | EPOLLRDHUP;
    if (interest & kWritable) events |= EPOLLOUT;
    if (interest & kPriority) events |= EPOLLPRI;
    return events;
}

unsigned readinessOf(std::uint32_t events, unsigned interest) {
    unsigned ready = 0;
    if (events & EPOLLIN) ready |= kReadable;
    if (events & EPOLLOUT) ready |= kWritable;
    if (events & EPOLLPRI) ready |= kPriority;
    if (events & (EPOLLERR | EPOLLHUP)) ready |= interest;
    ready &= interest;
    if ((ready & kReadable) && (events & (EPOLLRDHUP | EPOLLERR | EPOLLHUP))) ready |= kMaybeClosed;
    return ready;
}

}  // namespace

PollNotifier::PollNotifier() : epfd_(epoll_create1(EPOLL_CLOEXEC)) {
    if (epfd_ < 0) throw std::runtime_error("epoll_create1 failed");
}

PollNotifier::~PollNotifier() {
    close(epfd_);
}

void PollNotifier::watch(int fd, unsigned interest, ReadyHandler handler) {
    unwatch(fd);
    Watch& w = watches_[fd];
    w = Watch{nextId_++ & 0xFFFFFFFFu, 0, false, std::move(handler)};
    applyInterest(fd, w, interest);
}

void PollNotifier::setInterest(int fd, unsigned interest) {
    auto it = watches_.find(fd);
    if (it != watches_.end()) applyInterest(fd, it->second, interest);
}

// A descriptor with no interest leaves the epoll set: epoll reports errors and hang-ups
// whatever the mask says, which would otherwise spin on a dead socket.
void PollNotifier::applyInterest(int fd, Watch& w, unsigned interest) {
    if (interest == w.interest && w.inEpoll == (interest != 0)) return;
    w.interest = interest;
    if (interest == 0) {
        if (w.inEpoll) epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
        w.inEpoll = false;
        return;
    }
    epoll_event ev{};
    ev.events = epollEventsOf(interest);
    ev.data.u64 = packKey(fd, w.id);
    if (epoll_ctl(epfd_, w.inEpoll ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev) == 0) w.inEpoll = true;
}

void PollNotifier::unwatch(int fd) {
    auto it = watches_.find(fd);
    if (it == watches_.end()) return;
    if (it->second.inEpoll) epoll_ctl(epfd_, EPOLL_CTL_DEL, fd, nullptr);
    watches_.erase(it);
}

std::unique_ptr<LoopTimer> PollNotifier::createTimer(std::function<void()> onTimeout) {
    return std::make_unique<Timer>(*this, std::move(onTimeout));
}

void PollNotifier::armTimer(Timer* t, int intervalMs) {
    disarmTimer(t);
    const auto interval = std::chrono::milliseconds(std::max(intervalMs, 0));
    timers_.push_back({t, Clock::now() + interval, interval});
}

void PollNotifier::disarmTimer(Timer* t) {
    std::erase_if(timers_, [t](const TimerEntry& e) { return e.timer == t; });
}

bool PollNotifier::timerArmed(const Timer* t) const {
    return std::any_of(timers_.begin(), timers_.end(), [t](const TimerEntry& e) { return e.timer == t; });
}

int PollNotifier::msUntilNextTimer(std::chrono::milliseconds cap) const {
    auto wait = cap;
    const auto now = Clock::now();
    for (const auto& e : timers_) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(e.due - now);
        wait = std::min(wait, std::max(left, std::chrono::milliseconds(0)));
    }
    return static_cast<int>(wait.count());
}

void PollNotifier::fireDueTimers() {
    const auto now = Clock::now();
    std::vector<Timer*> due;
    for (const auto& e : timers_) {
        if (e.due <= now) due.push_back(e.timer);
    }
    for (Timer* t : due) {
        // An earlier callback may have stopped or restarted this timer.
        auto it =
            std::find_if(timers_.begin(), timers_.end(), [t](const TimerEntry& e) { return e.timer == t; });
        if (it == timers_.end() || it->due > now) continue;
        it->due = std::max(it->due + it->interval, now);
        t->fire();
    }
}

void PollNotifier::processEvents(std::chrono::milliseconds timeout) {
    epoll_event events[64];
    const int n = epoll_wait(epfd_, events, 64, msUntilNextTimer(timeout));
    for (int i = 0; i < n; ++i) {
        const int fd = static_cast<int>(events[i].data.u64 & 0xFFFFFFFFu);
        const std::uint64_t id = events[i].data.u64 >> 32;
        auto it = watches_.find(fd);
        // Skip events of a descriptor that an earlier handler of this round unwatched or replaced.
        if (it == watches_.end() || it->second.id != id) continue;
        const unsigned ready = readinessOf(events[i].events, it->second.interest);
        if (ready == 0) continue;
        auto handler = it->second.handler;
        handler(fd, ready);
    }
    fireDueTimers();
}

bool PollNotifier::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return done();
        // done() may hang on other threads or processes, which do not wake the loop: look again
        // at least every 10 ms.
        processEvents(std::min(left, std::chrono::milliseconds(10)));
    }
    return true;
}

void PollNotifier::run() {
    quit_ = false;
    while (!quit_) processEvents(std::chrono::milliseconds(1000));
}

}  // namespace kit
