// The request frame, the firmware packet checks and one module's protocol, driven in-process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "crc32.h"
#include "frame.h"
#include "net_module.h"

using namespace modsim;

namespace {

constexpr const char* kId = "02:00:00:00:00:01";
constexpr const char* kHost = "0a:1b:2c:3d:4e:5f";

std::string request(const std::string& command, const std::string& target = kId,
                    const std::string& host = kHost) {
    return "<" + target + ">,<" + host + ">," + command;
}

// A firmware packet laid out as the upgrade assistant sends it.
std::string packet(bool first, std::uint16_t remaining, const std::string& data, bool last,
                   const std::string& host = kHost) {
    std::string d = request("AT+PRO=", kId, host);
    d += static_cast<char>(first ? 1 : 0);
    d += static_cast<char>(remaining >> 8);
    d += static_cast<char>(remaining & 0xFF);
    d += static_cast<char>(data.size());
    d += data + "\r\n";
    d.resize(last ? data.size() + 53 : 113, '\0');
    return d;
}

std::string patternBytes(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 256) & 0xFF);
    return s;
}

// One module and a clock the test moves by hand.
struct Bench {
    explicit Bench(ModuleSetup setup = {}) : module("m1", withDefaults(std::move(setup))) {}
    static ModuleSetup withDefaults(ModuleSetup s) {
        if (s.id.empty()) s.id = kId;
        if (s.appVersion.empty()) s.appVersion = "APP 1.0";
        s.bootDelay = std::chrono::milliseconds(100);
        return s;
    }
    NetModule::Outcome send(const std::string& datagram) {
        Checked<Frame> frame = parseFrame(datagram);
        EXPECT_TRUE(frame.ok()) << frame.refusal;
        return module.handle(datagram, frame.value, now);
    }
    std::string reply(const std::string& datagram) { return send(datagram).reply.value_or("<no reply>"); }
    void enterBootloader() {
        EXPECT_EQ(reply(request("AT+PROST\r\n")), request("OK\r\n"));
        now += std::chrono::milliseconds(100);
    }
    // Sends image as the assistant does; the reply to the last packet.
    std::string upload(const std::string& image) {
        std::size_t packets = (image.size() + 39) / 40;
        for (std::size_t n = 0; n < packets; ++n) {
            bool last = n + 1 == packets;
            std::string r = reply(
                packet(n == 0, static_cast<std::uint16_t>(packets - 1 - n), image.substr(n * 40, 40), last));
            if (last || r != request("OK\r\n")) return r;
        }
        return {};
    }
    NetModule module;
    NetModule::Clock::time_point now{};
};

}  // namespace

TEST(Frame, SplitsTargetHostAndCommand) {
    struct Case {
        std::string datagram, target, host, command;
    };
    for (const Case& c : std::vector<Case>{
             {request("AT\r\n"), kId, kHost, "AT\r\n"},
             {request("AT+VER=?\r\n", kId, ""), kId, "", "AT+VER=?\r\n"},  // no host MAC found
             {"<anything at all>,<>,AT\r\n", "anything at all", "", "AT\r\n"},
             {"<>,<>,", "", "", ""},
         }) {
        Checked<Frame> f = parseFrame(c.datagram);
        ASSERT_TRUE(f.ok()) << c.datagram << ": " << f.refusal;
        EXPECT_EQ(f.value.target, c.target);
        EXPECT_EQ(f.value.hostMac, c.host);
        EXPECT_EQ(f.value.command, c.command);
    }
}

TEST(Frame, RefusesWhatIsNotAFrame) {
    struct Case {
        std::string datagram, why;
    };
    for (const Case& c : std::vector<Case>{
             {"", "empty"},
             {std::string(251, '<'), "longer than any request"},
             {"AT\r\n", "does not start with \"<\""},
             {"<02:00:00:00:00:01", "no \">\" after the target"},
             {"<02:00:00:00:00:01>,AT\r\n", "no \",<\" after the target"},
             {"<02:00:00:00:00:01>,<0a:1b", "no \">\" after the host MAC"},
             {"<02:00:00:00:00:01>,<>AT\r\n", "no \",\" after the host MAC"},
             {request("AT\r\n", kId, "0A:1B:2C:3D:4E:5F"), "lower-case MAC"},
             {request("AT\r\n", kId, "0a:1b:2c:3d:4e"), "lower-case MAC"},
             {std::string("<\x00\xff>,<\x01>,\x02", 10), "lower-case MAC"},
         }) {
        Checked<Frame> f = parseFrame(c.datagram);
        EXPECT_FALSE(f.ok()) << c.datagram;
        EXPECT_NE(f.refusal.find(c.why), std::string::npos) << c.datagram << ": " << f.refusal;
    }
}

TEST(Packet, ChecksEveryField) {
    const std::string data40 = patternBytes(40);
    auto at = [](std::string d, std::size_t offset, char value) {
        d[offset] = value;
        return d;
    };
    // Offsets of a packet with 17-character identifiers: flag 47, count 48-49, length 50, data 51.
    struct Case {
        std::string datagram, why;
    };
    for (const Case& c : std::vector<Case>{
             {at(packet(true, 5, data40, false), 47, 2), "flag 2 is neither 0 nor 1"},
             {at(packet(true, 5, data40, false), 50, 0), "data length 0 outside 1..40"},
             {at(packet(true, 5, data40, false), 50, 41), "data length 41 outside 1..40"},
             {packet(true, 5, data40.substr(0, 39), false), "only the last packet carries fewer than 40"},
             {at(packet(true, 5, data40, false), 92, 'x'), "no CR LF after the data"},
             {at(packet(true, 5, data40, false), 100, 1), "non-zero byte after CR LF at offset 100"},
             {packet(true, 5, data40, false).substr(0, 112), "a packet is 113 bytes, the last 93"},
             {packet(true, 1, "abc", true), "last packet says 1 packets still follow"},
             {packet(true, 0, "abc", true) + std::string(1, '\0'), "the last 56"},
             {packet(true, 0, data40, true).substr(0, 60), "announced, datagram ends first"},
             {request("AT+PRO=\x01", kId), "header cut short"},
         }) {
        Checked<Frame> f = parseFrame(c.datagram);
        ASSERT_TRUE(f.ok()) << f.refusal;
        Checked<FirmwarePacket> p = parsePacket(c.datagram, f.value);
        EXPECT_FALSE(p.ok()) << c.why;
        EXPECT_NE(p.refusal.find(c.why), std::string::npos)
            << "wanted \"" << c.why << "\", got \"" << p.refusal << "\"";
    }
}

TEST(Packet, AcceptsTheKitsLayoutsIncludingAnEmptyHostMac) {
    for (const std::string& host : {std::string(kHost), std::string()}) {
        std::string d = packet(false, 7, patternBytes(40), false, host);
        Checked<FirmwarePacket> p = parsePacket(d, parseFrame(d).value);
        ASSERT_TRUE(p.ok()) << p.refusal;
        EXPECT_FALSE(p.value.first);
        EXPECT_EQ(p.value.remaining, 7);
        EXPECT_EQ(p.value.data, patternBytes(40));
        EXPECT_FALSE(p.value.last);

        d = packet(true, 0, "x", true, host);  // a one-byte file: flag 1, count 0, 54 bytes
        p = parsePacket(d, parseFrame(d).value);
        ASSERT_TRUE(p.ok()) << p.refusal;
        EXPECT_EQ(d.size(), 54u);
        EXPECT_TRUE(p.value.first && p.value.last);
        EXPECT_EQ(p.value.data, "x");
    }
}

TEST(SetMac, TakesSixHexPairsAsTheyStand) {
    EXPECT_EQ(parseSetMac("AT+MAC=4E:24:05:17:00:01\r\n").value, "4E:24:05:17:00:01");
    EXPECT_EQ(parseSetMac("AT+MAC=4e:aB:05:17:00:ff\r\n").value, "4e:aB:05:17:00:ff");
    for (const char* bad :
         {"AT+MAC=4E:24:05:17:00:01", "AT+MAC=4E:24:05:17::01\r\n", "AT+MAC=4E:24:05:17:100:01\r\n",
          "AT+MAC=4E:24:05:17:00\r\n", "AT+MAC=4E:24:05:17:00:01:02\r\n", "AT+MAC=4E:24:05:1G:00:01\r\n"}) {
        EXPECT_FALSE(parseSetMac(bad).ok()) << bad;
    }
}

TEST(Crc32, MatchesTheStandardCheckValue) {
    EXPECT_EQ(crc32("123456789"), 0xCBF43926u);
}

TEST(Module, AnswersSearchesWhateverTheTargetAndOtherRequestsOnlyForItself) {
    Bench b;
    EXPECT_EQ(b.reply(request("AT\r\n", "00:00:00:00:00:00")), request("OK\r\n"));
    std::string version = b.reply(request("AT+VER=?\r\n"));
    EXPECT_EQ(version.substr(1, version.find('>') - 1), kId);
    EXPECT_EQ(version.substr(25), "APP 1.0");

    for (const char* command : {"AT+VER=?\r\n", "AT+PROST\r\n", "AT+MAC=4E:24:05:17:00:01\r\n"}) {
        EXPECT_FALSE(b.send(request(command, "02:00:00:00:00:02")).reply) << command;
    }
    EXPECT_FALSE(b.send(request("AT+XYZ\r\n")).reply);  // unknown commands go unanswered
    EXPECT_FALSE(b.module.inBootloader());
}

TEST(Module, UpgradeRunsThroughTheBootloaderAndStartsTheReceivedImage) {
    kittest::TempDir dir;
    ModuleSetup setup;
    setup.imageOut = dir.file("image.bin");
    Bench b(setup);
    EXPECT_EQ(b.reply(request("AT+PROST\r\n")), request("OK\r\n"));
    EXPECT_FALSE(b.send(request("AT+VER=?\r\n")).reply) << "silent while restarting";
    b.now += std::chrono::milliseconds(100);
    EXPECT_EQ(b.reply(request("AT+VER=?\r\n")).substr(25), "BOOT 1.0");
    EXPECT_EQ(b.reply(request("AT\r\n")), request("OK\r\n")) << "the bootloader answers searches";
    EXPECT_EQ(b.reply(request("AT+MAC=4E:24:05:17:00:01\r\n")), request("ERROR\r\n"));

    const std::string image = patternBytes(1000);
    EXPECT_EQ(b.upload(image), request("OK\r\n"));
    EXPECT_EQ(kittest::readFile(setup.imageOut), image);
    b.now += std::chrono::milliseconds(100);
    char expected[64];
    std::snprintf(expected, sizeof expected, "APP size=1000 crc32=%08x", crc32(image));
    EXPECT_EQ(b.reply(request("AT+VER=?\r\n")).substr(25), expected);
}

TEST(Module, TheImageIsNeverWrittenThroughALinkPlantedAtItsTemporaryName) {
    kittest::TempDir dir;
    ModuleSetup setup;
    setup.imageOut = dir.file("image.bin");
    kittest::writeFile(dir.file("victim"), "precious");
    std::filesystem::create_symlink(dir.file("victim"), setup.imageOut + ".part");
    Bench b(setup);
    b.enterBootloader();
    const std::string image = patternBytes(100);
    EXPECT_EQ(b.upload(image), request("OK\r\n"));
    EXPECT_EQ(kittest::readFile(dir.file("victim")), "precious");
    EXPECT_EQ(kittest::readFile(setup.imageOut), image);
    EXPECT_FALSE(std::filesystem::is_symlink(setup.imageOut));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(setup.imageOut + ".part")));
}

TEST(Module, DeadFirmwareAcknowledgesTheUploadThenNeverAnswers) {
    ModuleSetup setup;
    setup.faults.deadFirmware = true;
    Bench b(setup);
    b.enterBootloader();
    EXPECT_EQ(b.upload(patternBytes(41)), request("OK\r\n"));
    b.now += std::chrono::seconds(10);
    EXPECT_FALSE(b.send(request("AT+VER=?\r\n")).reply);
    EXPECT_FALSE(b.send(request("AT\r\n")).reply);
    b.module.hold();
    b.module.release(b.now);
    EXPECT_FALSE(b.send(request("AT+VER=?\r\n")).reply) << "a reset does not revive it";
}

TEST(Module, CountWrapsAfter65536Packets) {
    Bench b;
    b.enterBootloader();
    const std::string image = patternBytes(65537 * 40 + 7);  // counts 65537, 65536 (sent as 1, 0), ...
    EXPECT_EQ(b.upload(image), request("OK\r\n"));
    b.now += std::chrono::milliseconds(100);
    EXPECT_EQ(b.reply(request("AT+VER=?\r\n")).substr(25, 18), "APP size=2621487 c");
}

TEST(Module, APacketOutOfOrderGetsErrorAndEndsTheTransfer) {
    const std::string d = patternBytes(40);
    struct Case {
        const char* what;
        std::vector<std::string> packets;  // all but the last answered OK, the last ERROR
    };
    for (const Case& c : std::vector<Case>{
             {"count skips one", {packet(true, 5, d, false), packet(false, 3, d, false)}},
             {"count repeats", {packet(true, 5, d, false), packet(false, 5, d, false)}},
             {"first-packet flag again", {packet(true, 5, d, false), packet(true, 4, d, false)}},
             {"no first-packet flag at the start", {packet(false, 5, d, false)}},
             {"last packet too early", {packet(true, 5, d, false), packet(false, 0, "ab", true)}},
         }) {
        kittest::TempDir dir;
        ModuleSetup setup;
        setup.imageOut = dir.file("image.bin");
        Bench b(setup);
        b.enterBootloader();
        for (std::size_t i = 0; i + 1 < c.packets.size(); ++i)
            EXPECT_EQ(b.reply(c.packets[i]), request("OK\r\n")) << c.what;
        EXPECT_EQ(b.reply(c.packets.back()), request("ERROR\r\n")) << c.what;
        // The transfer is over: its continuation is refused too, and nothing was stored.
        EXPECT_EQ(b.reply(packet(false, 0, "z", true)), request("ERROR\r\n")) << c.what;
        EXPECT_TRUE(b.module.inBootloader());
        EXPECT_FALSE(std::filesystem::exists(setup.imageOut)) << c.what;
    }
}

TEST(Module, AnImageThatCannotBeStoredIsNotAcknowledged) {
    kittest::TempDir dir;
    ModuleSetup setup;
    setup.imageOut = dir.file("missing-directory/image.bin");
    Bench b(setup);
    b.enterBootloader();
    EXPECT_EQ(b.upload(patternBytes(100)), request("ERROR\r\n"));
    EXPECT_TRUE(b.module.inBootloader()) << "the old firmware is gone, the new one did not arrive";
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Module, PacketsOutsideTheBootloaderAreRefused) {
    Bench b;
    EXPECT_EQ(b.reply(packet(true, 0, "abc", true)), request("ERROR\r\n"));
    EXPECT_FALSE(b.module.inBootloader());
}

TEST(Module, ASecondUpgradeStartInTheBootloaderBeginsAnew) {
    Bench b;
    b.enterBootloader();
    EXPECT_EQ(b.reply(packet(true, 5, patternBytes(40), false)), request("OK\r\n"));
    EXPECT_EQ(b.reply(request("AT+PROST\r\n")), request("OK\r\n"));
    EXPECT_EQ(b.reply(request("AT+VER=?\r\n")).substr(25), "BOOT 1.0") << "no restart: already there";
    EXPECT_EQ(b.upload("fresh"), request("OK\r\n"));
    b.now += std::chrono::milliseconds(100);
    EXPECT_EQ(b.reply(request("AT+VER=?\r\n")).substr(25, 15), "APP size=5 crc3");
}

TEST(Module, SetMacRenamesTheModule) {
    Bench b;
    EXPECT_EQ(b.reply(request("AT+MAC=4E:24:05:17:00:01\r\n")), request("OK\r\n", "4E:24:05:17:00:01"));
    EXPECT_FALSE(b.send(request("AT+VER=?\r\n")).reply) << "the old identifier is gone";
    EXPECT_EQ(b.reply(request("AT+VER=?\r\n", "4E:24:05:17:00:01")).substr(1, 17), "4E:24:05:17:00:01");
    EXPECT_EQ(b.reply(request("AT+MAC=4E:24:05:17::01\r\n", "4E:24:05:17:00:01")),
              request("ERROR\r\n", "4E:24:05:17:00:01"));
    EXPECT_EQ(b.module.id(), "4E:24:05:17:00:01");
}

TEST(Module, ResetLosesTheTransferButKeepsIdentifierAndFirmware) {
    Bench b;
    b.enterBootloader();
    EXPECT_EQ(b.upload("first image"), request("OK\r\n"));
    b.now += std::chrono::milliseconds(100);
    const std::string id = "4E:24:05:17:00:02";
    EXPECT_EQ(b.reply(request("AT+MAC=" + id + "\r\n")), request("OK\r\n", id));
    EXPECT_EQ(b.reply(request("AT+PROST\r\n", id)), request("OK\r\n", id));
    b.now += std::chrono::milliseconds(100);
    EXPECT_EQ(b.reply(packet(true, 5, patternBytes(40), false).replace(1, 17, id)), request("OK\r\n", id));

    b.module.hold();
    EXPECT_FALSE(b.send(request("AT\r\n")).reply) << "dead while held in reset";
    b.module.release(b.now);
    EXPECT_FALSE(b.module.inBootloader());
    EXPECT_EQ(b.reply(request("AT+VER=?\r\n", id)).substr(25, 16), "APP size=11 crc3");
}

TEST(Module, AResentPacketIsAnsweredOkAgainAndWrittenOnce) {
    kittest::TempDir dir;
    ModuleSetup setup;
    setup.imageOut = dir.file("image.bin");
    Bench b(setup);
    b.enterBootloader();
    const std::string image = patternBytes(130);  // four packets, the last of 10 bytes
    std::vector<std::string> all;
    for (std::uint16_t n = 0; n < 4; ++n)
        all.push_back(packet(n == 0, static_cast<std::uint16_t>(3 - n), image.substr(n * 40, 40), n == 3));

    for (std::size_t n = 0; n < 3; ++n) {
        EXPECT_EQ(b.reply(all[n]), request("OK\r\n")) << n;
        EXPECT_EQ(b.reply(all[n]), request("OK\r\n")) << "packet " << n + 1 << " resent";
    }
    EXPECT_EQ(b.reply(all[3]), request("OK\r\n"));
    EXPECT_EQ(kittest::readFile(setup.imageOut), image);
    std::filesystem::remove(setup.imageOut);
    EXPECT_FALSE(b.send(all[3]).reply) << "restarting into the new firmware";
    b.now += std::chrono::milliseconds(100);
    EXPECT_EQ(b.reply(all[3]), request("OK\r\n")) << "the new firmware still knows its last packet";
    EXPECT_FALSE(std::filesystem::exists(setup.imageOut)) << "the image was written again";
    char expected[64];
    std::snprintf(expected, sizeof expected, "APP size=130 crc32=%08x", crc32(image));
    EXPECT_EQ(b.reply(request("AT+VER=?\r\n")).substr(25), expected);

    // A new start forgets it: the old last packet is refused again.
    EXPECT_EQ(b.reply(request("AT+PROST\r\n")), request("OK\r\n"));
    b.now += std::chrono::milliseconds(100);
    EXPECT_EQ(b.reply(all[3]), request("ERROR\r\n"));
}

TEST(Module, OnlyTheSameBytesCountAsAResend) {
    const std::string d = patternBytes(80);
    std::string otherData = packet(false, 4, d.substr(40), false);
    otherData[60] ^= 1;
    struct Case {
        const char* what;
        std::string second;  // after the packets of counts 5 and 4
    };
    for (const Case& c : std::vector<Case>{
             {"count 4 with other data", otherData},
             {"the packet before the last one taken", packet(true, 5, d.substr(0, 40), false)},
         }) {
        Bench b;
        b.enterBootloader();
        EXPECT_EQ(b.reply(packet(true, 5, d.substr(0, 40), false)), request("OK\r\n"));
        EXPECT_EQ(b.reply(packet(false, 4, d.substr(40), false)), request("OK\r\n"));
        EXPECT_EQ(b.reply(c.second), request("ERROR\r\n")) << c.what;
    }
}

TEST(Module, APacketWhoseReplyWasDroppedIsAnsweredWhenResent) {
    ModuleSetup setup;
    setup.faults.dropReplyAt = 2;
    Bench b(setup);
    b.enterBootloader();
    const std::string d = patternBytes(80);
    EXPECT_EQ(b.reply(packet(true, 1, d.substr(0, 40), false)), request("OK\r\n"));
    EXPECT_FALSE(b.send(packet(false, 0, d.substr(40), true)).reply);
    b.now += std::chrono::milliseconds(100);
    EXPECT_EQ(b.reply(packet(false, 0, d.substr(40), true)), request("OK\r\n"));
}
