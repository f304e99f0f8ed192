// The engine's link on loopback: what it sends, how it dispatches replies by exchange state,
// the module list, and the MAC row.
#include "adapters.h"
#include "engine_fixture.h"
#include "mac_fields.h"
#include "own_datagram_filter.h"

namespace enginetest {
namespace {

using namespace upgrade;

class EngineTest : public LoopbackEngineTest {
protected:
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
    const MacDate today = MacDateOf(TodayShortDate());
    EXPECT_EQ(view.texts[Control::Edit_Year], std::to_string(today.year));
    EXPECT_EQ(view.texts[Control::Edit_Month], TwoDigitText(today.month));
    EXPECT_EQ(view.texts[Control::Edit_Day], TwoDigitText(today.day));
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
    EXPECT_EQ(view.lines, (std::vector<std::string>{"192.168.1.199  id-1", "192.168.1.199  id-2",
                                                    "192.168.1.198  " + longest,
                                                    "192.168.1.198  no-close-mark", "192.168.1.198  id-3"}));
    EXPECT_EQ(engine->values().ModuleTable[0].ModuleIP, a);
    EXPECT_EQ(engine->values().ModuleCount, 5);

    // The table holds 250 modules; the 251st is not listed.
    for (int i = 0; i < 300; ++i) receive("<m" + std::to_string(i) + ">,OK", b);
    EXPECT_EQ(engine->values().ModuleCount, kModuleTableSize);
    EXPECT_EQ(view.lines.size(), 250u);
    EXPECT_EQ(view.lines.back(), "192.168.1.198  m244");

    // A reply after another action moved the state away is not listed.
    engine->readVersion();
    receive("<late>,OK", a);
    EXPECT_EQ(view.lines.size(), 250u);
}

TEST_F(EngineTest, TheLongestListedIdentifierStillFitsEveryRequest) {
    const std::string longest(kMaxModuleIdLength, 'x');
    engine->search();
    receive("<" + longest + ">,OK");
    engine->chooseModule(0);
    view.texts[Control::Edit_Num1] = "123";
    view.texts[Control::Edit_Num2] = "45";
    engine->setMac();
    engine->readVersion();
    ASSERT_TRUE(runUntilRequests(3));
    EXPECT_EQ(module.requests[1], frame(longest) + "AT+MAC=4E:" + view.texts[Control::Edit_Year] + ":" +
                                      view.texts[Control::Edit_Month] + ":" + view.texts[Control::Edit_Day] +
                                      ":123:45\r\n");
    EXPECT_EQ(module.requests[2], frame(longest) + "AT+VER=?\r\n");
}

// One row per state: a reply from the module port of another address, and what it does.
struct DispatchCase {
    std::uint8_t state;
    std::string reply;
    bool fromSelectedModule;
    std::uint8_t stateAfter;
    std::vector<std::string> log;
};

TEST_F(EngineTest, RepliesAreHandledByTheExchangeStateAlone) {
    const std::string version = std::string("<") + kModuleId + ">,+VER:";
    const std::vector<DispatchCase> cases = {
        {esIdle, "<m>,OK\r\n", true, esIdle, {}},
        {esSearchSending, "<m>,OK\r\n", true, esSearchSending, {}},
        {esVersionWait, version + "APP 1.0", true, esVersionWait, {"text LaVersion=APP 1.0"}},
        {esVersionWait, "<m>,OK", false, esVersionWait, {"text LaVersion="}},
        {esStartPending, "<m>,OK\r\n", true, esStartPending, {}},
        {esStartWait, "<m>,OK\r\n", true, esBootQuery, {}},
        {esStartWait, "<m>,ERROR\r\n", true, esStartPending, {}},
        {esBootQuery, version + "BOOT 1.0", true, esBootQuery, {}},
        {esBootWait, version + "BOOT 1.0", false, esBootQuery, {}},  // another module's bootloader
        {esBootWait, version + "APP 1.0", true, esBootQuery, {}},
        {esPacketPrepare, "<m>,OK\r\n", true, esPacketPrepare, {}},
        {esPacketWait, "<m>,WAIT\r\n", true, esPacketWait, {}},
        {esPacketWait,
         "<m>,ERROR OK\r\n",
         true,
         esIdle,
         {"enable But_UpData 1", "enable ListBox_IP_Port 1", "message 升级已失败!|Warning|16",
          "enable ListBox_IP_Port 1", "enable Button4 1", "enable Button2 1"}},
        {esMacWait, "<m>,ERROR\r\n", true, esMacWait, {"message 设置MAC失败|提示|1"}},
        {esMacWait,
         "<m>,OK\r\n",
         false,
         esIdle,
         {"text Edit_Num1=00", "text Edit_Num2=01", "message 设置MAC成功|提示|1"}},
        {esFinalVersion,
         version + "APP 2.0",
         true,
         esFinalVersion,
         {"text LaVersion=APP 2.0", "enable ListBox_IP_Port 1", "enable Button4 1", "enable Button2 1",
          "message 升级已完成!|提示|0"}},
    };
    listAndChoose(kModuleId);
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE("state " + std::to_string(c.state) + " reply " + c.reply);
        values().MacSerial = 0;
        values().ExchangeState = c.state;
        view.log.clear();
        receive(c.reply, c.fromSelectedModule ? module.address() : addressOf("127.0.0.3"));
        EXPECT_EQ(engine->values().ExchangeState, c.stateAfter);
        EXPECT_EQ(view.log, c.log);
    }
    EXPECT_FALSE(engine->linkActive());  // the completion closed the link
}

TEST_F(EngineTest, OwnDatagramsAndOtherPortsAreDroppedAndOnlyAModulesClearsTheReplyWait) {
    const int otherPort = module.port() == 5001 ? 5002 : 5001;
    struct Case {
        std::uint32_t from;
        int port;
        int replyWaitTicksAfter;
    };
    for (const Case c :
         {Case{engine->values().HostIp, module.port(), 5}, Case{module.address(), otherPort, 0}}) {
        values().ExchangeState = esStartWait;
        counters().ReplyWaitTicks = 5;
        receive("<m>,OK\r\n", c.from, c.port);
        EXPECT_EQ(engine->values().ExchangeState, esStartWait);
        EXPECT_EQ(engine->counters().ReplyWaitTicks, c.replyWaitTicksAfter);
    }
}

TEST_F(EngineTest, SetMacSendsTheSixFieldsAndAdvancesTheSerialWhenTheModuleTakesIt) {
    module.answer = [](const std::string& request) {
        return std::vector<std::string>{request.find("AT+MAC=") != std::string::npos ? "<m>,OK\r\n"
                                                                                     : "<m>,?"};
    };
    view.texts[Control::Edit_Num1] = "01";
    view.texts[Control::Edit_Num2] = "99";
    engine->serialFieldsChanged();
    EXPECT_EQ(engine->values().MacSerial, 199);

    engine->setMac();
    EXPECT_EQ(engine->values().ExchangeState, esMacWait);
    ASSERT_TRUE(loop.runUntil([&] { return !view.messages.empty(); }, 5s));
    const std::string date = view.texts[Control::Edit_Year] + ":" + view.texts[Control::Edit_Month] + ":" +
                             view.texts[Control::Edit_Day];
    EXPECT_EQ(module.requests[0], frame("00:00:00:00:00:00") + "AT+MAC=4E:" + date + ":01:99\r\n");
    EXPECT_EQ(view.messages[0].text, "设置MAC成功");
    EXPECT_EQ(engine->values().MacSerial, 200);
    EXPECT_EQ(view.texts[Control::Edit_Num1], "02");
    EXPECT_EQ(view.texts[Control::Edit_Num2], "00");
    EXPECT_EQ(engine->values().ExchangeState, esIdle);

    // Fields typed longer than the request buffer are cut at its end.
    view.texts[Control::Edit_Num2] = std::string(300, '7');
    engine->setMac();
    ASSERT_TRUE(runUntilRequests(2));
    EXPECT_EQ(module.requests[1].size(), kMacRequestSize - 1);

    // With the link closed nothing is sent and the state stays: the next request the module
    // sees is the version query made after reopening.
    engine->toggleLink();
    ASSERT_FALSE(engine->linkActive());
    values().ExchangeState = esIdle;
    engine->setMac();
    EXPECT_EQ(engine->values().ExchangeState, esIdle);
    engine->toggleLink();
    engine->readVersion();
    ASSERT_TRUE(runUntilRequests(3));
    EXPECT_TRUE(module.requests[2].ends_with("AT+VER=?\r\n"));
    EXPECT_EQ(module.requests.size(), 3u);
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
    ASSERT_TRUE(upgrade::DropDatagramsFrom(receiver.fd(), addressOf("127.0.0.5")));
    own.sendTo(receiver, "from own");
    other.sendTo(receiver, "from other");
    own.sendTo(receiver, "from own again");
    other.sendTo(receiver, "last");
    ASSERT_TRUE(loop.runUntil([&] { return receiver.requests.size() >= 2; }, 5s));
    EXPECT_EQ(receiver.requests, (std::vector<std::string>{"from other", "last"}));
}

}  // namespace
}  // namespace enginetest
