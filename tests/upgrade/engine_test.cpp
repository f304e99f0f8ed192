// The engine's link on loopback: what it sends, how it dispatches replies by exchange state,
// the module list, and the MAC row.
#include <atomic>
#include <cctype>
#include <filesystem>
#include <numeric>
#include <thread>

#include "adapters.h"
#include "engine_fixture.h"
#include "mac_fields.h"
#include "own_datagram_filter.h"

namespace enginetest {
namespace {

using namespace upgrade;

class EngineTest : public LoopbackEngineTest {
protected:
    // The date fields as the MAC request carries them.
    std::string today() {
        return view.texts[Control::Edit_Year] + ":" + view.texts[Control::Edit_Month] + ":" +
               view.texts[Control::Edit_Day];
    }
    static std::string macDay(RecordingView& v) {
        return v.texts[Control::Edit_Year] + "-" + v.texts[Control::Edit_Month] + "-" +
               v.texts[Control::Edit_Day];
    }

    static std::string versionReply(const std::string& text) {
        return std::string("<") + kModuleId + ">,+VER:" + text;
    }
};

TEST_F(EngineTest, StartUpFillsTheHostAndMacRowAndOpensTheLink) {
    ASSERT_TRUE(module.bound());
    EXPECT_TRUE(engine->linkActive());
    EXPECT_EQ(engine->values().HostIpText, "127.0.0.1");
    EXPECT_EQ(engine->values().HostIp, addressOf("127.0.0.1"));
    EXPECT_EQ(engine->values().HostMac, platform::MacTextOf("127.0.0.1"));
    EXPECT_EQ(engine->values().TargetId, "00:00:00:00:00:00");
    EXPECT_EQ(view.texts[Control::Edt_ComputerIP], "127.0.0.1");
    EXPECT_EQ(view.texts[Control::Edit1], "4E");
    EXPECT_EQ(view.texts[Control::Edit_Num1], "00");
    EXPECT_EQ(view.texts[Control::Edit_Num2], "00");
    const MacDate today = macDateOf(todayShortDate());
    EXPECT_EQ(view.texts[Control::Edit_Year], std::to_string(today.year));
    EXPECT_EQ(view.texts[Control::Edit_Month], twoDigitText(today.month));
    EXPECT_EQ(view.texts[Control::Edit_Day], twoDigitText(today.day));
    for (Control field : {Control::Edit_Year, Control::Edit_Month, Control::Edit_Day})
        EXPECT_FALSE(view.enabled.at(field)) << controlName(field);
    EXPECT_FALSE(engine->timerActive());
}

TEST_F(EngineTest, RequestsCarryTheFrameOfTheChosenModuleAndTheSendBufferIsEmptiedAfterEachSend) {
    module.answer = [](const std::string& request) {
        std::vector<std::string> replies;
        if (request.ends_with(",AT\r\n")) replies.push_back(std::string("<") + kModuleId + ">,<>,OK\r\n");
        if (request.ends_with(",AT+VER=?\r\n")) replies.push_back(versionReply("APP 1.0"));
        return replies;
    };
    engine->search();
    ASSERT_TRUE(loop.runUntil([&] { return engine->values().ModuleCount == 1; }, 5s));
    EXPECT_EQ(module.requests[0], frame("00:00:00:00:00:00") + "AT\r\n");
    EXPECT_EQ(engine->values().SendBuffer[0], 0);
    EXPECT_EQ(engine->values().ExchangeState, esSearchCollect);
    EXPECT_EQ(view.lines, std::vector<std::string>{"127.0.0.2  " + std::string(kModuleId)});
    EXPECT_FALSE(view.enabled.at(Control::But_UpData));
    EXPECT_FALSE(view.enabled.at(Control::Button4));

    view.log.clear();
    engine->chooseModule(0);
    EXPECT_EQ(engine->values().TargetId, kModuleId);
    EXPECT_EQ(view.log, (std::vector<std::string>{"enable Button4 1", "enable Button2 1",
                                                  "enable But_UpData 1", "text LaVersion="}));

    engine->readVersion();
    ASSERT_TRUE(loop.runUntil([&] { return view.texts[Control::LaVersion] == "APP 1.0"; }, 5s));
    EXPECT_EQ(module.requests[1], frame(kModuleId) + "AT+VER=?\r\n");
    EXPECT_EQ(engine->values().ExchangeState, esVersionWait);

    // A new search empties the list but keeps the chosen module; a click on an empty part of the
    // list keeps it too, and still enables the buttons.
    engine->search();
    ASSERT_TRUE(runUntilRequests(3));
    EXPECT_EQ(module.requests[2], frame(kModuleId) + "AT\r\n");
    engine->chooseModule(-1);
    EXPECT_EQ(engine->values().SelectedModule, -1);
    EXPECT_EQ(engine->values().TargetId, kModuleId);
    EXPECT_TRUE(view.enabled.at(Control::But_UpData));
}

TEST_F(EngineTest, SearchListsEachIdentifierOnceWithinTheTableAndTheRequestLimits) {
    const std::uint32_t a = addressOf("192.168.1.199");
    const std::uint32_t b = addressOf("192.168.1.198");
    const std::string longest(kMaxModuleIdLength, 'x');
    engine->search();
    receive("<id-1>,OK", a);
    receive("<id-1>,OK", b);  // the same identifier from a second address: not listed again
    receive("<id-2>,OK", a);  // a new identifier from a listed address
    receive("<" + longest + ">,OK", b);
    receive("<" + longest + "y>,OK", b);  // one byte too long for the requests naming it
    receive("<no-close-mark", b);         // without ">": up to the datagram's end
    receive(std::string("<id-3\0>", 7), b);
    receive(std::string("\0<id-4>,OK", 10), b);  // a zero byte first: no identifier, not listed
    receive("<>,OK", b);
    receive("<id-5>,<02:00:00:00:00:09>,AT\r\n", b);  // another station's search
    EXPECT_EQ(view.lines, (std::vector<std::string>{"192.168.1.199  id-1", "192.168.1.199  id-2",
                                                    "192.168.1.198  " + longest,
                                                    "192.168.1.198  no-close-mark", "192.168.1.198  id-3"}));
    EXPECT_EQ(engine->values().ModuleTable[0].ModuleIP, a);
    EXPECT_EQ(engine->values().ModuleCount, 5);

    // The table holds 250 modules; the 251st is not listed, but counted (each module once).
    for (int i = 0; i < 300; ++i) receive("<m" + std::to_string(i) + ">,OK", b);
    receive("<m299>,OK", a);
    EXPECT_EQ(engine->values().ModuleCount, kModuleTableSize);
    EXPECT_EQ(view.lines.size(), 250u);
    EXPECT_EQ(view.lines.back(), "192.168.1.198  m244");
    EXPECT_EQ(engine->modulesNotListed(), 55u);

    // A reply after another action moved the state away is not listed.
    engine->readVersion();
    receive("<late>,OK", a);
    EXPECT_EQ(view.lines.size(), 250u);
    engine->search();
    EXPECT_EQ(engine->modulesNotListed(), 0u);
}

// Two modules with one identifier (factory defaults) both take every request naming it: the
// identifier is listed once and marked, and neither an upgrade nor a MAC address is sent to it.
// A second answer from the same address is a duplicate or the answer to a search sent again.
TEST_F(EngineTest, AnIdentifierThatAnswersFromTwoAddressesIsListedOnceAndRefused) {
    writeFirmware(view, records.file("fw.bin"), 100);
    const std::uint32_t a = module.address();
    const std::uint32_t b = addressOf("127.0.0.3");
    {
        engine->search();
        ASSERT_TRUE(runUntilRequests(1));
        receive("<twin>,OK", a);
        receive("<twin>,OK", a);
        EXPECT_FALSE(engine->values().ModuleTable[0].twin);
        EXPECT_EQ(view.lines.size(), 1u);
    }
    {
        const size_t searches = module.requests.size();
        engine->search();
        ASSERT_TRUE(runUntilRequests(searches + 1));
        view.log.clear();
        receive("<twin>,OK", a);
        receive("<single>,OK", a);
        receive("<twin>,OK", b);
        receive("<twin>,OK", b);  // a third answer says nothing new
        EXPECT_EQ(view.log, (std::vector<std::string>{"line 127.0.0.2  twin", "line 127.0.0.2  single",
                                                      "twin 0 twin 127.0.0.3"}));
        EXPECT_TRUE(engine->values().ModuleTable[0].twin);
        EXPECT_FALSE(engine->values().ModuleTable[1].twin);

        engine->chooseModule(0);
        const size_t sent = module.requests.size();
        engine->setMac(view.macFields());
        engine->startUpgrade(view.path());
        EXPECT_EQ(view.macOutcomes.back(), MacOutcome::TwinIdentifier);
        EXPECT_EQ(view.upgradeOutcomes.back(), UpgradeOutcome::TwinIdentifier);
        EXPECT_EQ(view.messages.back().text, "有两个模块使用此标识，无法单独寻址，未升级");
        EXPECT_FALSE(engine->timerActive());
        loop.runUntil([] { return false; }, 50ms);
        EXPECT_EQ(module.requests.size(), sent);
        EXPECT_EQ(kittest::readFile(macAuditFile), "");
    }
    // The other module of the list is addressed alone.
    engine->chooseModule(1);
    engine->setMac(view.macFields());
    ASSERT_TRUE(runUntilRequests(3));
    EXPECT_NE(module.requests.back().find("<single>"), std::string::npos);
}

TEST_F(EngineTest, TheLongestListedIdentifierStillFitsEveryRequest) {
    const std::string longest(kMaxModuleIdLength, 'x');
    engine->search();
    receive("<" + longest + ">,OK");
    engine->chooseModule(0);
    view.texts[Control::Edit_Num1] = "12";
    view.texts[Control::Edit_Num2] = "45";
    engine->setMac(view.macFields());
    engine->readVersion();
    ASSERT_TRUE(runUntilRequests(3));
    EXPECT_EQ(module.requests[1], frame(longest) + "AT+MAC=4E:" + view.texts[Control::Edit_Year] + ":" +
                                      view.texts[Control::Edit_Month] + ":" + view.texts[Control::Edit_Day] +
                                      ":12:45\r\n");
    EXPECT_EQ(module.requests[2], frame(longest) + "AT+VER=?\r\n");
}

// One row per state: a reply of the chosen module, and what it does.
struct DispatchCase {
    std::uint8_t state;
    std::string reply;
    std::uint8_t stateAfter;
    std::vector<std::string> log;
};

TEST_F(EngineTest, RepliesAreHandledByTheExchangeState) {
    const std::string id = std::string("<") + kModuleId + ">,";
    const std::vector<DispatchCase> cases = {
        {esIdle, id + "OK\r\n", esIdle, {}},
        {esSearchSending, id + "OK\r\n", esSearchSending, {}},
        {esVersionWait, id + "+VER:APP 1.0", esVersionWait, {"text LaVersion=APP 1.0", "version APP 1.0"}},
        {esVersionWait, id + "OK", esVersionWait, {"text LaVersion=", "version "}},
        {esStartPending, id + "OK\r\n", esStartPending, {}},
        {esStartWait, id + "OK\r\n", esBootQuery, {}},
        {esStartWait, "OK\r\n", esBootQuery, {}},  // naming no module: its address is enough
        {esStartWait, id + "ERROR\r\n", esStartPending, {}},
        {esBootQuery, id + "+VER:BOOT 1.0", esBootQuery, {}},
        {esBootWait, id + "+VER:APP 1.0", esBootQuery, {}},
        {esPacketPrepare, id + "OK\r\n", esPacketPrepare, {}},
        {esPacketWait, id + "WAIT\r\n", esPacketWait, {}},
        {esPacketWait,
         id + "ERROR OK\r\n",
         esIdle,
         {"enable But_UpData 1", "enable ListBox_IP_Port 1", "message 升级已失败!|Warning|16",
          "enable ListBox_IP_Port 1", "enable Button4 1", "enable Button2 1"}},
        // Taken or refused, the fields show the day's next serial.
        {esMacWait,
         id + "ERROR\r\n",
         esMacWait,
         {"text Edit_Num1=00", "text Edit_Num2=00", "message 设置MAC失败|提示|1"}},
        {esMacWait,
         id + "OK\r\n",
         esIdle,
         {"text Edit_Num1=00", "text Edit_Num2=00", "message 设置MAC成功|提示|1"}},
        {esFinalVersion,
         id + "+VER:APP 2.0",
         esFinalVersion,
         {"text LaVersion=APP 2.0", "version APP 2.0", "enable ListBox_IP_Port 1", "enable Button4 1",
          "enable Button2 1", "message 升级已完成!|提示|0"}},
    };
    listAndChoose(kModuleId);
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state) + " reply " + c.reply);
        values().MacSerial = 0;
        values().ExchangeState = c.state;
        view.log.clear();
        receive(c.reply);
        EXPECT_EQ(engine->values().ExchangeState, c.stateAfter);
        EXPECT_EQ(view.log, c.log);
    }
    EXPECT_FALSE(engine->linkActive());  // the completion closed the link
}

// Datagrams that answer no request of the engine: the computer's own, those from another port,
// and, once a module is chosen, those of other modules (another address, or naming another
// module from the chosen one's address, as several modules of one host do). Whatever they
// hold, they change nothing and do not hold off the reply timeout.
TEST_F(EngineTest, OnlyTheChosenModulesRepliesCount) {
    listAndChoose(kModuleId);
    const std::uint32_t other = addressOf("127.0.0.3");
    const int otherPort = module.port() == 5001 ? 5002 : 5001;
    const std::string mine = std::string("<") + kModuleId + ">,";
    struct Sender {
        const char* name;
        std::uint32_t from;
        int port;
        std::string frame;
    };
    const std::vector<Sender> senders = {
        {"own broadcast", engine->values().HostIp, module.port(), mine},
        {"another port", module.address(), otherPort, mine},
        {"another address naming the module", other, module.port(), mine},
        {"another address naming no module", other, module.port(), ""},
        {"another module of the same address", module.address(), module.port(), "<02:00:00:00:00:02>,"},
        {"a module without identifier", module.address(), module.port(), "<>,"},
    };
    const std::vector<std::pair<std::uint8_t, std::string>> states = {
        {esVersionWait, "+VER:APP 6.6"}, {esStartWait, "OK\r\n"},         {esBootWait, "+VER:BOOT 1.0"},
        {esPacketWait, "OK\r\n"},        {esPacketWait, "ERROR\r\n"},     {esMacWait, "OK\r\n"},
        {esMacWait, "ERROR\r\n"},        {esFinalVersion, "+VER:APP 2.0"}};
    for (const Sender& sender : senders) {
        for (const auto& [state, text] : states) {
            SCOPED_TRACE(std::string(sender.name) + ", state " + std::to_string(state) + ": " + text);
            values().ExchangeState = state;
            counters().ReplyWaitTicks = 5;
            view.log.clear();
            receive(sender.frame + text, sender.from, sender.port);
            EXPECT_EQ(engine->values().ExchangeState, state);
            EXPECT_EQ(engine->counters().ReplyWaitTicks, 5);
            EXPECT_EQ(view.log, std::vector<std::string>{});
        }
    }
    // The chosen module's reply does clear the wait.
    values().ExchangeState = esPacketWait;
    receive(mine + "WAIT\r\n");
    EXPECT_EQ(engine->counters().ReplyWaitTicks, 0);
}

TEST_F(EngineTest, SetMacSendsTheSixFieldsAndAdvancesTheSerialWhenTheModuleTakesIt) {
    listAndChoose(kModuleId);
    // The module answers under its new MAC address, written in lower case.
    module.answer = [](const std::string& request) {
        const size_t at = request.find("AT+MAC=");
        if (at == std::string::npos) return std::vector<std::string>{};
        std::string mac = request.substr(at + 7, 17);
        for (char& c : mac) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return std::vector<std::string>{"<" + mac + ">,OK\r\n"};
    };
    view.texts[Control::Edit_Num1] = "01";
    view.texts[Control::Edit_Num2] = "99";
    engine->serialFieldsChanged(view.texts[Control::Edit_Num1], view.texts[Control::Edit_Num2]);
    EXPECT_EQ(engine->values().MacSerial, 199);

    engine->setMac(view.macFields());
    EXPECT_EQ(engine->values().ExchangeState, esMacWait);
    ASSERT_TRUE(loop.runUntil([&] { return !view.messages.empty(); }, 5s));
    EXPECT_EQ(module.requests[0], frame(kModuleId) + "AT+MAC=4E:" + today() + ":01:99\r\n");
    EXPECT_EQ(view.messages[0].text, "设置MAC成功");
    EXPECT_EQ(engine->values().MacSerial, 200);
    EXPECT_EQ(view.texts[Control::Edit_Num1], "02");
    EXPECT_EQ(view.texts[Control::Edit_Num2], "00");
    EXPECT_EQ(engine->values().ExchangeState, esIdle);

    // Fields typed longer than the request buffer are cut at its end.
    view.texts[Control::Edit_Num2] = std::string(300, '7');
    engine->setMac(view.macFields());
    ASSERT_TRUE(runUntilRequests(2));
    EXPECT_EQ(module.requests[1].size(), kMacRequestSize - 1);

    // With the link closed nothing is sent and the state stays: the next request the module
    // sees is the version query made after reopening.
    engine->toggleLink();
    ASSERT_FALSE(engine->linkActive());
    values().ExchangeState = esIdle;
    engine->setMac(view.macFields());
    EXPECT_EQ(engine->values().ExchangeState, esIdle);
    engine->toggleLink();
    engine->readVersion();
    ASSERT_TRUE(runUntilRequests(3));
    EXPECT_TRUE(module.requests[2].ends_with("AT+VER=?\r\n"));
    EXPECT_EQ(module.requests.size(), 3u);
}

// The serial of the day outlives the engine: a new one (a restart, or modkeeper-cli beside the
// window) goes on from it, and one that proposes a number others have used meanwhile moves on.
// A number the user typed is sent as typed; the day's serial never goes back.
TEST_F(EngineTest, TheDaysSerialSurvivesARestartAndIsNeverHandedOutTwice) {
    listAndChoose(kModuleId);
    module.answer = [](const std::string&) {
        return std::vector<std::string>{std::string("<") + kModuleId + ">,OK"};
    };
    const auto takeMac = [&] {
        const size_t shown = view.messages.size();
        engine->setMac(view.macFields());
        EXPECT_TRUE(loop.runUntil([&] { return view.messages.size() > shown; }, 5s));
        return module.requests.back().substr(module.requests.back().size() - 7, 5);
    };
    EXPECT_EQ(takeMac(), "00:00");
    EXPECT_EQ(takeMac(), "00:01");

    // A restart: the fields show the next serial of the day.
    const EngineSettings settings = engine->settings();
    engine.reset();
    RecordingView restarted;
    engine = std::make_unique<UpgradeEngine>(loop, restarted, settings);
    engine->startUp("127.0.0.1");
    EXPECT_EQ(restarted.texts[Control::Edit_Num1], "00");
    EXPECT_EQ(restarted.texts[Control::Edit_Num2], "02");
    EXPECT_EQ(engine->values().MacSerial, 2);

    // Another engine took 2 to 9 meanwhile: the proposal moves on to 10 before it is sent.
    MacSerialStore(macSerialFile).advanceTo(macDay(restarted), 10);
    listAndChoose(kModuleId);
    const size_t shown = restarted.messages.size();
    engine->setMac(restarted.macFields());
    ASSERT_TRUE(loop.runUntil([&] { return restarted.messages.size() > shown; }, 5s));
    EXPECT_TRUE(module.requests.back().ends_with(":00:10\r\n")) << module.requests.back();
    EXPECT_EQ(restarted.texts[Control::Edit_Num2], "11");

    // Typed by the user: sent as it stands, and the day's serial stays ahead.
    restarted.texts[Control::Edit_Num2] = "03";
    engine->serialFieldsChanged(restarted.texts[Control::Edit_Num1], restarted.texts[Control::Edit_Num2]);
    const size_t before = restarted.messages.size();
    engine->setMac(restarted.macFields());
    ASSERT_TRUE(loop.runUntil([&] { return restarted.messages.size() > before; }, 5s));
    EXPECT_TRUE(module.requests.back().ends_with(":00:03\r\n")) << module.requests.back();
    EXPECT_EQ(engine->values().MacSerial, 11);
    EXPECT_EQ(MacSerialStore(macSerialFile).next(macDay(restarted)), 11);

    // A new day starts at 0.
    EXPECT_EQ(MacSerialStore(macSerialFile).next("99-12-31"), 0);
}

// The serial is written as two decimal pairs: after the day's last number, 9999, taken or left
// unanswered, nothing is offered again (10000 would be written "100:00", no MAC address).
TEST_F(EngineTest, AfterTheDaysLastSerialNoAddressIsOfferedAgain) {
    listAndChoose(kModuleId);
    bool answer = true;
    module.answer = [&](const std::string& request) {
        if (!answer || request.find("AT+MAC=") == std::string::npos) return std::vector<std::string>{};
        return std::vector<std::string>{std::string("<") + kModuleId + ">,OK"};
    };
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "the last number taken" : "the last number left unanswered");
        answer = answered;
        view.texts[Control::Edit_Day] = answered ? "30" : "31";  // a day of its own for each case
        MacSerialStore(macSerialFile).advanceTo(macDay(view), 9999);
        const size_t requests = module.requests.size();
        engine->setMac(view.macFields());
        ASSERT_TRUE(runUntilRequests(requests + 1));
        EXPECT_TRUE(module.requests.back().ends_with(":99:99\r\n")) << module.requests.back();
        if (answered) {
            ASSERT_TRUE(loop.runUntil(
                [&] { return !view.messages.empty() && view.messages.back().text == "设置MAC成功"; }, 5s));
        } else {
            engine->search();  // leaves the request without its answer
            ASSERT_TRUE(runUntilRequests(requests + 2));
        }
        EXPECT_EQ(MacSerialStore(macSerialFile).next(macDay(view)), MacSerialStore::kDayUsedUp);

        const size_t sent = module.requests.size();
        engine->setMac(view.macFields());
        ASSERT_FALSE(view.messages.empty());
        EXPECT_EQ(view.messages.back().text, "今天的MAC序号已用完，未设置MAC");
        loop.runUntil([] { return false; }, 100ms);
        EXPECT_EQ(module.requests.size(), sent);
    }
}

// Every number is reserved and on record before its request leaves, and what came of it after:
// taken, refused, or nothing before the engine moved on (another action, or the engine's end).
// No number is offered again, whatever came of it.
TEST_F(EngineTest, TheAuditLogHoldsEveryAttempt) {
    listAndChoose(kModuleId);
    std::vector<std::string> answers = {"OK", "ERROR", "", ""};
    size_t asked = 0;
    std::string logWhenRequestArrived;
    module.answer = [&](const std::string& request) {
        if (request.find("AT+MAC=") == std::string::npos) return std::vector<std::string>{};
        logWhenRequestArrived = kittest::readFile(macAuditFile);
        const std::string word = answers[asked++];
        return word.empty() ? std::vector<std::string>{}
                            : std::vector<std::string>{std::string("<") + kModuleId + ">," + word};
    };
    const std::string mac = "4E:" + today();
    for (int i = 0; i < 2; ++i) {
        const size_t shown = view.messages.size();
        engine->setMac(view.macFields());
        ASSERT_TRUE(loop.runUntil([&] { return view.messages.size() > shown; }, 5s));
    }
    EXPECT_NE(logWhenRequestArrived.find(mac + ":00:01,reserved\n"), std::string::npos)
        << logWhenRequestArrived;
    engine->setMac(view.macFields());
    ASSERT_TRUE(runUntilRequests(3));
    engine->search();  // the third request is left without an answer
    ASSERT_TRUE(runUntilRequests(4));
    EXPECT_EQ(view.texts[Control::Edit_Num2], "03");
    engine->setMac(view.macFields());
    ASSERT_TRUE(runUntilRequests(5));
    const std::string day = macDay(view);
    engine.reset();  // and so is the fourth
    EXPECT_EQ(MacSerialStore(macSerialFile).next(day), 4);

    std::vector<std::string> lines;
    std::string text = kittest::readFile(macAuditFile);
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = text.substr(at, end - at);
        // Each line after the header begins with its time: "2025-06-14T10:22:33+0800,".
        lines.push_back(lines.empty() ? line : line.substr(line.find(',') + 1));
    }
    const std::string who = std::string(kModuleId) + ",127.0.0.2," + mac;
    EXPECT_EQ(lines,
              (std::vector<std::string>{"time,module identifier,module address,MAC sent,result",
                                        who + ":00:00,reserved", who + ":00:00,taken",
                                        who + ":00:01,reserved", who + ":00:01,refused (number unused)",
                                        who + ":00:02,reserved", who + ":00:02,no reply (number skipped)",
                                        who + ":00:03,reserved", who + ":00:03,no reply (number skipped)"}));
}

// Engines of several processes (threads here: each has its own open file, as a process would)
// move the day's serial at once: it ends at the largest number any of them recorded.
TEST(MacSerialStoreTest, SharedByManyAtOnceItNeverGoesBack) {
    kittest::TempDir dir;
    const std::string path = dir.file("sub/modkeeper-mac.ini");
    constexpr int kWriters = 4, kSteps = 150;
    std::vector<std::thread> writers;
    std::atomic<bool> wentBack{false};
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            MacSerialStore store(path);
            std::uint16_t seen = 0;
            for (int step = 0; step < kSteps; ++step) {
                const std::uint16_t kept =
                    store.advanceTo("26-12-14", static_cast<std::uint16_t>(step * kWriters + w));
                if (kept < seen) wentBack = true;
                seen = kept;
            }
        });
    }
    for (std::thread& t : writers) t.join();
    EXPECT_FALSE(wentBack);
    EXPECT_EQ(MacSerialStore(path).next("26-12-14"), kSteps * kWriters - 1);
}

// Stations sharing one store take numbers at once (threads here, each with its own store, as a
// process would have): no number is taken twice, and none is skipped.
TEST(MacSerialStoreTest, NumbersTakenAtOnceAreNeverTakenTwice) {
    kittest::TempDir dir;
    const std::string path = dir.file("modkeeper-mac.ini");
    constexpr int kTakers = 4, kTakes = 50;
    std::vector<std::vector<std::uint32_t>> taken(kTakers);
    std::vector<std::thread> takers;
    for (int t = 0; t < kTakers; ++t) {
        takers.emplace_back([&, t] {
            MacSerialStore store(path);
            for (int i = 0; i < kTakes; ++i)
                taken[static_cast<size_t>(t)].push_back(store.take("26-12-15", {}).value_or(99999));
        });
    }
    for (std::thread& t : takers) t.join();
    std::vector<std::uint32_t> all;
    for (const auto& numbers : taken) all.insert(all.end(), numbers.begin(), numbers.end());
    std::sort(all.begin(), all.end());
    std::vector<std::uint32_t> expected(kTakers * kTakes);
    std::iota(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(all, expected);

    // A number asked for below the next is taken as asked and the next stays; past the day's
    // last nothing is taken; a number kept from days of more serials counts as the day's end.
    MacSerialStore store(path);
    EXPECT_EQ(store.take("26-12-15", 3u), 3u);
    EXPECT_EQ(store.next("26-12-15"), 200u);
    EXPECT_EQ(store.take("26-12-15", 9999u), 9999u);
    EXPECT_EQ(store.take("26-12-15", {}), MacSerialStore::kDayUsedUp);
    kittest::writeFile(path, "[MacSerial]\nday=26-12-16\nnext=12000\n");
    EXPECT_EQ(store.next("26-12-16"), MacSerialStore::kDayUsedUp);
}

TEST_F(EngineTest, NoMacRequestLeavesWithoutItsRecord) {
    listAndChoose(kModuleId);
    std::filesystem::create_directories(macAuditFile);  // the log cannot be opened for writing
    engine->setMac(view.macFields());
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_EQ(view.messages[0].text, "MAC记录文件无法写入，未设置MAC");
    EXPECT_EQ(engine->values().ExchangeState, esIdle);
    engine->readVersion();
    ASSERT_TRUE(runUntilRequests(1));
    EXPECT_TRUE(module.requests[0].ends_with("AT+VER=?\r\n"));
}

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

TEST(OwnDatagramFilter, DropsOnlyWhatComesFromTheAddress) {
    kit::PollNotifier loop;
    FakeModule receiver(loop, "127.0.0.1");
    FakeModule own(loop, "127.0.0.5");
    FakeModule other(loop, "127.0.0.6");
    ASSERT_TRUE(upgrade::dropDatagramsFrom(receiver.fd(), addressOf("127.0.0.5")));
    own.sendTo(receiver, "from own");
    other.sendTo(receiver, "from other");
    own.sendTo(receiver, "from own again");
    other.sendTo(receiver, "last");
    ASSERT_TRUE(loop.runUntil([&] { return receiver.requests.size() >= 2; }, 5s));
    EXPECT_EQ(receiver.requests, (std::vector<std::string>{"from other", "last"}));
}

}  // namespace
}  // namespace enginetest
