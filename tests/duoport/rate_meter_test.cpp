// The rate beside a byte counter: steady under a steady flow, 0 a second after it stops, and
// written with a unit that fits the status bar.
#include "rate_meter.h"

#include <gtest/gtest.h>

TEST(RateMeter, BytesOfTheLastWholeSecond) {
    RateMeter m;
    EXPECT_EQ(m.perSecond(0), 0);
    EXPECT_TRUE(m.quiet(0));
    for (std::int64_t t = 0; t < 3000; t += 10) m.add(100, t);  // 10 000 B/s for 3 s
    EXPECT_EQ(m.perSecond(3000), 10000);
    EXPECT_EQ(m.perSecond(3249), 10000);  // the slot filling now is not counted yet
    EXPECT_EQ(m.perSecond(3500), 5000);   // half the last second was quiet
    EXPECT_FALSE(m.quiet(3999));
    EXPECT_EQ(m.perSecond(4000), 0);
    EXPECT_TRUE(m.quiet(4000));
    m.add(700, 10'000);  // after a long pause a slot of the same place in the ring starts again
    EXPECT_EQ(m.perSecond(10'000), 0);
    EXPECT_FALSE(m.quiet(10'000));  // counted, though not yet in the rate
    EXPECT_EQ(m.perSecond(10'250), 700);
    m.clear();
    EXPECT_EQ(m.perSecond(10'250), 0);
}

TEST(RateMeter, Text) {
    const std::pair<double, const char*> cases[] = {
        {0, ""}, {850, "850B/s"}, {11520, "11.2KB/s"}, {3 * 1024 * 1024 + 100, "3.0MB/s"}};
    for (const auto& [rate, text] : cases) EXPECT_EQ(rateText(rate), text) << rate;
}
