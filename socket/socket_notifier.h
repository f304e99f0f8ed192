#pragma once
// The seam between the socket component and the event loop it lives in: readiness of file
// descriptors and one-shot or repeating timers. PollNotifier implements it on epoll for headless
// programs and tests; the desktop programs implement it on QSocketNotifier and QTimer.
#include <functional>
#include <memory>

namespace kit {

// Readiness bits, as interest and as what is ready. An error or hang-up on the descriptor is
// reported as ready for every interest it is watched for, so the owner finds out by reading,
// writing or asking SO_ERROR.
enum Readiness : unsigned {
    kReadable = 1,
    kWritable = 2,
    kPriority = 4,  // out-of-band data
    // Reported with kReadable when the peer may have closed or the socket has an error. A loop
    // that cannot tell always reports it; without it, readable means data is waiting.
    kMaybeClosed = 8,
};

class LoopTimer {
public:
    virtual ~LoopTimer() = default;
    // (Re)starts the timer; it fires every intervalMs until stopped.
    virtual void start(int intervalMs) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

class SocketNotifier {
public:
    using ReadyHandler = std::function<void(int fd, unsigned ready)>;

    virtual ~SocketNotifier() = default;
    // Starts watching fd with the given interest; the handler runs in the loop's thread.
    virtual void watch(int fd, unsigned interest, ReadyHandler handler) = 0;
    // Changes the interest of a watched fd; 0 silences it until the interest is set again.
    virtual void setInterest(int fd, unsigned interest) = 0;
    // Stops watching fd (call before closing it). Unknown descriptors are ignored.
    virtual void unwatch(int fd) = 0;
    virtual std::unique_ptr<LoopTimer> createTimer(std::function<void()> onTimeout) = 0;
};

}  // namespace kit
