#pragma once
// Bytes a second over the last second, from counts added as they happen: counts fall into slots of
// a quarter second, and the rate is what the last four whole slots hold, so it moves steadily
// and is 0 once nothing came for a second. Times are milliseconds on one clock of the caller's.
#include <array>
#include <cstdint>
#include <string>

class RateMeter {
public:
    static constexpr std::int64_t kSlotMs = 250;
    static constexpr int kSlots = 4;  // one second

    void add(std::int64_t bytes, std::int64_t nowMs);
    double perSecond(std::int64_t nowMs) const;
    // Nothing was counted in the last second, nor in the slot filling now: the rate stays 0.
    bool quiet(std::int64_t nowMs) const;
    void clear() { slots_ = {}; }

private:
    struct Slot {
        std::int64_t index = -1;
        std::int64_t bytes = 0;
    };
    std::array<Slot, kSlots + 1> slots_{};  // the whole slots and the one filling now
};

// A rate as the status bar shows it: "850B/s", "11.3KB/s", "1.2MB/s" (1 KB = 1024 bytes); nothing
// for no flow.
std::string rateText(double bytesPerSecond);
