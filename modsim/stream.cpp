#include "stream.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>

#include "inet.h"

namespace modsim {

namespace {

bool isSocket(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

Stream::Stream(kit::SocketNotifier& loop, UniqueFd fd, Handlers handlers)
    : loop_(loop), fd_(std::move(fd)), socket_(isSocket(fd_.get())), handlers_(std::move(handlers)) {
    interest_ = kit::kReadable;
    loop_.watch(fd_.get(), interest_, [this](int, unsigned ready) { onReady(ready); });
}

Stream::~Stream() {
    loop_.unwatch(fd_.get());
}

void Stream::updateInterest() {
    if (failed_) return;
    unsigned want =
        (paused_ ? 0u : unsigned{kit::kReadable}) | (pending() > 0 ? unsigned{kit::kWritable} : 0u);
    if (want != interest_) {
        interest_ = want;
        loop_.setInterest(fd_.get(), want);
    }
}

void Stream::pauseReading(bool paused) {
    paused_ = paused;
    updateInterest();
}

void Stream::write(std::string_view bytes) {
    if (failed_ || bytes.empty()) return;
    out_.append(bytes);
    if (pending() == bytes.size()) {
        // Nothing was queued before: try at once, which is the common case.
        std::weak_ptr<int> guard = alive_;
        if (!flush() || guard.expired()) return;
    }
    updateInterest();
}

bool Stream::flush() {
    while (pending() > 0) {
        ssize_t n = socket_ ? ::send(fd_.get(), out_.data() + sent_, pending(), MSG_NOSIGNAL)
                            : ::write(fd_.get(), out_.data() + sent_, pending());
        if (n > 0) {
            sent_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        fail(systemError("write"));
        return false;
    }
    if (sent_ == out_.size()) {
        out_.clear();
        sent_ = 0;
    } else if (sent_ > kHighMark) {
        out_.erase(0, sent_);
        sent_ = 0;
    }
    return true;
}

void Stream::fail(const std::string& why) {
    failed_ = true;
    loop_.unwatch(fd_.get());
    // A copy: the owner may destroy this stream inside the handler.
    auto closed = handlers_.closed;
    if (closed) closed(why);
}

// An error or hang-up comes as readiness for what is watched: the read or write that follows finds
// it out.
void Stream::onReady(unsigned ready) {
    std::weak_ptr<int> guard = alive_;
    if (ready & kit::kWritable) {
        std::size_t before = pending();
        if (!flush() || guard.expired()) return;
        if (before > kLowMark && pending() <= kLowMark && handlers_.drained) {
            auto drained = handlers_.drained;
            drained();
            if (guard.expired()) return;
        }
    }
    if (ready & kit::kReadable) {
        char buffer[16384];
        ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        if (n > 0) {
            auto bytes = handlers_.bytes;
            if (bytes) bytes(std::string_view(buffer, static_cast<std::size_t>(n)));
            if (guard.expired()) return;
        } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            fail(n == 0 ? std::string() : systemError("read"));
            return;
        }
    }
    updateInterest();
}

}  // namespace modsim
