// The firmware upgrade on loopback against a scripted module: the packets on the wire, the
// road from the start request to the final version, and every way it ends, with the order of
// messages and state changes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "child_process.h"
#include "engine_fixture.h"
#include "scripted_module.h"

namespace enginetest {
namespace {

using namespace upgrade;

class TransferTest : public LoopbackEngineTest {
protected:
    TransferTest() {
        module.answer = [this](const std::string& request) { return script.answer(request); };
        // The module is listed and chosen, as the user does before an upgrade.
        listAndChoose(kModuleId);
        view.log.clear();
    }

    std::string writeFirmware(size_t size) { return enginetest::writeFirmware(view, path, size); }
    bool upgradeUntilMessage() { return enginetest::upgradeUntilMessage(*engine, loop, view, 20s); }

    kittest::TempDir dir;
    const std::string path = dir.file("firmware.bin");
    ScriptedModule script;
};

class TransferSizeTest : public TransferTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(TransferSizeTest, FileArrivesWholeInDescendingPacketsAndTheNewVersionIsShown) {
    const std::string file = writeFirmware(GetParam());
    ASSERT_TRUE(upgradeUntilMessage());

    EXPECT_EQ(checkPackets(script.packets, frame(kModuleId), file), file);
    const uint32_t n = static_cast<uint32_t>(script.packets.size());
    EXPECT_EQ(view.progressMax, n);
    EXPECT_EQ(view.messages.back().text, "升级已完成!");
    EXPECT_EQ(view.messages.back().flags, mb::Ok);
    EXPECT_EQ(view.texts[Control::LaVersion], "APP 2.0");
    EXPECT_EQ(engine->values().ExchangeState, esFinalVersion);
    EXPECT_FALSE(engine->timerActive());
    EXPECT_FALSE(engine->linkActive());

    // From the last packet's OK to the completion, step by step. A loaded host may let the final
    // timer ask again before the reply is handled: each query empties the version label once.
    std::vector<std::string> steps = view.logFrom("progress " + std::to_string(n));
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
    EXPECT_EQ(steps, (std::vector<std::string>{"progress " + std::to_string(n), "enable But_UpData 1",
                                               "enable ListBox_IP_Port 1", "progress 0",
                                               "text LaVersion=", "text LaVersion=APP 2.0", "version APP 2.0",
                                               "enable ListBox_IP_Port 1", "enable Button4 1",
                                               "enable Button2 1", "message 升级已完成!|提示|0"}));
}

INSTANTIATE_TEST_SUITE_P(Sizes, TransferSizeTest, ::testing::Values(1, 39, 40, 41, 80, 81, 4000));

TEST_F(TransferTest, WithoutHostMacPacketsKeepTheirFixedLengths) {
    values().HostMac.clear();
    const std::string file = writeFirmware(81);
    ASSERT_TRUE(upgradeUntilMessage());
    EXPECT_EQ(view.messages.back().text, "升级已完成!");
    EXPECT_EQ(checkPackets(script.packets, "<" + std::string(kModuleId) + ">,<>,", file), file);
}

TEST_F(TransferTest, StartIsSentAgainUntilTheModuleAnswersOk) {
    script.refuseStarts = 2;
    writeFirmware(100);
    ASSERT_TRUE(upgradeUntilMessage());
    EXPECT_EQ(script.starts, 3);
    EXPECT_EQ(view.messages.back().text, "升级已完成!");
}

struct RefusalCase {
    const char* name;
    std::function<void()> prepare;
    const char* message;
};

// What cannot work is refused at the click, before the module is asked to leave its application:
// nothing is sent, no timer runs, the state stays.
TEST_F(TransferTest, AnUpgradeThatCannotWorkIsRefusedAtTheClick) {
    const char* const badPath = "message 固件路径有误,请重新选择路径！|提示|1";
    const std::vector<RefusalCase> cases = {
        {"no path", [this] { view.texts[Control::Edt_Path] = ""; }, "message 请选择固件路径|提示|1"},
        {"missing file", [this] { std::filesystem::remove(path); }, badPath},
        {"empty file", [this] { writeFirmware(0); }, badPath},
        {"directory", [this] { view.texts[Control::Edt_Path] = dir.path(); }, badPath},
        // Opening a FIFO for reading would wait for a writer.
        {"FIFO",
         [this] {
             std::filesystem::remove(path);
             ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
         },
         badPath},
        // Its size in 32 bits would be 40.
        {"over 4 GiB", [this] { std::filesystem::resize_file(path, (1ull << 32) + 40); }, badPath},
        // The 16-bit count of packets to follow would wrap.
        {"65537 packets", [this] { std::filesystem::resize_file(path, 65536 * 40 + 1); }, badPath},
        // The last packet, L + 53 bytes, holds 34 identifier characters.
        {"identifier of 18 characters", [this] { listAndChoose("02:00:00:00:00:012"); },
         "message 模块标识过长，固件包装不下，不能升级此模块|Warning|16"},
        {"identifier of 35 characters without host MAC",
         [this] {
             values().HostMac.clear();
             listAndChoose(std::string(35, 'i'));
         },
         "message 模块标识过长，固件包装不下，不能升级此模块|Warning|16"},
        // No upgrade starts without its record.
        {"upgrade log unwritable", [this] { std::filesystem::create_directories(upgradeAuditFile); },
         "message 升级记录文件无法写入，未升级|Warning|16"},
    };
    std::vector<std::string> names;
    for (const RefusalCase& c : cases) names.push_back(c.name);
    // Permissions do not keep root from reading.
    if (geteuid() != 0) {
        names.push_back("unreadable");
    }
    const std::string hostMac = engine->values().HostMac;
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        writeFirmware(100);
        values().HostMac = hostMac;
        listAndChoose(kModuleId);
        if (i < cases.size()) {
            cases[i].prepare();
        } else {
            ASSERT_EQ(chmod(path.c_str(), 0), 0);
        }
        view.log.clear();
        engine->startUpgrade(view.path());
        EXPECT_EQ(view.log, std::vector<std::string>{i < cases.size() ? cases[i].message : badPath});
        EXPECT_FALSE(engine->timerActive());
        EXPECT_FALSE(engine->transferRunning());
        EXPECT_EQ(engine->values().ExchangeState, esIdle);
        std::filesystem::remove(path);
        std::filesystem::remove_all(upgradeAuditFile);
    }
    EXPECT_TRUE(module.requests.empty());

    // The largest file the count can tell is taken.
    values().HostMac = hostMac;
    listAndChoose(kModuleId);
    writeFirmware(0);
    std::filesystem::resize_file(path, 65536 * 40);
    engine->startUpgrade(view.path());
    EXPECT_TRUE(engine->transferRunning());
    EXPECT_EQ(engine->values().ExchangeState, esStartPending);
}

TEST_F(TransferTest, IdentifiersOfUpTo34CharactersTogetherFillThePacketsExactly) {
    const std::string id(34, 'i');
    values().HostMac.clear();
    listAndChoose(id);
    module.answer = [this, id](const std::string& request) {
        std::vector<std::string> replies = script.answer(request);
        for (std::string& r : replies) r.replace(1, std::strlen(kModuleId), id);
        return replies;
    };
    const std::string file = writeFirmware(121);
    ASSERT_TRUE(upgradeUntilMessage());
    EXPECT_EQ(view.messages.back().text, "升级已完成!");
    EXPECT_EQ(checkPackets(script.packets, "<" + id + ">,<>,", file), file);
}

// A file that is gone when the first bootloader query would read it ends the upgrade there: the
// module is in its bootloader by then, and only the upgrade button comes back.
TEST_F(TransferTest, AFileGoneBeforeTheFirstBootloaderQueryEndsTheUpgradeThere) {
    writeFirmware(100);
    script.onStart = [this] { std::filesystem::remove(path); };
    ASSERT_TRUE(upgradeUntilMessage());
    EXPECT_EQ(view.messages.back().stateAtShow, esBootQuery);
    EXPECT_EQ(
        view.logFrom("message"),
        (std::vector<std::string>{"message 固件路径有误,请重新选择路径！|提示|1", "enable But_UpData 1"}));
    EXPECT_EQ(engine->values().ExchangeState, esIdle);
    EXPECT_FALSE(engine->timerActive());
    EXPECT_FALSE(view.enabled.at(Control::ListBox_IP_Port));
    EXPECT_FALSE(view.enabled.at(Control::Button2));
    EXPECT_FALSE(view.enabled.at(Control::Button4));
    EXPECT_TRUE(script.packets.empty());
}

TEST_F(TransferTest, NoBootloaderFailsAfterItsTicksAndGoesIdleOnlyAfterTheMessage) {
    script.entersBootloader = false;
    writeFirmware(100);
    ASSERT_TRUE(upgradeUntilMessage());
    EXPECT_EQ(view.messages.back().text, "下位机程序没有转入底层，升级失败");
    EXPECT_NE(view.messages.back().stateAtShow, esIdle);
    EXPECT_EQ(view.logFrom("enable But_UpData 1"),
              (std::vector<std::string>{"enable But_UpData 1", "enable ListBox_IP_Port 1",
                                        "message 下位机程序没有转入底层，升级失败|Warning|16",
                                        "enable ListBox_IP_Port 1", "enable Button4 1", "enable Button2 1",
                                        "progress 0"}));
    EXPECT_EQ(engine->values().ExchangeState, esIdle);
    EXPECT_EQ(engine->counters().BootWaitTicks, 0u);
    EXPECT_FALSE(engine->timerActive());
    EXPECT_TRUE(script.packets.empty());
}

TEST_F(TransferTest, ErrorFromThePacketFailsTheUpgradeAndKeepsTheProgress) {
    script.errorAtPacket = 3;
    writeFirmware(400);
    ASSERT_TRUE(upgradeUntilMessage());
    EXPECT_EQ(view.messages.back().text, "升级已失败!");
    EXPECT_EQ(view.messages.back().stateAtShow, esIdle);
    EXPECT_EQ(script.packets.size(), 3u);
    EXPECT_EQ(view.progress, 3u);
    EXPECT_EQ(view.progressMax, 10u);
    EXPECT_FALSE(engine->timerActive());
    EXPECT_TRUE(view.enabled.at(Control::Button2));
}

TEST_F(TransferTest, ASilentModuleEndsInTheReplyTimeoutWithTheStateKept) {
    script.silentFromPacket = 2;
    writeFirmware(400);
    ASSERT_TRUE(upgradeUntilMessage());
    EXPECT_EQ(view.messages.back().text, "应答超时");
    EXPECT_EQ(view.logFrom("enable But_UpData 1"),
              (std::vector<std::string>{"enable But_UpData 1", "enable ListBox_IP_Port 1",
                                        "message 应答超时|Warning|16", "enable ListBox_IP_Port 1",
                                        "enable Button4 1", "enable Button2 1"}));
    EXPECT_EQ(engine->values().ExchangeState, esPacketWait);
    EXPECT_EQ(view.messages.back().stateAtShow, esPacketWait);
    EXPECT_EQ(view.progress, 2u);
    EXPECT_FALSE(engine->timerActive());
}

// After the last packet only the chosen module's answer to the version query, from firmware
// other than its bootloader, completes the upgrade. Anything else (silence, the bootloader still
// answering, a late duplicate of the last "OK", an ERROR, another module's version) is ignored
// while the timer keeps asking, and the final timeout ends the upgrade as a failure of its own,
// idle at once. The computer hears its own version queries too.
TEST_F(TransferTest, OnlyTheNewFirmwaresVersionCompletesTheUpgrade) {
    struct FinalCase {
        const char* name;
        std::vector<std::string> answer;  // to each version query after the last packet
        bool done;
    };
    const std::vector<FinalCase> cases = {
        {"silent", {}, false},
        {"still in the bootloader", {"+VER:BOOT 1.0"}, false},
        {"a duplicated OK", {"OK\r\n"}, false},
        {"ERROR", {"ERROR\r\n"}, false},
        {"the bootloader's OK, then its version", {"OK\r\n", "+VER:BOOT 1.0"}, false},
        {"an OK, then the new version", {"OK\r\n", "+VER:APP 2.0"}, true},
    };
    script.echo = [this](const std::string& request) {
        engine->onDatagram(module.port(), engine->values().HostIp, request.data(),
                           static_cast<int>(request.size()));
    };
    writeFirmware(100);
    for (const FinalCase& c : cases) {
        SCOPED_TRACE(c.name);
        script.afterUpgrade = c.answer;
        script.upgraded = false;
        ASSERT_TRUE(upgradeUntilMessage());
        if (c.done) {
            EXPECT_EQ(view.messages.back().text, "升级已完成!");
            EXPECT_EQ(view.versions.back(), "APP 2.0");
            EXPECT_EQ(view.upgradeOutcomes.back(), UpgradeOutcome::Done);
            continue;
        }
        EXPECT_EQ(view.messages.back().text, "新固件没有应答，升级失败");
        EXPECT_EQ(view.upgradeOutcomes.back(), UpgradeOutcome::NoNewFirmware);
        EXPECT_EQ(view.messages.back().stateAtShow, esIdle);
        EXPECT_EQ(engine->values().ExchangeState, esIdle);
        EXPECT_FALSE(engine->timerActive());
        EXPECT_TRUE(engine->linkActive());  // only the completion closes the link
        EXPECT_TRUE(view.enabled.at(Control::But_UpData));
        EXPECT_TRUE(view.enabled.at(Control::Button2));
        EXPECT_TRUE(view.enabled.at(Control::Button4));
        EXPECT_TRUE(view.enabled.at(Control::ListBox_IP_Port));
        // The reply comes late: the upgrade is over and stays failed.
        receive(std::string("<") + kModuleId + ">,+VER:APP 2.0");
        EXPECT_EQ(view.upgradeOutcomes.back(), UpgradeOutcome::NoNewFirmware);
    }
    const std::string log = kittest::readFile(upgradeAuditFile);
    EXPECT_EQ(kittest::countOf(log, ",new firmware silent,3/3,新固件没有应答，升级失败\n"), 5u) << log;
    EXPECT_EQ(kittest::countOf(log, ",done,3/3,APP 2.0\n"), 1u) << log;
}

// Every packet's "OK" comes twice: the second is no answer to the packet sent meanwhile, so one
// packet at a time is in flight and each is sent once.
TEST_F(TransferTest, ADuplicatedOkPutsNoSecondPacketInFlight) {
    script.duplicateOks = true;
    script.beforeAnswering = [this](int packet) {
        EXPECT_EQ(engine->counters().PacketIndex, static_cast<std::uint32_t>(packet)) << "in flight";
    };
    const std::string file = writeFirmware(2000);
    ASSERT_TRUE(upgradeUntilMessage());
    EXPECT_EQ(view.messages.back().text, "升级已完成!");
    EXPECT_EQ(checkPackets(script.packets, frame(kModuleId), file), file);
}

struct FileChange {
    const char* name;
    std::function<void()> apply;
};

// Build systems rewrite firmware files in place, users choose another one: whatever happens to
// the file or the path once the transfer runs, the module receives the file as it was when the
// transfer began.
TEST_F(TransferTest, TheFileIsSentAsItWasWhenTheTransferBegan) {
    const std::vector<FileChange> changes = {
        {"another file chosen",
         [this] {
             kittest::writeFile(dir.file("other.bin"), std::string(300, 'Z'));
             view.texts[Control::Edt_Path] = dir.file("other.bin");
         }},
        {"rewritten in place with the same length",
         [this] { kittest::writeFile(path, std::string(200, 'Y')); }},
        {"replaced by another file",
         [this] {
             kittest::writeFile(path + ".new", std::string(200, 'X'));
             std::filesystem::rename(path + ".new", path);
         }},
        {"truncated", [this] { std::filesystem::resize_file(path, 50); }},
        {"grown", [this] { std::filesystem::resize_file(path, 4000); }},
        {"removed", [this] { std::filesystem::remove(path); }},
        {"turned into a FIFO",
         [this] {
             std::filesystem::remove(path);
             ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
         }},
    };
    for (const FileChange& change : changes) {
        SCOPED_TRACE(change.name);
        script = {};
        std::filesystem::remove(path);
        const std::string file = writeFirmware(200);
        script.beforeAnswering = [&](int packet) {
            if (packet == 2) change.apply();
        };
        ASSERT_TRUE(upgradeUntilMessage());
        EXPECT_EQ(view.messages.back().text, "升级已完成!");
        EXPECT_EQ(checkPackets(script.packets, frame(kModuleId), file), file);
        engine->toggleLink();  // the completion closed it
    }
}

// The reply to a MAC request would be taken for a packet's, and a packet's "OK" for the MAC's.
TEST_F(TransferTest, NoMacRequestIsSentWhileATransferRuns) {
    const std::string file = writeFirmware(200);
    script.beforeAnswering = [this](int packet) {
        if (packet == 2) engine->setMac(view.macFields());
    };
    engine->startUpgrade(view.path());
    ASSERT_TRUE(loop.runUntil([&] { return view.messages.size() == 2; }, 20s));
    EXPECT_EQ(view.messages[0].text, "正在升级固件，请在升级结束后再设置MAC");
    EXPECT_EQ(view.messages[1].text, "升级已完成!");
    EXPECT_EQ(checkPackets(script.packets, frame(kModuleId), file), file);
    for (const std::string& request : module.requests) EXPECT_EQ(request.find("AT+MAC="), std::string::npos);
    EXPECT_EQ(engine->values().MacSerial, 0);

    // Once it has ended, the request goes out (on the link the completion closed, opened again).
    engine->toggleLink();
    engine->setMac(view.macFields());
    ASSERT_TRUE(
        loop.runUntil([&] { return module.requests.back().find("AT+MAC=") != std::string::npos; }, 5s));
}

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

using namespace upgrade;

// The upgrade timer tick by tick: the test ticks the engine itself (the timer's own interval is
// too long to fire) and hands it the module's replies between ticks, so each row says on which
// tick an upgrade ends.
class TickTest : public LoopbackEngineTest {
protected:
    TickTest() : LoopbackEngineTest(slowTimer()) {
        listAndChoose(kModuleId);
        kittest::writeFile(path, std::string(40, 'f'));  // one packet
        view.texts[Control::Edt_Path] = path;
    }
    static EngineSettings slowTimer() {
        EngineSettings settings;
        settings.tickMs = settings.finalTickMs = 3'600'000;
        return settings;
    }

    kittest::TempDir dir;
    const std::string path = dir.file("firmware.bin");
};

struct TickCase {
    const char* name;
    std::map<int, std::vector<std::string>> repliesAfterTick;  // from the chosen module
    std::map<int, std::string> foreignAfterTick;               // from another station
    const char* message;
    int endTick;
};

TEST_F(TickTest, EachTimeoutEndsTheUpgradeOnItsOwnTick) {
    const std::string ok = std::string("<") + kModuleId + ">,OK\r\n";
    const std::string boot = std::string("<") + kModuleId + ">,+VER:BOOT 1.0";
    const std::string busy = std::string("<") + kModuleId + ">,BUSY\r\n";
    // Tick 1 sends the start request; a state is first seen by the tick after the one that
    // entered it, and the reply timeout comes on the 28th tick after that one without a reply.
    const std::vector<TickCase> cases = {
        {"silent module", {}, {}, "应答超时", 30},
        // In the bootloader states from tick 2 on: the 22nd tick there fails.
        {"no bootloader", {{1, {ok}}}, {}, "下位机程序没有转入底层，升级失败", 23},
        // The only packet goes out with the "BOOT" reply; esPacketWait is first seen on tick 3.
        {"packet never answered", {{1, {ok}}, {2, {boot}}}, {}, "应答超时", 31},
        {"a reply starts the count again", {{1, {ok}}, {2, {boot}}, {20, {busy}}}, {}, "应答超时", 48},
        // Another station on the port is no sign of the module.
        {"a foreign station broadcasting",
         {{1, {ok}}, {2, {boot}}},
         {{10, ok}, {20, ok}, {30, busy}},
         "应答超时",
         31},
        {"new firmware never answers", {{1, {ok}}, {2, {boot, ok}}}, {}, "应答超时", 31},
    };
    for (const TickCase& c : cases) {
        SCOPED_TRACE(c.name);
        view.messages.clear();
        engine->startUpgrade(view.path());
        int tick = 0;
        while (view.messages.empty() && tick < 100) {
            engine->onTick();
            ++tick;
            if (!view.messages.empty()) break;
            if (const auto r = c.repliesAfterTick.find(tick); r != c.repliesAfterTick.end()) {
                for (const std::string& reply : r->second) receive(reply);
            }
            if (const auto f = c.foreignAfterTick.find(tick); f != c.foreignAfterTick.end()) {
                receive(f->second, addressOf("127.0.0.9"));
            }
        }
        ASSERT_EQ(view.messages.size(), 1u);
        EXPECT_EQ(view.messages[0].text, c.message);
        EXPECT_EQ(tick, c.endTick);
        EXPECT_FALSE(engine->timerActive());
    }
}

}  // namespace
}  // namespace enginetest
