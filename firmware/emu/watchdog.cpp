/*
 * Models the watchdog without counting: a start or reload works out the moment of expiry, and
 * advance() latches expired_ once that time is reached. Register writes only store settings or act
 * on a key, so new PR and RLR values shape the expiry time from the next reload on.
 */
#include "watchdog.h"

namespace emu {
namespace {
constexpr std::uint32_t kKr = 0x00, kPr = 0x04, kRlr = 0x08, kSr = 0x0C;
constexpr std::uint32_t kKeyAccess = 0x5555, kKeyReload = 0xAAAA, kKeyStart = 0xCCCC;
}  // namespace

void Watchdog::reset() {
    running_ = access_ = expired_ = reloaded_ = false;
    pr_ = 0;
    rlr_ = 0x0FFF;
    expiresAt_ = kNever;
}

void Watchdog::reload() {
    // A reload key before the start key has no effect.
    if (!running_) return;
    // RLR + 1 counts of the prescaled oscillator.
    std::int64_t divider = std::int64_t{4} << std::min<std::uint32_t>(pr_, 6);
    // With PR 0 and RLR 0x0FFF this is 4096 * 4 / 40000 s, or 409.6 ms. PR 7 divides by 256, like
    // 6.
    expiresAt_ = clock_.nowNs() + (std::int64_t{rlr_} + 1) * divider * 1000000000 / kLsiHz;
    reloaded_ = true;
}

bool Watchdog::read(std::uint32_t offset, unsigned size, std::uint32_t& value) {
    std::uint32_t full = 0;
    switch (offset & ~3u) {
        case kKr:
        case kSr:
            full = 0;  // KR is write-only; updates are done at once
            break;
        case kPr:
            full = pr_;
            break;
        case kRlr:
            full = rlr_;
            break;
        default:
            return false;
    }
    value = extractRead(full, offset, size);
    return true;
}

bool Watchdog::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
    std::uint32_t v = mergeWrite(0, offset, size, value);
    switch (offset & ~3u) {
        case kKr:
            // Any other key, reload and start included, locks PR and RLR again.
            access_ = (v & 0xFFFFu) == kKeyAccess;
            if ((v & 0xFFFFu) == kKeyStart) {
                running_ = true;
                reload();
            } else if ((v & 0xFFFFu) == kKeyReload) {
                reload();
            }
            break;
        case kPr:
            // A locked write is ignored but still returns true, since the register exists.
            if (access_) pr_ = v & 7u;
            break;
        case kRlr:
            if (access_) rlr_ = v & 0x0FFFu;
            break;
        case kSr:
            break;
        default:
            return false;
    }
    return true;
}

}  // namespace emu
