#pragma once
// A non-blocking byte stream in the event loop (pty master, serial device, TCP connection,
// control connection): hands over what arrives, queues what cannot be written yet, and lets
// its user pause reading so that a slow side holds back a fast one instead of losing bytes.
// The owner may destroy the stream inside any of its handlers.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "socket_notifier.h"
#include "unique_fd.h"

namespace modsim {

class Stream {
public:
    struct Handlers {
        std::function<void(std::string_view)> bytes;
        std::function<void(const std::string& why)> closed;  // why is empty when the peer closed
        std::function<void()> drained;                       // queued output fell to the low mark
    };
    static constexpr std::size_t kHighMark = 256 * 1024;
    static constexpr std::size_t kLowMark = 64 * 1024;

    Stream(kit::SocketNotifier& loop, UniqueFd fd, Handlers handlers);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    void write(std::string_view bytes);
    void pauseReading(bool paused);
    // True when so much is queued that the side feeding this stream should wait.
    bool congested() const { return pending() >= kHighMark; }
    std::size_t pending() const { return out_.size() - sent_; }
    int fd() const { return fd_.get(); }

private:
    void onReady(unsigned ready);
    void fail(const std::string& why);  // stops watching and reports closed
    bool flush();                       // false when the stream failed and closed was reported
    void updateInterest();

    kit::SocketNotifier& loop_;
    UniqueFd fd_;
    bool socket_;  // sockets are written with MSG_NOSIGNAL: a closed peer must not kill modsim
    Handlers handlers_;
    std::string out_;
    std::size_t sent_ = 0;
    bool paused_ = false;
    bool failed_ = false;
    unsigned interest_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // handlers may destroy this object
};

}  // namespace modsim
