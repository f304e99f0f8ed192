// modsim's network side in the lab: a scripted client in dplab-pc broadcasts requests the way the
// upgrade assistant does, modsim runs in the module namespaces.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

#include "crc32.h"
#include "datagram_io.h"
#include "lab.h"
#include "peers.h"
#include "virtual_module.h"

using namespace kittest;
namespace lab = kittest::lab;

namespace {

// Second field of every request built here. The replies checked through replyOf() must carry it
// back, and the lengths used in packets() count on its 17 characters.
constexpr const char* kHost = "0a:1b:2c:3d:4e:5f";
constexpr const char* kAnyTarget = "00:00:00:00:00:00";

struct Reply {
    std::string bytes;
    std::string from;    // sender address
    std::uint16_t port;  // sender port
    std::string to;      // destination address in the datagram's header
};

// A UDP endpoint on port 5000 in dplab-pc with broadcast on, like the upgrade assistant's.
class LabClient {
public:
    // The index of eth0 is looked up once and serves both ways: broadcast() sends out of that
    // interface, and receive() uses it to tell the two copies of a broadcast reply apart.
    LabClient() : socket_(Peer::udpSocket()), eth0_(static_cast<int>(if_nametoindex("eth0"))) {
        int on = 1;
        setsockopt(socket_.fd(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        // Makes the kernel attach the destination address and the arrival interface to each
        // datagram; receive() needs them for Reply::to and for its interface filter.
        setsockopt(socket_.fd(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        if (!socket_.bindTo("0.0.0.0", 5000)) {
            throw std::runtime_error(std::string("bind port 5000: ") + std::strerror(errno));
        }
    }

    // To 255.255.255.255:5000 out of eth0 (the lab has no default route to pick one).
    void broadcast(const std::string& datagram) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(5000);
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        if (kit::sendDatagram(socket_.fd(), datagram.data(), datagram.size(), &to, 0, eth0_) !=
            static_cast<ssize_t>(datagram.size())) {
            throw std::runtime_error(std::string("broadcast: ") + std::strerror(errno));
        }
    }

    // The next reply from a module. Our own broadcasts come back and are skipped; a broadcast
    // reply arrives on both PC interfaces and is taken from eth0 only.
    std::optional<Reply> receive(std::chrono::milliseconds timeout = kPatience) {
        // The deadline is fixed once for the whole call, so skipped datagrams use up the time left
        // instead of starting the wait again.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{socket_.fd(), POLLIN, 0};
            // The remaining time is checked before poll() is called, because a negative timeout
            // would make poll() wait without limit.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buffer[2048];
            kit::DatagramInfo info;
            ssize_t n = kit::receiveDatagram(socket_.fd(), buffer, sizeof buffer, info);
            if (n < 0) return std::nullopt;
            // inet_ntoa() returns the same static buffer on each call. The braces evaluate their
            // items from left to right and each result is copied into its string before the next
            // call, so from and to do not overwrite each other.
            Reply r{std::string(buffer, static_cast<std::size_t>(n)), inet_ntoa(info.from.sin_addr),
                    ntohs(info.from.sin_port), inet_ntoa(info.to)};
            if (r.from == lab::kPcAddress || r.from == lab::kPcSecondAddress) continue;
            if (r.to == "255.255.255.255" && info.ifindex != eth0_) continue;
            return r;
        }
    }

    // Every reply until quiet has lasted the given time.
    std::vector<Reply> collect(std::chrono::milliseconds quiet = 500ms) {
        // The quiet time starts anew after each reply that receive() returns, so the total wait
        // grows with the number of replies, and the call ends only once they stop.
        std::vector<Reply> all;
        while (auto r = receive(quiet)) all.push_back(*r);
        return all;
    }

    // Broadcasts a request and returns the text of the first reply ("" when none came).
    std::string ask(const std::string& datagram, std::chrono::milliseconds timeout = kPatience) {
        broadcast(datagram);
        // Takes whatever reply is next in the socket. One left over from an earlier request would
        // pass for this answer, so tests that expect extra replies collect() them first.
        auto r = receive(timeout);
        return r ? r->bytes : std::string();
    }

private:
    Peer socket_;
    int eth0_;
};

std::string request(const std::string& target, const std::string& command) {
    return "<" + target + ">,<" + kHost + ">," + command;
}
// A reply has the layout of a request with the module's identifier in front, for example
// <02:00:00:00:00:01>,<0a:1b:2c:3d:4e:5f>,OK and a line end. Version replies differ: they leave
// out the host field.
std::string replyOf(const std::string& id, const std::string& word) {
    return request(id, word + "\r\n");
}

// The firmware packets of image as the upgrade assistant builds them.
std::vector<std::string> packets(const std::string& id, const std::string& image) {
    std::vector<std::string> all;
    // Rounds up: 40 bytes make one packet, 41 make two and 200 make five. An empty image gives no
    // packets at all.
    std::size_t count = (image.size() + 39) / 40;
    for (std::size_t n = 0; n < count; ++n) {
        std::string chunk = image.substr(n * 40, 40);
        std::string d = request(id, "AT+PRO=");
        // Packets still to come after this one, so five packets carry 4, 3, 2, 1, 0. Sixteen bits
        // are enough for 65536 packets.
        auto left = static_cast<std::uint16_t>(count - 1 - n);
        d += static_cast<char>(n == 0 ? 1 : 0);
        // High byte first: the first of 2500 packets has 2499 to follow, sent as 0x09 0xC3.
        d += static_cast<char>(left >> 8);
        d += static_cast<char>(left & 0xFF);
        d += static_cast<char>(chunk.size());
        d += chunk + "\r\n";
        // The two bracketed fields with their commas take 40 bytes, AT+PRO= 7, the binary header 4
        // and the line end 2, which makes 53 around the chunk. A full packet of 93 bytes is padded
        // with zeros to 113, while the last one keeps its exact length. The sum holds only for
        // identifiers of 17 characters.
        d.resize(n + 1 == count ? chunk.size() + 53 : 113, '\0');
        all.push_back(d);
    }
    return all;
}

// The version text of module id; a module restarting does not answer, so callers that expect that
// poll with a short timeout.
std::string versionOf(LabClient& c, const std::string& id, std::chrono::milliseconds timeout = kPatience) {
    std::string r = c.ask(request(id, "AT+VER=?\r\n"), timeout);
    // The text in front of the version, such as <02:00:00:00:02:01>,+VER: is 25 characters long.
    // No reply, or one no longer than that, gives an empty string.
    return r.size() > 25 ? r.substr(25) : std::string();
}

// Upgrade start, then version queries until the bootloader answers (it takes --boot-delay).
void enterBootloader(LabClient& c, const std::string& id) {
    // A failed ASSERT only returns from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the test as well.
    ASSERT_EQ(c.ask(request(id, "AT+PROST\r\n")), replyOf(id, "OK"));
    ASSERT_TRUE(kittest::waitUntil([&] { return versionOf(c, id, 200ms).find("BOOT") != std::string::npos; },
                                   kPatience));
}

std::string expectedVersion(const std::string& image) {
    char text[64];
    // The checksum is padded to eight digits, so a value with leading zeros still matches the
    // module's text in an exact comparison.
    std::snprintf(text, sizeof text, "APP size=%zu crc32=%08x", image.size(), modsim::crc32(image));
    return text;
}

class NetworkLab : public ::testing::Test {
protected:
    void SetUp() override { KIT_REQUIRE_LAB(); }
    kittest::TempDir dir;
};

}  // namespace

TEST_F(NetworkLab, SearchFindsEveryModuleAndOtherRequestsReachOnlyTheNamedOne) {
    // The first process plays two modules behind one address. The identifiers count up from the
    // one given, so the second is 02:00:00:00:01:02.
    auto first = startLabModule(1, {"--modules", "2", "--id", "02:00:00:00:01:01"});
    auto second = startLabModule(2, {"--id", "02:00:00:00:02:01", "--version", "APP 7.1"});
    LabClient c;
    c.broadcast(request(kAnyTarget, "AT\r\n"));
    std::vector<Reply> replies = c.collect();
    std::set<std::string> found;
    for (const Reply& r : replies) {
        std::string id = r.bytes.substr(1, r.bytes.find('>') - 1);
        found.insert(id + " " + r.from);
        EXPECT_EQ(r.bytes, replyOf(id, "OK"));
        EXPECT_EQ(r.port, 5000);
        EXPECT_EQ(r.to, lab::kPcAddress) << "replies go to the sender";
    }
    // The set below would hide a module that answered twice, so the number of replies is checked
    // separately.
    EXPECT_EQ(replies.size(), 3u);
    EXPECT_EQ(found,
              (std::set<std::string>{"02:00:00:00:01:01 192.168.1.199", "02:00:00:00:01:02 192.168.1.199",
                                     "02:00:00:00:02:01 192.168.1.198"}));

    c.broadcast(request("02:00:00:00:02:01", "AT+VER=?\r\n"));
    replies = c.collect();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].from, "192.168.1.198");
    EXPECT_EQ(replies[0].bytes, "<02:00:00:00:02:01>,+VER:APP 7.1");
    EXPECT_EQ(versionOf(c, "02:00:00:00:01:02"), "APP 1.0");
}

TEST_F(NetworkLab, UploadedImagesArriveByteForByteAndRunAsTheNewFirmware) {
    const std::string out = dir.file("image.bin");
    auto modsim = startLabModule(1, {"--image-out", out});
    const std::string id = "02:00:00:00:00:01";
    LabClient c;
    // One short packet, one exactly full, one byte spilling into a second packet, and 2500
    // packets, which need both bytes of the countdown. From the second size on, the upgrade starts
    // from the firmware uploaded in the round before.
    for (std::size_t size : {1u, 40u, 41u, 100000u}) {
        SCOPED_TRACE("image of " + std::to_string(size) + " bytes");
        const std::string image = randomBytes(size, static_cast<unsigned>(size));
        ASSERT_NO_FATAL_FAILURE(enterBootloader(c, id));
        std::vector<std::string> all = packets(id, image);
        // Each packet waits for its OK before the next is sent, so the transfer runs in strict
        // sequence.
        for (const std::string& p : all) ASSERT_EQ(c.ask(p), replyOf(id, "OK"));
        // The file is read straight after the last OK, so the image must be complete on disk
        // before that reply leaves.
        std::string stored = kittest::readFile(out);
        EXPECT_EQ(stored.size(), size);
        EXPECT_TRUE(stored == image) << "the stored image differs";
        EXPECT_TRUE(
            kittest::waitUntil([&] { return versionOf(c, id, 200ms) == expectedVersion(image); }, kPatience));
    }
}

TEST_F(NetworkLab, DropReplyTakesThePacketButSendsNoReply) {
    const std::string out = dir.file("image.bin");
    auto modsim = startLabModule(1, {"--image-out", out, "--drop-reply", "3"});
    // 200 bytes make five packets, so the dropped reply falls in the middle of the transfer.
    const std::string id = "02:00:00:00:00:01", image = randomBytes(200, 7);
    LabClient c;
    ASSERT_NO_FATAL_FAILURE(enterBootloader(c, id));
    std::vector<std::string> all = packets(id, image);
    EXPECT_EQ(c.ask(all[0]), replyOf(id, "OK"));
    EXPECT_EQ(c.ask(all[1]), replyOf(id, "OK"));
    c.broadcast(all[2]);
    // Waiting for the log line first proves that the packet was handled; otherwise the silence
    // checked next could just mean that modsim had not got to it yet.
    ASSERT_TRUE(modsim->waitForStderr("packet 3: OK", kPatience));
    EXPECT_FALSE(c.receive(300ms)) << "the reply to packet 3 left";
    EXPECT_EQ(c.ask(all[3]), replyOf(id, "OK")) << "packet 3 was taken, so packet 4 is in sequence";
    EXPECT_EQ(c.ask(all[4]), replyOf(id, "OK"));
    EXPECT_TRUE(kittest::readFile(out) == image);
}

TEST_F(NetworkLab, ErrorAtRefusesThePacketAndEndsTheTransfer) {
    const std::string out = dir.file("image.bin");
    auto modsim = startLabModule(1, {"--image-out", out, "--error-at", "2"});
    const std::string id = "02:00:00:00:00:01";
    LabClient c;
    ASSERT_NO_FATAL_FAILURE(enterBootloader(c, id));
    std::vector<std::string> all = packets(id, randomBytes(200, 8));
    EXPECT_EQ(c.ask(all[0]), replyOf(id, "OK"));
    EXPECT_EQ(c.ask(all[1]), replyOf(id, "ERROR"));
    EXPECT_EQ(c.ask(all[2]), replyOf(id, "ERROR")) << "no transfer runs any more";
    // The refused transfer must leave no image file behind, and the module stays in its bootloader
    // instead of restarting into the application.
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(versionOf(c, id), "BOOT 1.0");
}

TEST_F(NetworkLab, NoBootAcknowledgesTheStartButKeepsTheApplication) {
    auto modsim = startLabModule(1, {"--no-boot"});
    const std::string id = "02:00:00:00:00:01";
    LabClient c;
    EXPECT_EQ(c.ask(request(id, "AT+PROST\r\n")), replyOf(id, "OK"));
    ASSERT_TRUE(modsim->waitForStderr("the application keeps running (--no-boot)", kPatience));
    EXPECT_EQ(versionOf(c, id), "APP 1.0") << "answered at once: no restart";
    // The start was acknowledged, but the module never entered the bootloader, so the application
    // refuses the firmware packet.
    EXPECT_EQ(c.ask(packets(id, "x")[0]), replyOf(id, "ERROR"));
}

TEST_F(NetworkLab, StartNoOkRefusesTheFirstUpgradeStarts) {
    auto modsim = startLabModule(1, {"--start-no-ok", "2"});
    const std::string id = "02:00:00:00:00:01";
    LabClient c;
    EXPECT_EQ(c.ask(request(id, "AT+PROST\r\n")), replyOf(id, "ERROR"));
    EXPECT_EQ(c.ask(request(id, "AT+PROST\r\n")), replyOf(id, "ERROR"));
    EXPECT_EQ(c.ask(request(id, "AT+PROST\r\n")), replyOf(id, "OK"));
}

TEST_F(NetworkLab, DelayHoldsEveryReplyBack) {
    auto modsim = startLabModule(1, {"--delay", "400"});
    LabClient c;
    // Taken before the request goes out, so the measured time covers the whole delay and cannot
    // come out shorter than it.
    auto sent = std::chrono::steady_clock::now();
    c.broadcast(request(kAnyTarget, "AT\r\n"));
    auto r = c.receive();
    ASSERT_TRUE(r);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 400ms);
}

TEST_F(NetworkLab, SilentTakesRequestsButNeverAnswers) {
    auto modsim = startLabModule(1, {"--silent"});
    LabClient c;
    c.broadcast(request(kAnyTarget, "AT\r\n"));
    ASSERT_TRUE(modsim->waitForStderr("search: answered (--silent: reply not sent)", kPatience));
    EXPECT_FALSE(c.receive(300ms));
}

TEST_F(NetworkLab, ReplyBroadcastSendsRepliesTo255FromPort5000) {
    auto modsim = startLabModule(1, {"--reply-broadcast"});
    LabClient c;
    c.broadcast(request(kAnyTarget, "AT\r\n"));
    auto r = c.receive();
    ASSERT_TRUE(r);
    // This address comes from the packet information the socket asked for. Such a reply reaches
    // both PC interfaces, and receive() returns only the copy from eth0.
    EXPECT_EQ(r->to, "255.255.255.255");
    EXPECT_EQ(r->from, lab::moduleAddress(1));
    EXPECT_EQ(r->port, 5000);
    EXPECT_EQ(r->bytes, replyOf("02:00:00:00:00:01", "OK"));
}

TEST_F(NetworkLab, SetMacRenamesTheModule) {
    auto modsim = startLabModule(1, {});
    const std::string old = "02:00:00:00:00:01", mac = "4E:24:05:17:00:01";
    LabClient c;
    // The acknowledgement already carries the new identifier, not the one the request was
    // addressed to.
    EXPECT_EQ(c.ask(request(old, "AT+MAC=" + mac + "\r\n")), replyOf(mac, "OK"));
    c.broadcast(request(old, "AT\r\n"));  // the target of a search does not matter
    std::vector<Reply> replies = c.collect();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].bytes.substr(1, replies[0].bytes.find('>') - 1), mac);
    EXPECT_EQ(versionOf(c, mac), "APP 1.0");
    c.broadcast(request(old, "AT+VER=?\r\n"));
    EXPECT_FALSE(c.receive(500ms)) << "the old identifier still answers";
}

TEST_F(NetworkLab, BadDatagramsAreRefusedWithoutHarm) {
    auto modsim = startLabModule(1, {});
    LabClient c;
    // The binary string is given its length of 9 because it starts with a zero byte, at which a
    // plain literal would end. The last entry is a well-formed version request with extra text
    // after it.
    for (const std::string& bad :
         {std::string(), std::string(300, 'A'), std::string(60000, '<'), std::string("<no end"),
          std::string("\x00\xff\x10<>,<>,", 9), request(kAnyTarget, "AT+VER=?\r\n") + "junk"}) {
        c.broadcast(bad);
    }
    // Five of the six are refused as malformed. The sixth can be parsed as far as its target, so
    // it is logged as an unknown command instead.
    ASSERT_TRUE(modsim->waitForStderrCount("net: refused", 5, kPatience)) << modsim->stderrText();
    ASSERT_TRUE(modsim->waitForStderrCount("unknown command for <00:00:00:00:00:00>", 1, kPatience))
        << modsim->stderrText();
    // ask() takes the first reply that arrives, so an answer to any of the bad datagrams would
    // show up here as a mismatch.
    EXPECT_EQ(c.ask(request(kAnyTarget, "AT\r\n")), replyOf("02:00:00:00:00:01", "OK"));
    EXPECT_TRUE(modsim->running());
}

TEST_F(NetworkLab, DuplicatedPacketsAreAnsweredEachTimeButWrittenOnce) {
    const std::string out = dir.file("image.bin");
    // Every request arrives twice and every reply leaves twice.
    auto modsim = startLabModule(1, {"--image-out", out, "--duplicate", "100", "--seed", "1"});
    const std::string id = "02:00:00:00:00:01", image = randomBytes(150, 9);
    LabClient c;
    c.broadcast(request(id, "AT+PROST\r\n"));
    // The first copy of the start gets an OK, which leaves twice. The second copy finds the module
    // restarting and gets no answer, so two replies arrive and not four.
    EXPECT_EQ(c.collect(100ms).size(), 2u) << "the second start comes while it restarts";
    ASSERT_TRUE(kittest::waitUntil([&] { return versionOf(c, id, 200ms) == "BOOT 1.0"; }, kPatience));
    // Each version query above used only one of its replies. The spare copies must be cleared out,
    // or they would be counted with those of the first packet.
    c.collect(100ms);
    std::vector<std::string> all = packets(id, image);
    for (std::size_t n = 0; n < all.size(); ++n) {
        c.broadcast(all[n]);
        std::vector<Reply> replies = c.collect(100ms);
        bool last = n + 1 == all.size();
        // Two copies of the request times two copies of the reply make four. After the last packet
        // the module restarts, so the second copy goes unanswered, as with the start.
        EXPECT_EQ(replies.size(), last ? 2u : 4u) << "packet " << n + 1;
        for (const Reply& r : replies) EXPECT_EQ(r.bytes, replyOf(id, "OK"));
    }
    EXPECT_TRUE(kittest::readFile(out) == image);
    // 150 bytes make four packets, and the second copy is answered for all but the last, hence
    // three.
    EXPECT_TRUE(modsim->waitForStderrCount("again (resent): OK again", 3, kPatience)) << modsim->stderrText();
}

// How many requests modsim has taken in: lost on the way in, or handled (a duplicate twice).
int requestsTakenIn(const std::string& log) {
    int n = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // Replies pass through the same kinds of fault, so only lines about requests may change
        // the count here.
        const bool request = line.find("net: request from ") != std::string::npos;
        if (request && line.find("lost (--") != std::string::npos) ++n;
        // A duplicated request is handled twice, so it adds two below and loses one here: -1 + 1 +
        // 1 = 1. The count therefore stays one per search and cannot reach 30 too early.
        if (request && line.find("duplicated (--") != std::string::npos) --n;
        if (line.find(" (from ") != std::string::npos) ++n;
    }
    return n;
}

TEST_F(NetworkLab, ASeedRepeatsTheSameFaults) {
    // The faults modsim logs for 30 searches, one after another, in two runs with one seed.
    auto faults = [&] {
        // Each run has its own modsim process, so the seed starts from the beginning both times.
        auto modsim =
            startLabModule(1, {"--loss", "30", "--duplicate", "30", "--reorder", "30", "--seed", "77"});
        LabClient c;
        for (int i = 0; i < 30; ++i) {
            c.broadcast(request(kAnyTarget, "AT\r\n"));
            // Waiting for quiet between the searches spaces them out, so one search and its
            // replies have mostly passed before the next begins.
            c.collect(50ms);
        }
        // The log is complete once every search has been taken in, however slowly modsim runs.
        EXPECT_TRUE(kittest::waitUntil([&] { return requestsTakenIn(modsim->stderrText()) >= 30; },
                                       kittest::kPatience))
            << modsim->stderrText();
        modsim->terminate();
        std::string seen;
        std::istringstream log(modsim->stderrText());
        for (std::string line; std::getline(log, line);) {
            for (const char* fault : {"lost", "duplicated", "held back"})
                if (line.find(std::string(fault) + " (--") != std::string::npos)
                    seen += std::string(fault) + "; ";
        }
        return seen;
    };
    std::string first = faults();
    EXPECT_EQ(faults(), first);
    // Two runs without faults would also be equal, so each kind must turn up at least once for the
    // comparison to mean anything.
    for (const char* fault : {"lost", "duplicated", "held back"})
        EXPECT_NE(first.find(fault), std::string::npos);
}
