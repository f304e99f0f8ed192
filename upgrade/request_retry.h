#pragma once
// Requests sent again when their reply does not come (modkeeper-cli's --retries; the window sends
// nothing twice). After a request leaves, a retry interval runs; when it passes while the engine
// still awaits the answer, the request leaves again with exactly the same bytes, up to the given
// number of times, well before the engine's own timeouts would end the exchange. A search is sent
// again that many times a short pause apart, whoever answers: the search's list merges the replies.
//
// The retry interval follows the module: four times the slowest of its last eight answers, timed
// from requests sent once (the answer to a resent request cannot tell which send it answers), at
// least kMinInterval and at most kMaxInterval; kFirstInterval until the module has answered.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "socket_notifier.h"

namespace upgrade {

class RequestRetry {
public:
    using Clock = std::chrono::steady_clock;
    // Above the reordering of a line and the scheduling delays of a loaded computer, so that an
    // answer on its way is not mistaken for a lost one.
    static constexpr std::chrono::milliseconds kMinInterval{50};
    static constexpr std::chrono::milliseconds kMaxInterval{1000};
    static constexpr std::chrono::milliseconds kFirstInterval{250};
    static constexpr int kAnswerTimeMultiple = 4;
    static constexpr std::chrono::milliseconds kSearchPause{250};

    // send puts bytes on the wire as the engine sends; awaiting tells the exchange state the engine
    // is in. retries 0: nothing is ever sent again.
    RequestRetry(kit::SocketNotifier& loop, int retries, std::function<void(std::string_view)> send,
                 std::function<std::uint8_t()> awaiting);

    // A request left; its answer is awaited while the engine stays in awaitedState.
    void sent(std::string_view bytes, std::uint8_t awaitedState);
    // A search request left.
    void searchSent(std::string_view bytes);
    // The module answered the request last sent: it is not sent again.
    void answered();
    // The answer last taken came after its request was sent again: the answer to the other send
    // may still be on its way, and must not be taken for the answer to the next request.
    bool answerMayRepeat() const { return lastAnswerAfterResend_; }
    // Calls next once such a repeated answer has had the time of a retry interval to come.
    void afterSettling(std::function<void()> next);

    std::chrono::milliseconds interval() const;

private:
    void onTimer();

    const int retries_;
    std::function<void(std::string_view)> send_;
    std::function<std::uint8_t()> awaiting_;
    std::unique_ptr<kit::LoopTimer> timer_;
    std::unique_ptr<kit::LoopTimer> settle_;
    std::function<void()> afterSettling_;
    bool lastAnswerAfterResend_ = false;
    std::string bytes_;
    std::uint8_t awaitedState_ = 0;
    int sendsLeft_ = 0;
    bool resent_ = false;
    bool search_ = false;
    bool awaited_ = false;  // the last request is not answered yet
    Clock::time_point sentAt_{};
    std::deque<Clock::duration> answerTimes_;
};

}  // namespace upgrade
