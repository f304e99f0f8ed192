/*
 * Repeats the last request from a timer while the engine's state shows that its answer is still
 * due. Both sent and searchSent arm the timer, onTimer resends and rearms it, and answered stops
 * it and feeds the answer times from which interval is computed.
 */
#include "request_retry.h"

#include <algorithm>
#include <utility>

#include "module_protocol.h"

namespace upgrade {

namespace {

constexpr std::size_t kAnswersKept = 8;

}  // namespace

RequestRetry::RequestRetry(kit::SocketNotifier& loop, int retries, std::function<void(std::string_view)> send,
                           std::function<std::uint8_t()> awaiting)
    : retries_(retries),
      send_(std::move(send)),
      awaiting_(std::move(awaiting)),
      timer_(loop.createTimer([this] { onTimer(); })),
      settle_(loop.createTimer([this] {
          settle_->stop();
          // The slot is emptied before the call, so the callback may itself call afterSettling
          // again.
          if (afterSettling_) std::exchange(afterSettling_, nullptr)();
      })) {}

void RequestRetry::sent(std::string_view bytes, std::uint8_t awaitedState) {
    if (retries_ == 0) return;
    bytes_.assign(bytes);
    awaitedState_ = awaitedState;
    sendsLeft_ = retries_;
    resent_ = false;
    search_ = false;
    awaited_ = true;
    sentAt_ = Clock::now();
    timer_->start(static_cast<int>(interval().count()));
}

void RequestRetry::searchSent(std::string_view bytes) {
    if (retries_ == 0) return;
    sent(bytes, esSearchCollect);
    // Set after sent, which clears it; the timer is then restarted with the fixed pause.
    search_ = true;
    timer_->start(static_cast<int>(kSearchPause.count()));
}

void RequestRetry::answered() {
    // Replies to a search do not stop its repeats.
    if (!awaited_ || search_) return;
    awaited_ = false;
    timer_->stop();
    lastAnswerAfterResend_ = resent_;
    if (resent_) return;
    answerTimes_.push_back(Clock::now() - sentAt_);
    if (answerTimes_.size() > kAnswersKept) answerTimes_.pop_front();
}

void RequestRetry::afterSettling(std::function<void()> next) {
    afterSettling_ = std::move(next);
    settle_->start(static_cast<int>(interval().count()));
}

std::chrono::milliseconds RequestRetry::interval() const {
    if (answerTimes_.empty()) return kFirstInterval;
    const Clock::duration slowest = *std::max_element(answerTimes_.begin(), answerTimes_.end());
    const auto multiple = std::chrono::ceil<std::chrono::milliseconds>(slowest * kAnswerTimeMultiple);
    // A slowest answer of 30 ms gives 120 ms; 10 ms gives 40, raised to 50.
    return std::clamp(multiple, kMinInterval, kMaxInterval);
}

void RequestRetry::onTimer() {
    timer_->stop();
    // A changed state means the exchange moved on, so the old bytes must not leave again.
    if (sendsLeft_ == 0 || awaiting_() != awaitedState_) return;
    --sendsLeft_;
    resent_ = true;
    send_(bytes_);
    if (sendsLeft_ > 0) timer_->start(static_cast<int>((search_ ? kSearchPause : interval()).count()));
}

}  // namespace upgrade
