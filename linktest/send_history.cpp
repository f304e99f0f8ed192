#include "send_history.h"

#include <algorithm>

void SendHistory::add(std::string entry) {
    endWalk();
    if (entry.empty()) return;
    std::erase(entries_, entry);
    entries_.push_back(std::move(entry));
    if (entries_.size() > kCapacity) entries_.pop_front();
}

std::optional<std::string> SendHistory::older(const std::string& shown) {
    if (entries_.empty() || at_ == 0u) return std::nullopt;
    if (!at_) {
        draft_ = shown;
        at_ = entries_.size();
    }
    return entries_[--*at_];
}

std::optional<std::string> SendHistory::newer() {
    if (!at_) return std::nullopt;
    if (++*at_ < entries_.size()) return entries_[*at_];
    at_.reset();
    return draft_;
}
