// Requests sent again when their reply does not come (modkeeper-cli's --retries): the retry
// interval that follows the module, and an upgrade, a search and a MAC assignment on loopback
// against a module whose replies get lost; without retries every request leaves once.
#include <algorithm>

#include "engine_fixture.h"
#include "request_retry.h"
#include "scripted_module.h"

namespace enginetest {
namespace {

using namespace upgrade;

// A RequestRetry on a loop, recording what it sends again.
struct RetryBench {
    RetryBench(kit::PollNotifier& loop, int retries)
        : loop(loop),
          retry(
              loop, retries, [this](std::string_view bytes) { resent.emplace_back(bytes); },
              [this] { return state; }) {}
    // Runs the loop for a while, long after every resend would have left.
    void runFor(std::chrono::milliseconds time) {
        loop.runUntil([] { return false; }, time);
    }
    kit::PollNotifier& loop;
    std::uint8_t state = esPacketWait;
    std::vector<std::string> resent;
    RequestRetry retry;
};

TEST(RequestRetry, AnUnansweredRequestLeavesAgainTheGivenNumberOfTimesWithTheSameBytes) {
    kit::PollNotifier loop;
    RetryBench b(loop, 3);
    b.retry.sent(std::string("packet\0\0", 8), esPacketWait);
    ASSERT_TRUE(loop.runUntil([&] { return b.resent.size() == 3; }, 5s));
    b.runFor(400ms);
    EXPECT_EQ(b.resent, std::vector<std::string>(3, std::string("packet\0\0", 8)));
}

TEST(RequestRetry, NothingLeavesAgainOnceAnsweredOrWhenTheEngineMovedOnOrWithoutRetries) {
    kit::PollNotifier loop;
    RetryBench answered(loop, 3), movedOn(loop, 3), none(loop, 0);
    answered.retry.sent("a", esPacketWait);
    answered.retry.answered();
    movedOn.retry.sent("b", esPacketWait);
    movedOn.state = esIdle;  // an upgrade abandoned, or ended by a timeout
    none.retry.sent("c", esPacketWait);
    loop.runUntil([] { return false; }, 600ms);
    EXPECT_TRUE(answered.resent.empty());
    EXPECT_TRUE(movedOn.resent.empty());
    EXPECT_TRUE(none.resent.empty());
}

TEST(RequestRetry, TheIntervalFollowsTheModulesAnswersToRequestsSentOnce) {
    kit::PollNotifier loop;
    RetryBench b(loop, 1);
    EXPECT_EQ(b.retry.interval(), RequestRetry::kFirstInterval);
    // Answered after a resend: which send it answers is unknown, so it is not timed.
    b.retry.sent("a", esPacketWait);
    ASSERT_TRUE(b.loop.runUntil([&] { return !b.resent.empty(); }, 5s));
    b.retry.answered();
    EXPECT_EQ(b.retry.interval(), RequestRetry::kFirstInterval);
    // Answered after 60 ms (or later on a busy host): four times that.
    b.retry.sent("b", esPacketWait);
    b.runFor(60ms);
    b.retry.answered();
    EXPECT_GE(b.retry.interval(), 240ms);
    EXPECT_LE(b.retry.interval(), RequestRetry::kMaxInterval);

    RetryBench fast(loop, 1);
    fast.retry.sent("c", esPacketWait);
    fast.retry.answered();
    EXPECT_EQ(fast.retry.interval(), RequestRetry::kMinInterval);
}

TEST(RequestRetry, ASearchLeavesAgainAPauseApartWhoeverAnswers) {
    kit::PollNotifier loop;
    RetryBench b(loop, 2);
    b.state = esSearchCollect;
    b.retry.searchSent("search");
    b.retry.answered();  // a module answered: others may not have heard it
    ASSERT_TRUE(loop.runUntil([&] { return b.resent.size() == 2; }, 5s));
    b.runFor(300ms);
    EXPECT_EQ(b.resent, std::vector<std::string>(2, "search"));
}

// Ticks long enough that the requests they send do not stand in for the retry's.
EngineSettings withRetries(int retries) {
    EngineSettings settings;
    settings.tickMs = 200;
    settings.finalTickMs = 600;
    settings.retries = retries;
    return settings;
}

class RetryTest : public LoopbackEngineTest {
protected:
    explicit RetryTest(EngineSettings settings = withRetries(2)) : LoopbackEngineTest(settings) {
        module.answer = [this](const std::string& request) {
            // Each request in lost is answered only when it comes again.
            for (const char* command : {"AT+PROST", "AT+VER=?", "AT+MAC="}) {
                if (request.find(command) != std::string::npos && lose(command))
                    return std::vector<std::string>{};
            }
            if (request.find("AT+MAC=") != std::string::npos)
                return std::vector<std::string>{script.reply("OK\r\n")};
            if (request.find("AT+PRO=") != std::string::npos &&
                lose("packet " + std::to_string(script.packets.size() + 1))) {
                return std::vector<std::string>{};
            }
            return script.answer(request);
        };
        listAndChoose(kModuleId);
    }
    bool lose(const std::string& what) {
        const auto it = std::find(lost.begin(), lost.end(), what);
        if (it == lost.end()) return false;
        lost.erase(it);
        return true;
    }
    std::size_t copiesOf(const std::string& request) const {
        return static_cast<std::size_t>(std::count(module.requests.begin(), module.requests.end(), request));
    }

    kittest::TempDir dir;
    ScriptedModule script;
    std::vector<std::string> lost;
};

TEST_F(RetryTest, AnUpgradeWhoseRepliesGetLostEndsWithTheNewVersion) {
    // The start's reply, the bootloader's first answer, packets 1, 3 and the last, and the new
    // firmware's first answer.
    lost = {"AT+PROST", "AT+VER=?", "packet 1", "packet 3", "packet 5", "AT+VER=?"};
    const std::string file = writeFirmware(view, dir.file("fw.bin"), 170);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(upgradeUntilMessage(*engine, loop, view, 20s));
    EXPECT_EQ(view.upgradeOutcomes, std::vector<UpgradeOutcome>{UpgradeOutcome::Done});
    // Well before the reply timeout (28 ticks) or the bootloader's (21 ticks) could end anything.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);

    // A packet whose reply got lost is on the wire twice, byte for byte; the others once.
    EXPECT_EQ(checkPackets(script.packets, frame(kModuleId), file), file);
    for (std::size_t k = 0; k < script.packets.size(); ++k)
        EXPECT_EQ(copiesOf(script.packets[k]), k % 2 == 0 ? 2u : 1u) << "packet " << k + 1;
    EXPECT_EQ(copiesOf(frame(kModuleId) + "AT+PROST\r\n"), 2u);
}

// The packet sent again may be answered twice; the late "OK" is not taken for the next packet's,
// which would send the one after it too early (and out of sequence when the next one got lost).
TEST_F(RetryTest, ALateOkForAPacketSentAgainIsNotTakenForTheNextOnes) {
    lost = {"packet 2", "packet 3"};
    const std::string file = writeFirmware(view, dir.file("fw.bin"), 200);
    engine->startUpgrade(view.path());
    ASSERT_TRUE(loop.runUntil([&] { return values().ExchangeState == esPacketPrepare; }, 10s));
    receive(script.reply("OK\r\n"));  // the answer to packet 2's first send, late
    ASSERT_TRUE(loop.runUntil([&] { return !view.upgradeOutcomes.empty(); }, 10s));
    EXPECT_EQ(view.upgradeOutcomes, std::vector<UpgradeOutcome>{UpgradeOutcome::Done});
    EXPECT_EQ(checkPackets(script.packets, frame(kModuleId), file), file);
    EXPECT_EQ(copiesOf(script.packets[2]), 2u) << "packet 3 was sent again, not skipped";
}

TEST_F(RetryTest, AMacRequestWhoseReplyGetsLostIsTakenAndRecordedOnce) {
    lost = {"AT+MAC="};
    engine->setMac(engine->macFields());
    ASSERT_TRUE(loop.runUntil([&] { return !view.macOutcomes.empty(); }, 5s));
    EXPECT_EQ(view.macOutcomes, std::vector<MacOutcome>{MacOutcome::Taken});
    EXPECT_EQ(module.requests.size(), 2u);
    EXPECT_EQ(module.requests[0], module.requests[1]);
    const std::string log = kittest::readFile(macAuditFile);
    EXPECT_EQ(kittest::countOf(log, ",reserved\n"), 1u);
    EXPECT_EQ(kittest::countOf(log, ",taken\n"), 1u);
}

TEST_F(RetryTest, ASearchLeavesOnceAndAgainForEachRetry) {
    engine->search();
    ASSERT_TRUE(loop.runUntil([&] { return module.requests.size() == 3; }, 5s));
    loop.runUntil([] { return false; }, 300ms);
    ASSERT_EQ(module.requests.size(), 3u);
    EXPECT_EQ(std::count(module.requests.begin(), module.requests.end(), module.requests[0]), 3);
    EXPECT_NE(module.requests[0].find("AT\r\n"), std::string::npos);
}

class NoRetryTest : public RetryTest {
protected:
    // Short ticks: the reply timeout ends the upgrade soon.
    NoRetryTest() : RetryTest(loopbackSettings()) {}
};

TEST_F(NoRetryTest, EveryRequestLeavesOnceAndALostReplyEndsInTheReplyTimeout) {
    lost = {"packet 2"};
    writeFirmware(view, dir.file("fw.bin"), 120);
    ASSERT_TRUE(upgradeUntilMessage(*engine, loop, view, 20s));
    EXPECT_EQ(view.upgradeOutcomes, std::vector<UpgradeOutcome>{UpgradeOutcome::ReplyTimeout});
    EXPECT_EQ(script.packets.size(), 1u) << "packet 2 left once and its reply got lost";
    for (const std::string& request : module.requests) EXPECT_EQ(copiesOf(request), 1u) << request;

    view.log.clear();
    module.requests.clear();
    engine->search();
    loop.runUntil([] { return false; }, 600ms);
    EXPECT_EQ(module.requests.size(), 1u);
}

}  // namespace
}  // namespace enginetest
