#pragma once
// The last sends of a pane's send box, newest last, and a walk through them as Up and Down walk
// a shell's history: the first step back keeps what the box held (the draft), a step forward past
// the newest gives the draft back. A send equal to an earlier one moves that one to the end.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

class SendHistory {
public:
    static constexpr std::size_t kCapacity = 20;

    // A send; the oldest beyond the capacity is forgotten, and a walk ends.
    void add(std::string entry);
    const std::deque<std::string>& entries() const { return entries_; }

    // One step back from what the box shows (shown is kept as the draft on the first step), or
    // nothing when there is no older send.
    std::optional<std::string> older(const std::string& shown);
    // One step forward: a newer send, the draft after the newest, or nothing when not walking.
    std::optional<std::string> newer();
    // The box was edited: the next step back starts again from the newest.
    void endWalk() { at_.reset(); }

private:
    std::deque<std::string> entries_;
    std::optional<std::size_t> at_;  // the entry shown while walking
    std::string draft_;
};
