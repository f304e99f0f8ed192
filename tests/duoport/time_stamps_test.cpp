// Where time stamps go: each arrival, each line (when its first byte arrives), or each frame after
// an idle gap; "|" marks a stamp, "^|" one that needs a line break before it.
#include "time_stamps.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

std::string stamped(StampMode mode, int gapMs,
                    const std::vector<std::pair<std::int64_t, std::string>>& arrivals) {
    TimeStamper stamper;
    stamper.setMode(mode, gapMs);
    std::string out;
    for (const auto& [at, bytes] : arrivals) {
        stamper.split(
            bytes, at, [&](std::string_view run) { out += run; },
            [&](bool lineBreakFirst) { out += lineBreakFirst ? "^|" : "|"; });
    }
    return out;
}

}  // namespace

TEST(TimeStamps, WhereEachModePutsThem) {
    const std::vector<std::pair<std::int64_t, std::string>> arrivals = {
        {0, "ab\nc"}, {10, "d\n"}, {20, "e"}, {300, "\nf"}, {310, "g\n\nh"}};
    struct Case {
        StampMode mode;
        int gapMs;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {StampMode::Off, 0, "ab\ncd\ne\nfg\n\nh"},
        {StampMode::Arrival, 0, "|ab\nc^|d\n|e^|\nf^|g\n\nh"},
        {StampMode::Line, 0, "|ab\n|cd\n|e\n|fg\n|\n|h"},
        {StampMode::IdleGap, 50, "|ab\ncd\ne^|\nfg\n\nh"},
        {StampMode::IdleGap, 5, "|ab\nc^|d\n|e^|\nf^|g\n\nh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        EXPECT_EQ(stamped(c.mode, c.gapMs, arrivals), c.expected);
    }
}
