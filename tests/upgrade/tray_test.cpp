// modkeeper-cli's tray on loopback: modules upgraded at most so many at once, the next starting
// as one ends; MAC serial numbers given with --serial going on past the ones used; a stop that
// ends every run; the run's exit status.
#include "tray.h"

#include <algorithm>

#include "engine_fixture.h"
#include "scripted_module.h"

namespace enginetest {
namespace {

using namespace modkeeper_cli;

// Modules of one host on 127.0.0.2, each answering the requests that name it; set-MAC requests
// get the answer of macReplies (none when empty).
class TrayTest : public ::testing::Test {
protected:
    TrayTest() {
        host.answer = [this](const std::string& request) {
            for (ScriptedModule& m : modules) {
                if (request.rfind("<" + m.id + ">", 0) != 0) continue;
                if (const size_t at = request.find("AT+MAC="); at != std::string::npos) {
                    macsSent.push_back(m.id + " " + request.substr(at + 7, 17));
                    const std::string word = macReplies[m.id];
                    return word.empty() ? std::vector<std::string>{}
                                        : std::vector<std::string>{m.reply(word)};
                }
                return m.answer(request);
            }
            return std::vector<std::string>{};
        };
        settings.engine.localPort = 0;
        settings.engine.modulePort = host.port();
        settings.engine.requestAddress = host.address();
        settings.engine.tickMs = 20;
        settings.engine.finalTickMs = 40;
        settings.engine.macSerialFile = records.file("mac.ini");
        settings.engine.macAuditFile = records.file("mac.csv");
        settings.engine.upgradeAuditFile = records.file("upgrade.csv");
        settings.adapter = "127.0.0.1";
        settings.macWait = 300ms;
    }

    void addModules(int n) {
        modules.resize(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k)
            modules[static_cast<size_t>(k)].id = "02:00:00:00:00:0" + std::to_string(k + 1);
    }

    std::unique_ptr<Tray> makeTray(Tray::Plan plan) {
        std::vector<upgrade::ModuleEntry> entries;
        for (const ScriptedModule& m : modules) entries.push_back({host.address(), m.id});
        auto tray = std::make_unique<Tray>(loop, link, settings, entries, std::move(plan));
        tray->ended = [this](const ModuleResult& r) { endOrder.push_back(r.id); };
        return tray;
    }

    std::vector<ModuleResult> resultsOf(const Tray& tray) const {
        std::vector<ModuleResult> results;
        for (const auto& run : tray.runs()) results.push_back(run->result());
        return results;
    }

    kittest::TempDir records;
    kit::PollNotifier loop;
    FakeModule host{loop, "127.0.0.2"};
    upgrade::SharedModuleLink link{loop};
    ModuleRun::Settings settings;
    std::vector<ScriptedModule> modules;
    std::map<std::string, std::string> macReplies;
    std::vector<std::string> macsSent;
    std::vector<std::string> endOrder;
};

// Three modules, two at once: the third starts only once one of the first two has ended; the
// refusing one fails alone, and the run's status says a module failed.
TEST_F(TrayTest, UpgradesRunAtMostSoManyAtOnceAndEachEndsOnItsOwn) {
    addModules(3);
    modules[1].errorAtPacket = 2;
    const auto image = std::make_shared<const std::string>(kittest::randomBytes(400, 7));
    auto tray = makeTray({Command::Upgrade, "tray.bin", image, 2, std::nullopt});
    size_t mostAtOnce = 0;
    for (ScriptedModule& m : modules) {
        m.onStart = [&] {
            const auto& runs = tray->runs();
            mostAtOnce = std::max<size_t>(
                mostAtOnce, static_cast<size_t>(std::count_if(runs.begin(), runs.end(), [](const auto& r) {
                    return r->started() && !r->ended();
                })));
        };
    }
    tray->start();
    EXPECT_FALSE(tray->runs()[2]->started());
    ASSERT_TRUE(loop.runUntil([&] { return tray->allEnded(); }, 30s));

    EXPECT_EQ(mostAtOnce, 2u);
    EXPECT_EQ(modules[2].starts, 1);
    EXPECT_NE(std::find(endOrder.begin(), endOrder.end(), modules[2].id), endOrder.begin());
    const std::vector<ModuleResult> results = resultsOf(*tray);
    ASSERT_EQ(results.size(), 3u);
    for (size_t k : {0u, 2u}) {
        EXPECT_EQ(results[k].code, kDone) << results[k].message;
        EXPECT_EQ(results[k].version, "APP 2.0");
        EXPECT_EQ(results[k].packetsSent, 10u);
        EXPECT_TRUE(modules[k].upgraded);
    }
    EXPECT_EQ(results[1].code, kModuleFailed);
    EXPECT_EQ(results[1].message, "升级已失败!");
    EXPECT_TRUE(results[1].version.empty());
    EXPECT_EQ(results[1].packetsSent, 2u);
    EXPECT_EQ(overallExitCode(results), kModuleFailed);
}

// --serial 7: every number is reserved before its request leaves, so the next module gets the
// next number whether the module took its own, refused it or did not answer.
TEST_F(TrayTest, GivenSerialNumbersGoOnPastTheOnesUsed) {
    addModules(4);
    macReplies = {{modules[0].id, "OK"}, {modules[1].id, "ERROR"}, {modules[3].id, "OK"}};
    auto tray = makeTray({Command::SetMac, {}, nullptr, 1, 7});
    tray->start();
    ASSERT_TRUE(loop.runUntil([&] { return tray->allEnded(); }, 30s));

    ASSERT_EQ(macsSent.size(), 4u);
    const std::string day = macsSent[0].substr(modules[0].id.size() + 1, 12);  // "4E:yy:mm:dd:"
    EXPECT_EQ(macsSent, (std::vector<std::string>{
                            modules[0].id + " " + day + "00:07", modules[1].id + " " + day + "00:08",
                            modules[2].id + " " + day + "00:09", modules[3].id + " " + day + "00:10"}));
    const std::vector<ModuleResult> results = resultsOf(*tray);
    EXPECT_EQ(results[0].code, kDone);
    EXPECT_EQ(results[0].mac, day + "00:07");
    EXPECT_EQ(results[1].code, kModuleFailed);
    EXPECT_EQ(results[1].message, "设置MAC失败");
    EXPECT_EQ(results[2].code, kModuleFailed);
    EXPECT_EQ(results[3].code, kDone);
    EXPECT_EQ(tray->nextSerial(), 11u);
    EXPECT_EQ(overallExitCode(results), kModuleFailed);
}

// --serial below the day's next may hand out an address twice: refused, unless the user says so.
TEST_F(TrayTest, ASerialBelowTheDaysNextIsRefusedUnlessReuseIsAsked) {
    addModules(1);
    macReplies = {{modules[0].id, "OK"}};
    for (const bool reuse : {false, true}) {
        SCOPED_TRACE(reuse ? "--reuse-serial" : "refused");
        auto first = makeTray({Command::SetMac, {}, nullptr, 1, std::nullopt});
        first->start();
        ASSERT_TRUE(loop.runUntil([&] { return first->allEnded(); }, 10s));
        macsSent.clear();
        auto tray = makeTray({Command::SetMac, {}, nullptr, 1, 0, {}, reuse});
        tray->start();
        ASSERT_TRUE(loop.runUntil([&] { return tray->allEnded(); }, 10s));
        const ModuleResult& r = tray->runs()[0]->result();
        EXPECT_EQ(r.code, reuse ? kDone : kNotSent) << r.message;
        EXPECT_EQ(macsSent.size(), reuse ? 1u : 0u);
        if (!reuse) {
            EXPECT_NE(r.message.find("--reuse-serial"), std::string::npos) << r.message;
        }
    }
}

// A stop ends the run under way and the ones not started, and starts no other.
TEST_F(TrayTest, AStopEndsEveryRunAndStartsNoOther) {
    addModules(2);
    modules[0].silentFromPacket = 1;
    auto tray =
        makeTray({Command::Upgrade, "tray.bin", std::make_shared<const std::string>(4000, 'x'), 1, {}});
    tray->start();
    ASSERT_TRUE(loop.runUntil([&] { return !modules[0].packets.empty(); }, 10s));
    tray->stop(kInterrupted, "stopped by the user");
    EXPECT_TRUE(tray->allEnded());
    loop.runUntil([] { return false; }, 200ms);
    EXPECT_EQ(modules[1].starts, 0);
    const std::vector<ModuleResult> results = resultsOf(*tray);
    EXPECT_EQ(results[0].message, "stopped by the user");
    EXPECT_EQ(results[1].message, "not started: stopped by the user");
    EXPECT_EQ(overallExitCode(results), kInterrupted);
}

TEST(OverallExitCodeTest, DoneOnlyWhenEveryModuleIsDoneElseTheSharedStatus) {
    const auto codes = [](std::vector<int> codes) {
        std::vector<ModuleResult> results;
        for (int c : codes) {
            ModuleResult& r = results.emplace_back();
            r.code = c;
        }
        return overallExitCode(results);
    };
    EXPECT_EQ(codes({}), kDone);
    EXPECT_EQ(codes({kDone, kDone}), kDone);
    EXPECT_EQ(codes({kDone, kTimedOut, kTimedOut}), kTimedOut);
    EXPECT_EQ(codes({kNoSuchModule, kDone}), kNoSuchModule);
    EXPECT_EQ(codes({kNotSent, kBadFile}), kModuleFailed);
}

}  // namespace
}  // namespace enginetest
