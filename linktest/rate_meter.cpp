#include "rate_meter.h"

#include <cstdio>

void RateMeter::add(std::int64_t bytes, std::int64_t nowMs) {
    const std::int64_t index = nowMs / kSlotMs;
    Slot& slot = slots_[static_cast<std::size_t>(index % (kSlots + 1))];
    if (slot.index != index) slot = {index, 0};
    slot.bytes += bytes;
}

double RateMeter::perSecond(std::int64_t nowMs) const {
    const std::int64_t current = nowMs / kSlotMs;
    std::int64_t bytes = 0;
    for (const Slot& slot : slots_) {
        if (slot.index >= current - kSlots && slot.index < current) bytes += slot.bytes;
    }
    return static_cast<double>(bytes) * 1000.0 / static_cast<double>(kSlots * kSlotMs);
}

bool RateMeter::quiet(std::int64_t nowMs) const {
    const std::int64_t current = nowMs / kSlotMs;
    for (const Slot& slot : slots_) {
        if (slot.index >= current - kSlots && slot.bytes > 0) return false;
    }
    return true;
}

std::string rateText(double bytesPerSecond) {
    if (bytesPerSecond <= 0) return {};
    char text[32];
    if (bytesPerSecond < 1024) {
        std::snprintf(text, sizeof text, "%.0fB/s", bytesPerSecond);
    } else if (bytesPerSecond < 1024 * 1024) {
        std::snprintf(text, sizeof text, "%.1fKB/s", bytesPerSecond / 1024);
    } else {
        std::snprintf(text, sizeof text, "%.1fMB/s", bytesPerSecond / (1024 * 1024));
    }
    return text;
}
