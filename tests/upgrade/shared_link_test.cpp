// Several engines upgrading at once over one shared link, against modules that share one
// address (as the modules of one modsim process do): each engine takes only its module's
// replies, so one module's refusal or an upgrade stopped midway leaves the others untouched.
#include <filesystem>

#include "engine_fixture.h"
#include "module_link.h"
#include "scripted_module.h"

namespace enginetest {
namespace {

using namespace upgrade;

// One engine on an endpoint of the shared link, with its own view.
struct EngineOnLink {
    EngineOnLink(kit::PollNotifier& loop, SharedModuleLink& shared, const EngineSettings& settings)
        : endpoint(shared.endpoint()), engine(loop, *endpoint, view, settings) {}

    std::unique_ptr<ModuleLink> endpoint;
    RecordingView view;
    UpgradeEngine engine;
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = text.substr(at, end - at);
        lines.push_back(line.substr(line.find(',') + 1));  // without the time
    }
    return lines;
}

TEST(SharedLinkTest, EachEngineTakesOnlyItsModulesRepliesAndOneFailingStopsNoOther) {
    kit::PollNotifier loop;
    FakeModule host(loop, "127.0.0.2");
    ScriptedModule good, refusing, stopped;
    good.id = "02:00:00:00:00:01";
    refusing.id = "02:00:00:00:00:02";
    refusing.errorAtPacket = 5;
    stopped.id = "02:00:00:00:00:03";
    // Requests go to the module they name; every reply leaves from the one address.
    host.answer = [&](const std::string& request) {
        for (ScriptedModule* m : {&good, &refusing, &stopped}) {
            if (request.rfind("<" + m->id + ">", 0) == 0) return m->answer(request);
        }
        return std::vector<std::string>{};
    };

    kittest::TempDir records;
    EngineSettings settings;
    settings.localPort = 0;
    settings.modulePort = host.port();
    settings.requestAddress = host.address();
    settings.tickMs = 20;
    settings.finalTickMs = 40;
    settings.macSerialFile = records.file("mac.ini");
    settings.macAuditFile = records.file("mac.csv");
    settings.upgradeAuditFile = records.file("upgrade.csv");

    std::string bytes(4000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + i / 97);
    const auto image = std::make_shared<const std::string>(bytes);

    SharedModuleLink shared(loop);
    std::vector<std::unique_ptr<EngineOnLink>> engines;
    for (ScriptedModule* m : {&good, &refusing, &stopped}) {
        auto& e = engines.emplace_back(std::make_unique<EngineOnLink>(loop, shared, settings));
        e->engine.startUp("127.0.0.1");
        ASSERT_TRUE(e->engine.linkActive());
        e->engine.chooseFoundModule({host.address(), m->id});
        EXPECT_EQ(e->engine.values().TargetId, m->id);
        // The path names no file: the image given is sent.
        e->view.texts[Control::Edt_Path] = "tray-firmware.bin";
        e->engine.useFirmwareImage(image);
    }
    stopped.beforeAnswering = [&](int packet) {
        if (packet == 3) engines[2]->engine.abandonUpgrade();
    };
    for (auto& e : engines) e->engine.startUpgrade(e->view.path());
    ASSERT_TRUE(loop.runUntil(
        [&] { return !engines[0]->view.messages.empty() && !engines[1]->view.messages.empty(); }, 20s));

    EXPECT_EQ(engines[0]->view.messages.back().text, "升级已完成!");
    EXPECT_EQ(engines[0]->view.texts[Control::LaVersion], "APP 2.0");
    const std::string hostMac = engines[0]->engine.values().HostMac;
    EXPECT_EQ(checkPackets(good.packets, "<" + good.id + ">,<" + hostMac + ">,", bytes), bytes);
    EXPECT_EQ(engines[1]->view.messages.back().text, "升级已失败!");
    EXPECT_EQ(refusing.packets.size(), 5u);
    EXPECT_TRUE(engines[2]->view.messages.empty());
    EXPECT_EQ(stopped.packets.size(), 3u);
    EXPECT_FALSE(engines[2]->engine.transferRunning());
    // The completed upgrade closed its own endpoint only.
    EXPECT_FALSE(engines[0]->engine.linkActive());
    EXPECT_TRUE(engines[1]->engine.linkActive());

    const std::string file = ",127.0.0.2,tray-firmware.bin,";
    std::vector<std::string> log = linesOf(kittest::readFile(records.file("upgrade.csv")));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "module identifier,module address,firmware file,result,packets,detail");
    log.erase(log.begin());
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{
                       good.id + file + "done,100/100,APP 2.0",
                       good.id + file + "started,,",
                       refusing.id + file + "failed,5/100,升级已失败!",
                       refusing.id + file + "started,,",
                       stopped.id + file + "interrupted,3/100,",
                       stopped.id + file + "started,,",
                   }));
}

}  // namespace
}  // namespace enginetest
