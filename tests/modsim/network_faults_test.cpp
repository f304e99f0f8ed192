// The faulty line of modsim's network side: what each fault does to a stream of datagrams, and
// that a seed repeats the same faults.
#include "network_faults.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "poll_notifier.h"

using namespace modsim;
using namespace std::chrono_literals;

namespace {

// Passes the datagrams "0", "1", ... through a line and records what comes out.
struct LineBench {
    LineBench(NetworkFaultRates rates, std::uint32_t seed)
        : dice(seed), line(loop, log, "request from", rates, dice, [this](const Datagram& d) {
              out.push_back(std::stoi(d.bytes));
          }) {}
    void pass(int count) {
        for (int i = 0; i < count; ++i) line.pass({std::to_string(i), {}, 0});
    }
    // Runs the loop until every held datagram has been let go.
    void drain() {
        ASSERT_TRUE(loop.runUntil([&] { return line.heldBack() == 0; }, 5s));
    }

    kit::PollNotifier loop;
    Log log;
    FaultDice dice;
    FaultyLine line;
    std::vector<int> out;
};

double share(std::size_t part, int whole) {
    return static_cast<double>(part) / whole;
}

}  // namespace

TEST(FaultyLine, WithoutFaultsEveryDatagramPassesAtOnceInOrder) {
    LineBench b({}, 1);
    b.pass(100);
    std::vector<int> expected(100);
    for (int i = 0; i < 100; ++i) expected[i] = i;
    EXPECT_EQ(b.out, expected);
}

TEST(FaultyLine, EachFaultStrikesAboutAsOftenAsTold) {
    constexpr int kCount = 20000;
    struct Case {
        const char* what;
        NetworkFaultRates rates;
        double delivered;  // share of the datagrams passed in that come out
    };
    for (const Case& c : std::vector<Case>{
             {"loss 5%", {0.05, 0, 0}, 0.95},
             {"duplicate 10%", {0, 0.10, 0}, 1.10},
             {"loss 100%", {1, 0, 0}, 0},
             {"duplicate 100%", {0, 1, 0}, 2},
             {"reorder 10%", {0, 0, 0.10}, 1},
         }) {
        SCOPED_TRACE(c.what);
        LineBench b(c.rates, 7);
        b.pass(kCount);
        b.drain();
        EXPECT_NEAR(share(b.out.size(), kCount), c.delivered, 0.01);
    }
}

TEST(FaultyLine, ADuplicateFollowsItsOriginalAtOnce) {
    LineBench b({0, 0.3, 0}, 3);
    b.pass(1000);
    std::size_t twice = 0;
    for (std::size_t i = 0; i + 1 < b.out.size(); ++i) {
        if (b.out[i] != b.out[i + 1]) continue;
        ++twice;
        ++i;
    }
    EXPECT_EQ(twice, b.out.size() - 1000);
    EXPECT_TRUE(std::is_sorted(b.out.begin(), b.out.end()));
}

TEST(FaultyLine, AHeldDatagramComesRightAfterTheOneThatOvertookIt) {
    LineBench b({0, 0, 0.3}, 5);
    b.pass(1000);
    b.drain();
    std::vector<int> sorted = b.out;
    std::sort(sorted.begin(), sorted.end());
    ASSERT_EQ(sorted.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(sorted[i], i) << "every datagram comes out exactly once";
    // Held datagrams come out, in their own order, right after the next one that was not held.
    std::size_t overtaken = 0;
    for (std::size_t i = 0; i < b.out.size(); ++i) {
        if (i + 1 < b.out.size() && b.out[i] > b.out[i + 1]) {
            ++overtaken;
            std::size_t j = i + 1;
            while (j + 1 < b.out.size() && b.out[j + 1] == b.out[j] + 1 && b.out[j + 1] < b.out[i]) ++j;
            EXPECT_EQ(b.out[j], b.out[i] - 1) << "held run ends just before the datagram that overtook it";
        }
    }
    EXPECT_NEAR(share(overtaken, 1000), 0.3 * 0.7, 0.05);
}

TEST(FaultyLine, AHeldDatagramThatNothingOvertakesGoesAfterTheHoldLimit) {
    LineBench b({0, 0, 1}, 9);
    auto start = std::chrono::steady_clock::now();
    b.pass(3);
    EXPECT_TRUE(b.out.empty());
    b.drain();
    EXPECT_GE(std::chrono::steady_clock::now() - start, kReorderHold);
    EXPECT_EQ(b.out, (std::vector<int>{0, 1, 2}));
}

TEST(FaultyLine, TheSameSeedGivesTheSameFaults) {
    NetworkFaultRates rates{0.2, 0.2, 0.2};
    auto run = [&](std::uint32_t seed) {
        LineBench b(rates, seed);
        b.pass(500);
        b.drain();
        return b.out;
    };
    EXPECT_EQ(run(42), run(42));
    EXPECT_NE(run(42), run(43));
}
