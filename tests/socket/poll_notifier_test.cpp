// The epoll loop on its own: timers, and handlers that unwatch, close or destroy what the loop
// is about to dispatch.
#include "poll_notifier.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A connected pair of datagram sockets: writing to one end makes the other readable.
struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd), 0); }
    ~SocketPair() {
        for (int f : fd) {
            if (f >= 0) close(f);
        }
    }
    void makeReadable() const { EXPECT_EQ(write(fd[1], "x", 1), 1); }
    int readable() const { return fd[0]; }
};

class PollNotifierTest : public ::testing::Test {
protected:
    kit::PollNotifier loop;
    std::vector<std::string> calls;
};

TEST_F(PollNotifierTest, RepeatingTimerFiresUntilStoppedAndCanBeRestarted) {
    int ticks = 0;
    auto timer = loop.createTimer([&] { ++ticks; });
    EXPECT_FALSE(timer->isActive());
    timer->start(5);
    EXPECT_TRUE(timer->isActive());
    ASSERT_TRUE(loop.runUntil([&] { return ticks >= 3; }, 5s));
    timer->stop();
    EXPECT_FALSE(timer->isActive());
    const int stoppedAt = ticks;
    loop.runUntil([] { return false; }, 30ms);
    EXPECT_EQ(ticks, stoppedAt);

    timer->start(5);
    ASSERT_TRUE(loop.runUntil([&] { return ticks > stoppedAt; }, 5s));
}

TEST_F(PollNotifierTest, TimersFireInTheOrderTheyAreDue) {
    std::unique_ptr<kit::LoopTimer> late, early;
    late = loop.createTimer([&] {
        calls.push_back("late");
        late->stop();
    });
    early = loop.createTimer([&] {
        calls.push_back("early");
        early->stop();
    });
    late->start(40);
    early->start(1);
    ASSERT_TRUE(loop.runUntil([&] { return calls.size() >= 2; }, 5s));
    EXPECT_EQ(calls, (std::vector<std::string>{"early", "late"}));
}

// A callback may stop or destroy a timer that is due in the same round, its own included.
TEST_F(PollNotifierTest, TimerDestroyedInItsOwnCallbackOrByAnotherNeverFiresAgain) {
    std::unique_ptr<kit::LoopTimer> self, victim, killer;
    int selfCalls = 0, victimCalls = 0;
    self = loop.createTimer([&] {
        ++selfCalls;
        self.reset();  // the callback's own timer goes while it runs
    });
    victim = loop.createTimer([&] { ++victimCalls; });
    killer = loop.createTimer([&] {
        calls.push_back("killer");
        victim.reset();
        killer->stop();
    });
    self->start(0);
    killer->start(0);
    victim->start(0);  // due in the same round as the killer, after it
    ASSERT_TRUE(loop.runUntil([&] { return self == nullptr && !calls.empty(); }, 5s));
    loop.runUntil([] { return false; }, 30ms);
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(victimCalls, 0);
    EXPECT_EQ(calls, std::vector<std::string>{"killer"});
}

TEST_F(PollNotifierTest, TimerRestartedByAnotherInTheSameRoundWaitsItsNewInterval) {
    std::unique_ptr<kit::LoopTimer> first, second;
    first = loop.createTimer([&] {
        calls.push_back("first");
        first->stop();
        second->start(60'000);
    });
    second = loop.createTimer([&] { calls.push_back("second"); });
    first->start(0);
    second->start(0);
    ASSERT_TRUE(loop.runUntil([&] { return !calls.empty(); }, 5s));
    loop.runUntil([] { return false; }, 30ms);
    // "second" was due in the same round (started later) but now waits a minute.
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
}

// Two descriptors ready in the same round: the first handler unwatches the second, or closes it
// and watches another socket that gets the same descriptor number. The event the loop already
// holds for the old watch is never delivered.
TEST_F(PollNotifierTest, HandlerThatUnwatchesOrReplacesAnotherDescriptorStopsItsPendingEvent) {
    for (const bool replace : {false, true}) {
        SocketPair a, b;
        calls.clear();
        auto onA = [&](int, unsigned) {
            calls.push_back("a");
            loop.unwatch(a.readable());
            loop.unwatch(b.readable());
            if (!replace) return;
            const int oldNumber = b.fd[0];
            close(b.fd[0]);
            close(b.fd[1]);
            // A new socket takes the descriptor number b had.
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, b.fd), 0);
            ASSERT_EQ(b.readable(), oldNumber);
            loop.watch(b.readable(), kit::kReadable, [&](int, unsigned) { calls.push_back("new b"); });
        };
        auto onB = [&](int, unsigned) {
            calls.push_back("b");
            loop.unwatch(a.readable());
            loop.unwatch(b.readable());
        };
        loop.watch(a.readable(), kit::kReadable, onA);
        loop.watch(b.readable(), kit::kReadable, onB);
        a.makeReadable();
        b.makeReadable();
        loop.processEvents(1000ms);
        loop.runUntil([] { return false; }, 20ms);
        // Whichever the loop dispatched first, the other one never ran.
        ASSERT_EQ(calls.size(), 1u) << replace;
        loop.unwatch(b.readable());
    }
}

TEST_F(PollNotifierTest, HandlerMayUnwatchAndCloseItsOwnDescriptor) {
    SocketPair pair;
    int calls = 0;
    loop.watch(pair.readable(), kit::kReadable, [&](int fd, unsigned ready) {
        ++calls;
        EXPECT_EQ(ready & kit::kReadable, kit::kReadable);
        loop.unwatch(fd);
        close(fd);
        pair.fd[0] = -1;
    });
    pair.makeReadable();
    ASSERT_TRUE(loop.runUntil([&] { return calls > 0; }, 5s));
    loop.runUntil([] { return false; }, 20ms);
    EXPECT_EQ(calls, 1);
}

// Without interest a descriptor is silent, also when its peer is gone (an error or hang-up
// would otherwise be reported over and over).
TEST_F(PollNotifierTest, NoInterestSilencesEvenAHungUpDescriptorUntilInterestReturns) {
    int stream[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, stream), 0);
    std::vector<unsigned> seen;
    loop.watch(stream[0], kit::kReadable | kit::kWritable,
               [&](int, unsigned ready) { seen.push_back(ready); });
    loop.setInterest(stream[0], 0);
    close(stream[1]);
    loop.runUntil([] { return false; }, 30ms);
    EXPECT_TRUE(seen.empty());

    loop.setInterest(stream[0], kit::kReadable);
    ASSERT_TRUE(loop.runUntil([&] { return !seen.empty(); }, 5s));
    // A hang-up is reported for the interest only, and may have closed: the owner looks.
    EXPECT_EQ(seen.front(), kit::kReadable | kit::kMaybeClosed);
    loop.unwatch(stream[0]);
    close(stream[0]);
}

}  // namespace
