// The engine in the lab against the virtual module: searches across two module hosts, version,
// upgrades of several sizes arriving byte for byte, the packets as they leave the adapter,
// every failure with its message, MAC assignment, and replies sent by broadcast.
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>

#include "adapters.h"
#include "child_process.h"
#include "engine_fixture.h"
#include "lab.h"
#include "virtual_module.h"

namespace enginetest {
namespace {

using namespace upgrade;
using kittest::ChildProcess;
using kittest::countOf;
using kittest::startLabModule;
namespace lab = kittest::lab;

// Each test drives a real engine against module processes started with startLabModule. SetUp opens
// an engine with a 100 ms tick; a test that needs other ticks calls open() again, which replaces
// both the engine and the view's records.
class EngineLabTest : public ::testing::Test {
protected:
    void SetUp() override {
        KIT_REQUIRE_LAB();
        open(100);
    }
    // A fresh engine with the given tick, as the window makes it.
    void open(int tickMs) {
        // The old engine goes before the view is replaced, since it was built on that view and
        // could still write to it while ending.
        engine.reset();
        view = RecordingView{};
        EngineSettings settings;
        settings.tickMs = tickMs;
        // Integer arithmetic keeps the final tick at about three and a third ordinary ones: 100
        // gives 333, 50 gives 166.
        settings.finalTickMs = tickMs * 10 / 3;
        engine = std::make_unique<UpgradeEngine>(loop, view, settings);
        // Assigning a fresh view above also cleared its probe, so it is set again. It reads the
        // engine through the fixture and so follows the current one.
        view.stateProbe = [this] { return engine->values().ExchangeState; };
        engine->startUp();
        ASSERT_EQ(engine->values().HostIpText, lab::kPcAddress);
        ASSERT_TRUE(engine->linkActive());
    }

    // Searches until the module with this identifier is listed, and chooses its line.
    void choose(const std::string& id) {
        engine->search();
        int row = -1;
        ASSERT_TRUE(loop.runUntil(
            [&] {
                // The table is searched, not the view's lines, because chooseModule() takes a
                // table row. Rows follow the order in which replies arrive, so a test cannot
                // assume one. If the identifier does not turn up, the assertion returns before a
                // row of -1 is chosen.
                for (int i = 0; i < engine->values().ModuleCount; ++i) {
                    if (engine->values().ModuleTable[static_cast<size_t>(i)].ModuleId == id) row = i;
                }
                return row >= 0;
            },
            10s))
            << "module " << id << " not found";
        engine->chooseModule(row);
    }

    // The member hides the free function of the same name, so the qualified call is needed here
    // and in the next helper.
    std::string writeFirmware(size_t size) { return enginetest::writeFirmware(view, firmware, size); }
    bool upgradeUntilMessage() { return enginetest::upgradeUntilMessage(*engine, loop, view, 120s); }

    // Declaration order matters: dir comes before the two paths built from it, and engine comes
    // last so that it is destroyed while loop and view still exist.
    kittest::TempDir dir;
    const std::string firmware = dir.file("firmware.bin");
    const std::string image = dir.file("image.bin");
    kit::PollNotifier loop;
    RecordingView view;
    std::unique_ptr<UpgradeEngine> engine;
};

// The two hosts overlap on identifier :03, so their 3 + 2 = 5 answers must give only 4 lines.
TEST_F(EngineLabTest, SearchListsTheModulesOfTwoHostsOnceEachAndReadsAVersion) {
    auto m1 = startLabModule(1, {"--modules", "3"});  // ...:01 to ...:03
    auto m2 = startLabModule(
        2, {"--modules", "2", "--id", "02:00:00:00:00:03", "--version", "APP 7.1"});  // :03, :04
    engine->search();
    ASSERT_TRUE(loop.runUntil([&] { return engine->values().ModuleCount >= 4; }, 10s)) << view.lines.size();
    // Every reply has left both hosts; a later datagram from a third host comes after all of
    // them, so once it is listed every search reply has been handled.
    ASSERT_TRUE(kittest::waitUntil(
        [&] {
            return countOf(m1->stderrText(), "search: answered") == 3 &&
                   countOf(m2->stderrText(), "search: answered") == 2;
        },
        10s));
    // The marker has the form of a search reply and is sent from port 5000, because the engine
    // ignores datagrams from any other port than the modules'.
    ChildProcess marker(
        {"bash", "-c", "printf '<marker>,OK' | socat -u - UDP-DATAGRAM:192.168.1.190:5000,bind=:5000"},
        lab::moduleNamespace(3));
    ASSERT_TRUE(loop.runUntil([&] { return engine->values().ModuleCount == 5; }, 10s));

    ASSERT_EQ(view.lines.size(), 5u);
    EXPECT_EQ(view.lines.back(), lab::moduleAddress(3) + "  marker");
    std::map<std::string, std::string> addressOfId;
    // The last line is the marker, checked above, so the loop stops one short. A line is the
    // address, two spaces and the identifier; emplace() reports false when that identifier is
    // already a key, which means it was listed twice.
    for (size_t i = 0; i + 1 < view.lines.size(); ++i) {
        const std::string& line = view.lines[i];
        const size_t gap = line.find("  ");
        EXPECT_TRUE(addressOfId.emplace(line.substr(gap + 2), line.substr(0, gap)).second)
            << "listed twice: " << line;
    }
    const std::string a1 = lab::moduleAddress(1), a2 = lab::moduleAddress(2);
    EXPECT_EQ(addressOfId["02:00:00:00:00:01"], a1);
    EXPECT_EQ(addressOfId["02:00:00:00:00:02"], a1);
    // The identifier both hosts have is listed once, under whichever address answered first.
    EXPECT_TRUE(addressOfId["02:00:00:00:00:03"] == a1 || addressOfId["02:00:00:00:00:03"] == a2);
    EXPECT_EQ(addressOfId["02:00:00:00:00:04"], a2);

    for (int row = 0; row < 5; ++row) {
        if (engine->values().ModuleTable[static_cast<size_t>(row)].ModuleId == "02:00:00:00:00:04")
            engine->chooseModule(row);
    }
    ASSERT_EQ(engine->values().TargetId, "02:00:00:00:00:04");
    engine->readVersion();
    // Choosing a module empties the version text, so a text that is not empty can only be the
    // answer to this query.
    ASSERT_TRUE(loop.runUntil([&] { return !view.texts[Control::LaVersion].empty(); }, 10s));
    EXPECT_EQ(view.texts[Control::LaVersion], "APP 7.1");
}

class UpgradeSizeLabTest : public EngineLabTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(UpgradeSizeLabTest, TheFileArrivesByteForByteAndTheNewVersionIsShown) {
    const size_t size = GetParam();
    auto sim = startLabModule(1, {"--image-out", image});
    choose("02:00:00:00:00:01");
    const std::string file = writeFirmware(size);
    ASSERT_TRUE(upgradeUntilMessage());
    ASSERT_EQ(view.messages.back().text, "升级已完成!") << sim->stderrText();
    EXPECT_EQ(kittest::readFile(image), file);
    // Only the start of the version text is compared. The checksum after it need not be computed
    // here, as the image was just compared with the file byte for byte.
    EXPECT_TRUE(view.texts[Control::LaVersion].starts_with("APP size=" + std::to_string(size) + " crc32="))
        << view.texts[Control::LaVersion];
    // One progress step per packet of up to 40 bytes, rounded up: 40 gives 79 / 40 = 1, 41 gives
    // 80 / 40 = 2, and 100000 gives 2500.
    EXPECT_EQ(view.progressMax, (size + 39) / 40);
    EXPECT_FALSE(engine->linkActive());
}

// The sizes sit on the packet boundaries: a single byte, one full packet, one byte over, two full
// packets with no rest, and a long run of 2500 packets.
INSTANTIATE_TEST_SUITE_P(Sizes, UpgradeSizeLabTest, ::testing::Values(1, 40, 41, 80, 100000));

// Captures the UDP payloads this host sends to port 5000 on one interface.
class Capture {
public:
    // SOCK_DGRAM strips the link-layer header, so a captured frame begins with its IP header.
    // SOCK_NONBLOCK lets the reader stop once the queue is empty.
    explicit Capture(const char* interface)
        : fd_(socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK, htons(ETH_P_ALL))) {
        sockaddr_ll where{};
        where.sll_family = AF_PACKET;
        where.sll_protocol = htons(ETH_P_ALL);  // sent frames reach only taps of every protocol
        where.sll_ifindex = static_cast<int>(if_nametoindex(interface));
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    }
    ~Capture() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return ok_; }
    // Frames queue in the socket from the moment it is opened; a call drains them, so a second
    // call returns only what was sent since.
    std::vector<std::string> sentToModulePort() {
        std::vector<std::string> payloads;
        unsigned char frame[2048];
        sockaddr_ll from{};
        socklen_t len = sizeof from;
        long n;
        while ((n = recvfrom(fd_, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&from), &len)) > 0) {
            if (from.sll_pkttype != PACKET_OUTGOING || from.sll_protocol != htons(ETH_P_IP)) continue;
            const auto* ip = reinterpret_cast<const iphdr*>(frame);
            if (ip->protocol != IPPROTO_UDP) continue;
            // The IP header length counts 32-bit words: the usual 5 means 20 bytes, and a header
            // with options is longer.
            const auto* udp = reinterpret_cast<const udphdr*>(frame + ip->ihl * 4);
            // The broadcast address is all ones, the same in either byte order, so unlike the port
            // it needs no conversion.
            if (ntohs(udp->dest) != kModulePort || ip->daddr != INADDR_BROADCAST) continue;
            const auto* data = reinterpret_cast<const char*>(udp) + sizeof(udphdr);
            // The UDP length includes its own 8-byte header: 121 there means a payload of 113. The
            // length is passed explicitly because packets contain zero bytes.
            payloads.emplace_back(data, ntohs(udp->len) - sizeof(udphdr));
        }
        return payloads;
    }

private:
    int fd_;
    bool ok_ = false;
};

TEST_F(EngineLabTest, PacketsLeaveAsBroadcastsWithFlagDescendingCountsAndTheirFixedLengths) {
    auto sim = startLabModule(1, {"--image-out", image});
    choose("02:00:00:00:00:01");
    // Opened after the search and before the upgrade, so that the first packet is not missed. The
    // other requests of the upgrade are captured too and are filtered out below by their text.
    Capture capture("eth0");
    ASSERT_TRUE(capture.ok()) << "a packet socket needs the lab's privileges";
    const std::string file = writeFirmware(121);  // 40 + 40 + 40 + 1
    ASSERT_TRUE(upgradeUntilMessage());
    ASSERT_EQ(view.messages.back().text, "升级已完成!");

    std::vector<std::string> packets;
    for (const std::string& p : capture.sentToModulePort()) {
        if (p.find("AT+PRO=") != std::string::npos) packets.push_back(p);
    }
    const std::string head = "<02:00:00:00:00:01>,<" + engine->values().HostMac + ">,AT+PRO=";
    ASSERT_EQ(engine->values().HostMac.size(), 17u);
    ASSERT_EQ(packets.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        SCOPED_TRACE("packet " + std::to_string(k));
        const std::string& p = packets[k];
        const size_t length = k < 3 ? 40 : 1;
        // A full packet is 47 bytes of head, 4 of flag, count and length, 40 of data, 2 of line
        // end and 20 zero bytes: 113. The last one carries 1 byte and no zero bytes: 47 + 4 + 1 +
        // 2 = 54.
        EXPECT_EQ(p.size(), k < 3 ? 113u : 54u);
        EXPECT_EQ(p.substr(0, 47), head);
        EXPECT_EQ(p[47], k == 0 ? '\x01' : '\x00');
        EXPECT_EQ(p[48], '\x00');
        // The count is of packets still to come after this one: 3, 2, 1, 0.
        EXPECT_EQ(static_cast<size_t>(p[49]), 3 - k);
        EXPECT_EQ(static_cast<size_t>(p[50]), length);
        EXPECT_EQ(p.substr(51, length), file.substr(40 * k, length));
        EXPECT_EQ(p.substr(51 + length, 2), "\r\n");
        if (k < 3) {
            // The zero bytes start after head, fields, data and line end: 47 + 4 + 40 + 2 = 93.
            EXPECT_EQ(p.substr(93), std::string(20, '\0'));
        }
    }
}

struct FailureCase {
    const char* name;
    std::vector<std::string> modsimOptions;
    size_t fileSize;  // 0: the path names no file
    // Tested before fileSize, which is 0 in this case too: the file exists but holds nothing.
    bool emptyFile;
    const char* message;
    // The two cases that end in a reply timeout stay in the wait state they were in, so this also
    // tells at which step the upgrade stopped.
    std::uint8_t stateAfter;
};

class UpgradeFailureLabTest : public EngineLabTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(UpgradeFailureLabTest, EndsWithItsMessage) {
    const FailureCase& c = GetParam();
    // Replaces the engine SetUp made; with ticks half as long, the timeouts run out sooner.
    open(50);
    auto sim = startLabModule(1, c.modsimOptions);
    // A silent module answers no search: it is listed as a search would list it.
    EngineProbe::values(*engine).ModuleTable[0] = {addressOf(lab::moduleAddress(1).c_str()),
                                                   "02:00:00:00:00:01"};
    EngineProbe::values(*engine).ModuleCount = 1;
    engine->chooseModule(0);
    if (c.emptyFile) {
        writeFirmware(0);
    } else if (c.fileSize == 0) {
        view.texts[Control::Edt_Path] = dir.file("missing.bin");
    } else {
        writeFirmware(c.fileSize);
    }
    ASSERT_TRUE(upgradeUntilMessage());
    EXPECT_EQ(view.messages.back().text, c.message) << sim->stderrText();
    EXPECT_EQ(engine->values().ExchangeState, c.stateAfter);
    EXPECT_FALSE(engine->timerActive());
}

// 400 bytes make 10 packets, so the faults at 4 and 3 fall inside the transfer. StartRefusedTwice
// is the one case that must succeed: two refusals of the start are survived. The names become part
// of the test names, so they must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Faults, UpgradeFailureLabTest,
    ::testing::Values(
        FailureCase{"NoFile", {}, 0, false, "固件路径有误,请重新选择路径！", esIdle},
        FailureCase{"EmptyFile", {}, 0, true, "固件路径有误,请重新选择路径！", esIdle},
        FailureCase{"NoBootloader", {"--no-boot"}, 400, false, "下位机程序没有转入底层，升级失败", esIdle},
        FailureCase{"ErrorAtPacket", {"--error-at", "4"}, 400, false, "升级已失败!", esIdle},
        FailureCase{"Silent", {"--silent"}, 400, false, "应答超时", esStartWait},
        FailureCase{"LostReply", {"--drop-reply", "3"}, 400, false, "应答超时", esPacketWait},
        FailureCase{"NewFirmwareSilent", {"--dead-firmware"}, 400, false, "新固件没有应答，升级失败", esIdle},
        FailureCase{"StartRefusedTwice", {"--start-no-ok", "2"}, 400, false, "升级已完成!", esFinalVersion}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(EngineLabTest, SetMacGivesTheModuleItsNewIdentifierAndAdvancesTheSerial) {
    auto sim = startLabModule(1, {});
    choose("02:00:00:00:00:01");
    view.texts[Control::Edit_Num1] = "01";
    view.texts[Control::Edit_Num2] = "23";
    // Writing to the view's texts does not reach the engine, so the test reports the edit itself.
    // The two pairs read as one number: 01 and 23 give 123, and 124 once the module has taken it.
    engine->serialFieldsChanged(view.texts[Control::Edit_Num1], view.texts[Control::Edit_Num2]);
    const std::string mac = "4E:" + view.texts[Control::Edit_Year] + ":" + view.texts[Control::Edit_Month] +
                            ":" + view.texts[Control::Edit_Day] + ":01:23";
    engine->setMac(view.macFields());
    ASSERT_TRUE(loop.runUntil([&] { return !view.messages.empty(); }, 10s));
    EXPECT_EQ(view.messages.back().text, "设置MAC成功");
    EXPECT_EQ(engine->values().MacSerial, 124);
    EXPECT_EQ(view.texts[Control::Edit_Num2], "24");

    // The module itself is asked again, which shows that it now answers under the new identifier.
    engine->search();
    ASSERT_TRUE(loop.runUntil([&] { return engine->values().ModuleCount == 1; }, 10s));
    EXPECT_EQ(view.lines, std::vector<std::string>{lab::moduleAddress(1) + "  " + mac});
}

TEST(AdapterListLabTest, ListsThePcsAdaptersInSystemOrderWithoutLoopback) {
    KIT_REQUIRE_LAB();
    const std::vector<platform::Adapter> adapters = platform::listAdapters();
    ASSERT_EQ(adapters.size(), 2u);
    EXPECT_EQ(adapters[0].description, "eth0");
    EXPECT_EQ(adapters[0].address, lab::kPcAddress);
    EXPECT_EQ(adapters[1].description, "eth1");
    EXPECT_EQ(adapters[1].address, lab::kPcSecondAddress);
    EXPECT_EQ(platform::MacTextOf(lab::kPcAddress).size(), 17u);
    // An address that no adapter holds gives an empty text.
    EXPECT_EQ(platform::MacTextOf("10.9.8.7"), "");
}

// A secondary address with a label of its own ("eth0:1") has the MAC of the interface holding it.
TEST(AdapterListLabTest, ALabelledSecondaryAddressHasItsInterfacesMac) {
    KIT_REQUIRE_LAB();
    constexpr const char* kLabelled = "192.168.1.181";
    const auto ip = [](const char* verb) {
        ChildProcess p(
            {"ip", "addr", verb, std::string(kLabelled) + "/24", "dev", "eth0", "label", "eth0:1"});
        return p.wait(10s) == 0;
    };
    ASSERT_TRUE(ip("add"));
    const std::string mac = platform::MacTextOf(kLabelled);
    // The MAC was read while the address existed; removing it before the comparisons leaves eth0
    // as the other tests expect it.
    ip("del");
    EXPECT_EQ(mac, platform::MacTextOf(lab::kPcAddress));
    // Two failed lookups would both be empty and compare equal; the length rules that out.
    EXPECT_EQ(mac.size(), 17u);
}

TEST_F(EngineLabTest, AChosenAdapterCarriesTheLinkAndGivesTheHostItsAddressAndMac) {
    auto sim = startLabModule(1, {});
    engine->useAdapter(lab::kPcSecondAddress);
    EXPECT_TRUE(engine->linkActive());
    EXPECT_EQ(engine->values().HostIpText, lab::kPcSecondAddress);
    EXPECT_EQ(engine->values().HostIp, addressOf(lab::kPcSecondAddress));
    EXPECT_EQ(view.texts[Control::Edt_ComputerIP], lab::kPcSecondAddress);
    EXPECT_EQ(engine->values().HostMac, platform::MacTextOf(lab::kPcSecondAddress));
    // The adapters' MACs must differ, or the check above could not tell which one the engine took.
    EXPECT_NE(engine->values().HostMac, platform::MacTextOf(lab::kPcAddress));

    engine->search();
    ASSERT_TRUE(loop.runUntil([&] { return engine->values().ModuleCount == 1; }, 10s));
    // The module's own log names the sender, so this shows that the requests really leave from the
    // second address and not just that the engine's values changed.
    EXPECT_NE(sim->stderrText().find(std::string("(from ") + lab::kPcSecondAddress + ":5000)"),
              std::string::npos)
        << sim->stderrText();
}

// The module broadcasts its replies here, and search, version query and a 25-packet upgrade must
// all work with them.
TEST_F(EngineLabTest, RepliesSentByBroadcastServeTheWholeRoad) {
    auto sim = startLabModule(1, {"--reply-broadcast", "--image-out", image});
    choose("02:00:00:00:00:01");
    engine->readVersion();
    ASSERT_TRUE(loop.runUntil([&] { return view.texts[Control::LaVersion] == "APP 1.0"; }, 10s));
    const std::string file = writeFirmware(1000);
    ASSERT_TRUE(upgradeUntilMessage());
    EXPECT_EQ(view.messages.back().text, "升级已完成!");
    EXPECT_EQ(kittest::readFile(image), file);
}

}  // namespace
}  // namespace enginetest
