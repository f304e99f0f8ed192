// The firmware units on the simulated MCU: module driver, time base, receive path and the
// data-mode loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "board.h"
#include "child_process.h"
#include "sim_board.h"

extern "C" {
#include "Linkmod.h"
#include "main.h"
#include "usart.h"
}

namespace {

using namespace std::chrono_literals;
using fwtest::SimBoard;

const std::string kGreeting = "\r\nWelcome To TalvoElec!";

// Bytes without CR, so that every greeting in an echo can be told from the data.
std::string letters(std::size_t n) {
    std::string s(n, ' ');
    for (std::size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

std::string withoutGreetings(std::string s) {
    for (std::size_t at; (at = s.find(kGreeting)) != std::string::npos;) s.erase(at, kGreeting.size());
    return s;
}

// The bytes waiting in the receive ring, from its start on.
std::string receiveBuffer() {
    std::string bytes;
    for (unsigned i = 0; i < Usart1_R_Count; i++)
        bytes.push_back(static_cast<char>(Usart1_R_Buff[(Usart1_R_Start + i) % USART1_REC_MAXLEN]));
    return bytes;
}

TEST(Hand, FindsTheTextAnywhereInTheZeroTerminatedBuffer) {
    struct Case {
        const char* buffer;
        const char* text;
        uint8_t found;
    } cases[] = {
        {"OK\r\n", "OK\r\n", 1},
        {"AT+IP=192.168.1.199\r\nOK\r\n", "OK\r\n", 1},  // echoed command first
        {"\r\n+LINKSTAT:3\r\nOK\r\n", "+LINKSTAT:3\r\n", 1},
        {"ERROR\r\n", "OK\r\n", 0},
        {"OK\r", "OK\r\n", 0},  // reply not complete yet
        {"+LINKSTAT:2\r\n", "+LINKSTAT:3\r\n", 0},
        {"", "OK\r\n", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Hand(reinterpret_cast<const uint8_t*>(c.buffer), c.text), c.found) << c.buffer;
    }
    // The buffer counts only up to its terminating zero.
    const uint8_t cut[] = {'x', 0, 'O', 'K', '\r', '\n', 0};
    EXPECT_EQ(Hand(cut, "OK\r\n"), 0);
}

// The module answers the one command it gets after `delay`.
void answerOnce(SimBoard& board, const std::string& reply, std::chrono::milliseconds delay,
                std::string& command) {
    command = board.moduleReceives(4, 2s);  // "AT\r\n"
    std::this_thread::sleep_for(delay);
    if (!reply.empty()) board.moduleSends(reply);
}

TEST(LinkmodSendCom, SendsTheCommandAndJudgesWhatArrivesInItsWindow) {
    struct Case {
        const char* name;
        std::string reply;
        std::chrono::milliseconds delay;
        uint8_t result;
    } cases[] = {
        {"reply at once", "OK\r\n", 0ms, 1},
        {"echo before the reply", "AT\r\nOK\r\n", 20ms, 1},
        {"error", "ERROR\r\n", 0ms, 0},
        {"silence", "", 0ms, 0},
        {"reply well after the 300 ms window", "OK\r\n", 800ms, 0},
    };
    for (const Case& c : cases) {
        SimBoard board;
        std::string command;
        std::thread module(answerOnce, std::ref(board), c.reply, c.delay, std::ref(command));
        uint8_t result = Linkmod_Send_Com("AT\r\n", "OK\r\n");
        module.join();
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(command, "AT\r\n") << c.name;  // no terminating zero on the line
    }
}

TEST(LinkmodSendCom, ClearsWhatArrivedBeforeTheCommand) {
    SimBoard board;
    board.moduleSends("OK\r\n");  // a late reply to an earlier command
    ASSERT_TRUE(board.waitReceived(4));
    ASSERT_EQ(receiveBuffer(), "OK\r\n");
    std::string command;
    std::thread module(answerOnce, std::ref(board), "", 0ms, std::ref(command));
    EXPECT_EQ(Linkmod_Send_Com("AT\r\n", "OK\r\n"), 0);
    module.join();
}

std::string linesOf(const std::vector<fwtest::ControlChange>& changes) {
    std::string text;
    for (const auto& change : changes) text += change.line + "\n";
    return text;
}

TEST(Linkmod, DrivesTheControlLinesWithoutAGlitch) {
    SimBoard board;
    // A pin drives its output register's level as soon as it becomes an output; that level is
    // high already, so the module never sees the register's reset value (low) on either line.
    Linkmod_GPIO_Init();
    EXPECT_EQ(linesOf(board.controlChanges()), "RST 1\nCFG 1\n");
    Linkmod_Reset();
    for (uint8_t state : {1, 2, 255, 0}) Linkmod_CfgModel(state);
    std::vector<fwtest::ControlChange> changes = board.controlChanges();
    ASSERT_EQ(linesOf(changes), "RST 0\nRST 1\nCFG 0\nCFG 0\nCFG 0\nCFG 1\n");
    // The reset pulse lasts at least the 50 ms the module needs; the wait after a mode change
    // lasts 50 ticks of 1 ms, the first of which comes anywhere within a millisecond.
    EXPECT_GE(changes[1].atUs - changes[0].atUs, 50000) << "reset pulse";
    EXPECT_GE(changes[3].atUs - changes[2].atUs, 49000) << "wait after a mode change";
}

TEST(TimeBase, TicksEveryMillisecondOrNineWithoutTheCrystal) {
    {
        SimBoard board;
        EXPECT_EQ(hostsim::timerPeriodNs(), 1000000);
    }
    {
        SimBoard board({.hseFails = true});
        // 8 MHz internal clock, APB1 undivided: 8 MHz / 7200 / 10 = one update per 9 ms.
        EXPECT_EQ(hostsim::timerPeriodNs(), 9000000);
    }
}

TEST(Delay, WaitsForExactlyItsNumberOfTicks) {
    SimBoard board({.manualTick = true});
    Timer2_Counter = 1000;  // left over from an earlier wait: Delay starts its own count
    std::atomic<bool> returned{false};
    std::atomic<int> ticksBeforeReturn{-1};
    std::thread timer([&] {
        // Delay has begun once it has reset the counter. (This thread only watches the counter; the
        // firmware's own accesses all run on the CPU thread.)
        ASSERT_TRUE(kittest::waitUntil([] { return Timer2_Counter == 0; }, 5s));
        for (int tick = 1; tick <= 5; tick++) {
            ASSERT_TRUE(hostsim::raiseTimerUpdate());
            std::this_thread::sleep_for(10ms);
            if (returned) {
                ticksBeforeReturn = tick;
                return;
            }
        }
        kittest::waitUntil([&] { return returned.load(); }, 5s);
        if (returned) ticksBeforeReturn = 5;
        // Should Delay want more ticks, let it end so that the failure shows.
        while (!returned) hostsim::raiseTimerUpdate();
    });
    Delay(5);
    returned = true;
    timer.join();
    EXPECT_EQ(ticksBeforeReturn, 5);
}

TEST(Receive, FrameEndsAfterTheGap) {
    SimBoard board({.manualTick = true});
    board.moduleSends("abc");
    ASSERT_TRUE(board.waitReceived(3));
    for (unsigned tick = 1; tick < USART1_FRAME_GAP_MS; tick++) {
        ASSERT_TRUE(hostsim::raiseTimerUpdate());
        EXPECT_EQ(Usart1_R_Finish, 0) << tick;
    }
    ASSERT_TRUE(hostsim::raiseTimerUpdate());
    EXPECT_EQ(Usart1_R_Finish, 1);
    EXPECT_EQ(receiveBuffer(), "abc");
    EXPECT_EQ(Usart1_R_Buff[3], 0);
}

TEST(Receive, StopsAtCapacityAndStaysZeroTerminated) {
    SimBoard board({.manualTick = true});
    std::string sent = letters(1500);
    board.moduleSends(sent);
    ASSERT_TRUE(board.waitReceived(1500));
    EXPECT_EQ(Usart1_R_Count, USART1_REC_MAXLEN - 1);
    EXPECT_EQ(Usart1_R_Buff[USART1_REC_MAXLEN - 1], 0);
    EXPECT_EQ(receiveBuffer(), sent.substr(0, USART1_REC_MAXLEN - 1));
    EXPECT_EQ(Usart1_R_Finish, 1);  // a full buffer is a finished frame
}

TEST(MainLoopPass, HoldsTheGreetingWhileAFrameArrivesAndSendsItAfterTheFrame) {
    SimBoard board({.manualTick = true});
    board.moduleSends("abc");
    ASSERT_TRUE(board.waitReceived(3));
    // The greeting is due, but the bytes of a message are still arriving.
    Send_Delay_Counter = GREETING_PERIOD_MS;
    Main_Loop_Pass();
    EXPECT_EQ(board.moduleReceives(1, 300ms), "");
    for (unsigned tick = 0; tick < USART1_FRAME_GAP_MS; tick++) ASSERT_TRUE(hostsim::raiseTimerUpdate());
    ASSERT_EQ(Usart1_R_Finish, 1);

    Main_Loop_Pass();
    EXPECT_EQ(Usart1_R_Count, 0);
    EXPECT_EQ(Usart1_R_Finish, 0);
    EXPECT_EQ(board.moduleReceives(3, 2s), "abc");

    Main_Loop_Pass();
    EXPECT_EQ(Send_Delay_Counter, 0u);
    EXPECT_EQ(board.moduleReceives(kGreeting.size() + 1, 500ms), kGreeting);

    Main_Loop_Pass();
    EXPECT_EQ(board.moduleReceives(1, 300ms), "");
}

TEST(MainLoopPass, ForwardsBytesThatPiledUpAFrameAtATime) {
    SimBoard board({.manualTick = true});
    std::string sent = letters(600);
    board.moduleSends(sent);
    ASSERT_TRUE(board.waitReceived(sent.size()));
    ASSERT_EQ(Usart1_R_Finish, 1);
    Main_Loop_Pass();
    EXPECT_EQ(board.moduleReceives(USART1_FRAME_MAX, 2s), sent.substr(0, USART1_FRAME_MAX));
    EXPECT_EQ(receiveBuffer(), sent.substr(USART1_FRAME_MAX));
    EXPECT_EQ(Usart1_R_Finish, 1) << "the rest is a frame's worth already";
}

TEST(FrameRelease, KeepsTheBytesThatArrivedWhileTheFrameWentOut) {
    struct Case {
        const char* name;
        std::string buffer;  // frame followed by what arrived while it went out
        uint16_t frame;
        uint8_t gapLeft;   // Usart1_R_dly at the release
        uint8_t finished;  // Usart1_R_Finish expected after it
        uint8_t gapAfter;
    } cases[] = {
        {"tail still arriving", "abcdef", 3, 2, 0, 2},
        {"tail's gap already over", "abcdef", 3, 0, 1, 0},
        {"nothing behind a frame cut by size", "abc", 3, 2, 0, 0},
        {"tail a full frame already", "xyz" + letters(USART1_FRAME_MAX), 3, 3, 1, 3},
    };
    SimBoard board({.manualTick = true});
    for (const Case& c : cases) {
        std::memcpy(const_cast<uint8_t*>(Usart1_R_Buff), c.buffer.c_str(), c.buffer.size() + 1);
        Usart1_R_Start = 0;
        Usart1_R_Count = static_cast<uint16_t>(c.buffer.size());
        Usart1_R_dly = c.gapLeft;
        Usart1_R_Finish = 1;
        USART1_Frame_Release(c.frame);
        EXPECT_EQ(receiveBuffer(), c.buffer.substr(c.frame)) << c.name;
        EXPECT_EQ(Usart1_R_Buff[(Usart1_R_Start + Usart1_R_Count) % USART1_REC_MAXLEN], 0) << c.name;
        EXPECT_EQ(Usart1_R_Finish, c.finished) << c.name;
        EXPECT_EQ(Usart1_R_dly, c.gapAfter) << c.name;
    }
}

// Runs the data-mode loop on the CPU while the module sends `sent`, until `done` holds for what
// came back (or 20 s passed); what came back.
std::string exchange(SimBoard& board, const std::string& sent,
                     const std::function<bool(const std::string&)>& done) {
    std::atomic<bool> over{false};
    std::string back;
    std::thread module([&] {
        board.moduleSends(sent);
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done(back) && std::chrono::steady_clock::now() < deadline) {
            back += board.moduleReceives(sent.size(), 100ms);
        }
        over = true;
    });
    while (!over) Main_Loop_Pass();
    module.join();
    return back;
}

std::size_t firstDifference(const std::string& a, const std::string& b) {
    return static_cast<std::size_t>(
        std::distance(a.begin(), std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first));
}

TEST(Echo, AStreamWithoutPauseComesBackWholeAndHoldsTheGreetingUntilItEnds) {
    SimBoard board;
    // Some 870 ms of line time: the greeting falls due in the middle of it.
    std::string sent = letters(10000);
    Send_Delay_Counter = 0;
    std::string back = exchange(
        board, sent, [&](const std::string& b) { return b.size() >= sent.size() + kGreeting.size(); });
    // The whole stream first, then the held greeting; a loaded host may let the next period's
    // greeting in too before the module side has looked, but nothing else.
    std::size_t at = firstDifference(back, sent);
    EXPECT_EQ(at, sent.size()) << "first difference at " << at << ": \""
                               << back.substr(at < 30 ? 0 : at - 30, 80) << "\"";
    std::string after = back.substr(std::min(at, back.size()));
    EXPECT_FALSE(after.empty());
    EXPECT_EQ(withoutGreetings(after), "") << "after the stream: \"" << after << "\"";
}

TEST(ClockFailure, TheLineKeepsWorkingOnTheInternalClock) {
    SimBoard board({.crystalStopsAfter = 100ms});
    // The clock security system switched to the 8 MHz internal oscillator: one tick per 9 ms.
    ASSERT_TRUE(kittest::waitUntil([] { return hostsim::timerPeriodNs() == 9000000; }, 5s));
    EXPECT_EQ(RCC_GetITStatus(RCC_IT_CSS), RESET) << "the NMI cleared its flag";
    std::string sent = "through the internal clock";
    std::string back = exchange(
        board, sent, [&](const std::string& b) { return withoutGreetings(b).size() >= sent.size(); });
    EXPECT_EQ(withoutGreetings(back), sent);
}

}  // namespace
