// The history of sends: bounded, a repeat moved to the end, and a walk that gives the draft back.
#include "send_history.h"

#include <gtest/gtest.h>

TEST(SendHistory, KeepsTheLastSendsOnce) {
    SendHistory h;
    EXPECT_FALSE(h.older("typed"));  // nothing sent yet
    EXPECT_FALSE(h.newer());
    for (int k = 0; k < 25; ++k) h.add(std::to_string(k));
    h.add("");  // an empty box is never sent
    h.add("10");
    ASSERT_EQ(h.entries().size(), SendHistory::kCapacity);
    EXPECT_EQ(h.entries().front(), "5");
    EXPECT_EQ(h.entries().back(), "10");
    EXPECT_EQ(h.entries()[SendHistory::kCapacity - 2], "24");
}

TEST(SendHistory, AWalkEndsWithAnEditOrASend) {
    SendHistory h;
    h.add("a");
    h.add("b");
    EXPECT_EQ(h.older("draft"), "b");
    EXPECT_EQ(h.older("b"), "a");
    h.endWalk();  // edited: the next step back starts from the newest, the edit is the draft
    EXPECT_EQ(h.older("a!"), "b");
    EXPECT_EQ(h.newer(), "a!");
    EXPECT_EQ(h.older("a!"), "b");
    h.add("c");
    EXPECT_FALSE(h.newer());
    EXPECT_EQ(h.older(""), "c");
}
