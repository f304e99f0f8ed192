// modkeeper-cli on networks that misbehave, in the lab: other modules answering late, a station
// broadcasting to the port, modules with identifiers that do not fit, firmware files that change
// or are no files at all. The modules are modsim and module_peer.py, a module of the tests' own
// written apart from modsim. No run may report a success that did not happen, or wait without end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "cli_lab_hosts.h"

namespace {

using namespace std::chrono_literals;
using namespace clilab;

// Both modsim and the peer script answer to this identifier when they are started without --id, so
// most rows need not set it.
const std::string kModule = "02:00:00:00:00:01";
// Given to the peer as --neighbour: the sender of the late replies that must not be taken for
// kModule's.
const std::string kNeighbour = "02:00:00:00:00:02";

// The fixture takes NetworkCase as its parameter type, while the hooks in NetworkCase take the
// fixture, so one of the two has to be declared ahead.
struct NetworkCase;

// The rows of the table below reach into it, so all of it is open.
class MisbehavingNetworkTest : public CliLabHosts, public ::testing::WithParamInterface<NetworkCase> {};

// The rows fill these fields by position, so their order matters. The hooks come last and default
// to empty, which lets a row stop after err; a row that needs only a later hook writes {} for
// those before it.
struct NetworkCase {
    // caseName turns this into the gtest name, so within one table the names must still differ
    // once spaces and punctuation are gone.
    const char* name;
    std::vector<Host> hosts;
    std::vector<std::string> arguments;  // "FILE" stands for the firmware file
    // With 0 the path does not exist when the before hook runs, so the hook can put an empty file,
    // a directory or a FIFO there.
    size_t fileSize;                     // the firmware written before the run; 0: none
    // In these tables 0 is success, 1 a refusal or missing reply from the module, 3 the --timeout
    // limit, 4 an unusable file, 6 an identifier that is shared or too long, and 8 new firmware
    // that does not answer.
    int exitCode;
    std::string out;  // a part of standard output ("" to skip)
    std::string err;  // a part of standard error ("" to skip)
    // Run before the CLI starts, while it runs (once it has sent a tenth of the packets), and
    // after it has ended.
    std::function<void(MisbehavingNetworkTest&)> before = {}, during = {};
    // The second argument holds the bytes written before the run, not what is on disk afterwards;
    // it is empty when fileSize is 0.
    std::function<void(MisbehavingNetworkTest&, const std::string& file)> after = {};
};

// Missing, empty, oversized and non-regular files all give this one message with exit code 4.
const char* const kBadFile = "固件路径有误,请重新选择路径！\n";

// The 60 s limit is shorter than the 90 s the test waits, so a stuck upgrade should end by the
// CLI's own timeout first.
const std::vector<std::string> kUpgrade = {"upgrade", kModule, "FILE", "--tick", "30", "--timeout", "60"};

// Works only in rows whose host got the "IMAGE" option, which start() replaces with t.image.
// EXPECT_TRUE on the comparison keeps up to 100000 binary bytes out of a failure message, which
// EXPECT_EQ would print.
void imageIsFile(MisbehavingNetworkTest& t, const std::string& file) {
    EXPECT_TRUE(kittest::readFile(t.image) == file) << "the image is not the file as it was";
}

// Other modules and stations on the wire, and identifiers that do not fit.
std::vector<NetworkCase> networkCases() {
    // Hosts are started in the order a row lists them, so hostLog(0) in a hook is the first one.
    // Where two hosts appear, the second is given namespace 2, and with it another address,
    // because both use the same port.
    return {
        // Replies of other modules.
        {"late search reply of a module beside it, during the version query",
         {peer({"--neighbour", kNeighbour, "--version", "APP 5.5"})},
         {"version", kModule},
         0,
         0,
         "APP 5.5\n",
         ""},
        {"another host answering for the same identifier",
         {peer({"--version", "APP 1.0"}), peer({"--no-search", "--version", "APP 6.6"}, 2)},
         {"version", kModule},
         0,
         0,
         "APP 1.0\n",
         ""},
        {"late OK of a module beside it, while the module refuses the MAC",
         {peer({"--neighbour", kNeighbour, "--mac-reply", "ERROR"})},
         {"set-mac", kModule},
         0,
         1,
         "",
         "设置MAC失败\n",
         {},
         {},
         [](MisbehavingNetworkTest&, const std::string&) {
             // The neighbour's late OK must not count as the module's answer. The exit code and
             // message show that for the user, this hook for the records kept on disk.
             const std::string log =
                 kittest::readFile(MisbehavingNetworkTest::dataFile("modkeeper-mac-log.csv"));
             EXPECT_NE(log.find(kModule + ",192.168.1.199,4E:"), std::string::npos) << log;
             // SetUp cleared the records, so the reserved serial is 0 and the address ends in
             // 00:00.
             EXPECT_NE(log.find(":00:00,refused (number unused)\n"), std::string::npos) << log;
             EXPECT_EQ(log.find(",taken"), std::string::npos) << log;
             // The number was reserved before the request left: it is not handed out again.
             EXPECT_NE(
                 kittest::readFile(MisbehavingNetworkTest::configFile("modkeeper-mac.ini")).find("next=1\n"),
                 std::string::npos);
         }},
        {"late OKs of a module beside it, while the new firmware never answers",
         {peer({"--neighbour", kNeighbour, "--dead-firmware", "--image", "IMAGE"})},
         kUpgrade,
         4000,
         8,
         "",
         "新固件没有应答，升级失败\n",
         {},
         {},
         imageIsFile},
        // After the last packet only the new firmware's version completes the upgrade.
        {"the bootloader still answering after the last packet",
         {peer({"--after-upgrade", "boot"})},
         kUpgrade,
         400,
         8,
         "",
         "新固件没有应答，升级失败\n",
         {},
         {},
         [](MisbehavingNetworkTest&, const std::string&) {
             // 400 bytes make 10 packets of 40. The record must show 10/10 and still not be a
             // success, since delivering every packet does not prove that the new firmware runs.
             const std::string log =
                 kittest::readFile(MisbehavingNetworkTest::dataFile("modkeeper-upgrade-log.csv"));
             EXPECT_NE(log.find(",new firmware silent,10/10,新固件没有应答，升级失败\n"), std::string::npos)
                 << log;
             EXPECT_EQ(log.find(",done,"), std::string::npos) << log;
         }},
        {"a late OK to every version query after the last packet",
         {peer({"--after-upgrade", "ok"})},
         kUpgrade,
         400,
         8,
         "",
         "新固件没有应答，升级失败\n"},
        {"ERROR to every version query after the last packet",
         {peer({"--after-upgrade", "error"})},
         kUpgrade,
         400,
         8,
         "",
         "新固件没有应答，升级失败\n"},
        {"every OK duplicated",
         {peer({"--duplicate-ok", "--image", "IMAGE"})},
         kUpgrade,
         4000,
         0,
         "升级已完成!\nversion APP new\n",
         "",
         {},
         {},
         imageIsFile},
        // Two modules of one identifier (factory defaults) on two hosts.
        {"twins are listed once, with a warning",
         {peer({}), peer({}, 2)},
         {"search", "--wait", "1", "--json"},
         0,
         0,
         "{\"event\":\"warning\",\"id\":\"" + kModule + "\",\"addresses\":\"192.168.1.19",
         ""},
        {"twins are given no MAC address",
         {peer({}), peer({}, 2)},
         {"set-mac", kModule},
         0,
         6,
         "",
         "有两个模块使用此标识，无法单独寻址，未设置MAC\n",
         {},
         {},
         [](MisbehavingNetworkTest& t, const std::string&) {
             // An error message alone would not prove that nothing was sent, so the log of the
             // first twin is searched for the command itself.
             EXPECT_EQ(t.hostLog(0).find("AT+MAC"), std::string::npos) << t.hostLog(0);
         }},
        {"twins are not upgraded",
         {peer({}), peer({}, 2)},
         kUpgrade,
         400,
         6,
         "",
         "two modules answer to this identifier; upgrade and set-mac refuse it",
         {},
         {},
         [](MisbehavingNetworkTest& t, const std::string&) {
             EXPECT_EQ(t.hostLog(0).find("AT+PROST"), std::string::npos) << t.hostLog(0);
         }},
        {"a foreign station broadcasting every 100 ms during a silent upgrade",
         {modsim({"--drop-reply", "3"}), peer({"--broadcast-every", "100"}, 2)},
         kUpgrade,
         4000,
         1,
         "",
         "应答超时\n"},
        {"a module that keeps refusing the upgrade start",
         {modsim({"--start-no-ok", "1000000"})},
         {"upgrade", kModule, "FILE", "--tick", "30", "--timeout", "2"},
         100,
         3,
         "",
         "no result within 2 s (--timeout)"},
        // Identifiers.
        {"an identifier of 18 characters",
         {peer({"--id", kModule + "2"})},
         {"upgrade", kModule + "2", "FILE"},
         100,
         6,
         "",
         "模块标识过长，固件包装不下，不能升级此模块\n",
         {},
         {},
         [](MisbehavingNetworkTest& t, const std::string&) {
             // kModule has 17 characters and the added "2" makes 18. The module does answer the
             // search, hence code 6 and not the one for an unknown module, and the refusal must
             // come before the start command.
             EXPECT_EQ(t.hostLog(0).find("AT+PROST"), std::string::npos) << t.hostLog(0);
         }},
        {"an identifier with a line break and terminal escapes",
         {peer({"--id-hex", "1b5b324a0a3139322e3136382e312e39392020657669c3"})},
         {"search", "--wait", "1"},
         0,
         0,
         "192.168.1.199  \\x1b[2J\\x0a192.168.1.99  evi\\xc3\n",
         ""},
    };
}

// The firmware file: changed during the transfer, or no file that fits.
std::vector<NetworkCase> fileCases() {
    // An unusable file has to be refused before the module hears of an upgrade, so modsim's log
    // must not contain a start.
    const auto noStart = [](MisbehavingNetworkTest& t, const std::string&) {
        EXPECT_EQ(t.hostLog(0).find("upgrade start"), std::string::npos) << t.hostLog(0);
    };
    // Renaming over the path puts a new file there, while a descriptor already open still reads
    // the old one. The size stays 100000, so only the contents can reveal that the CLI went back
    // to the path.
    const auto replaced = [](MisbehavingNetworkTest& t) {
        kittest::writeFile(t.firmware + ".new", std::string(100000, 'R'));
        std::filesystem::rename(t.firmware + ".new", t.firmware);
    };
    // The old file goes first because mkfifo fails on an existing path. Opening a FIFO for reading
    // normally blocks until a writer comes, so a CLI that opened the path again in mid-transfer
    // would hang.
    const auto becomeFifo = [](MisbehavingNetworkTest& t) {
        std::filesystem::remove(t.firmware);
        mkfifo(t.firmware.c_str(), 0600);
    };
    // 100000 bytes are 2500 packets. The change comes at about the 250th, which leaves most of the
    // transfer to run with the altered file.
    const std::vector<std::string> fileChangeModule = {"--image-out", "IMAGE", "--delay", "1"};
    // The size limits are tested just past their edge. 2^32 + 40 bytes would look like a valid 40
    // if cut to 32 bits; resize_file needs an existing file, so 40 bytes are written first. 65536
    // * 40 + 1 bytes need 65537 packets, one too many.
    return {
        {"file replaced during the transfer",
         {modsim(fileChangeModule)},
         kUpgrade,
         100000,
         0,
         "升级已完成!\n",
         "",
         {},
         replaced,
         imageIsFile},
        {"file truncated during the transfer",
         {modsim(fileChangeModule)},
         kUpgrade,
         100000,
         0,
         "升级已完成!\n",
         "",
         {},
         [](MisbehavingNetworkTest& t) { std::filesystem::resize_file(t.firmware, 1000); },
         imageIsFile},
        {"file grown during the transfer",
         {modsim(fileChangeModule)},
         kUpgrade,
         100000,
         0,
         "升级已完成!\n",
         "",
         {},
         [](MisbehavingNetworkTest& t) { std::filesystem::resize_file(t.firmware, 300000); },
         imageIsFile},
        {"file turned into a FIFO during the transfer",
         {modsim(fileChangeModule)},
         kUpgrade,
         100000,
         0,
         "升级已完成!\n",
         "",
         {},
         becomeFifo,
         imageIsFile},
        {"no file", {modsim({})}, kUpgrade, 0, 4, "", kBadFile, {}, {}, noStart},
        {"empty file",
         {modsim({})},
         kUpgrade,
         0,
         4,
         "",
         kBadFile,
         [](MisbehavingNetworkTest& t) { kittest::writeFile(t.firmware, ""); },
         {},
         noStart},
        {"a directory",
         {modsim({})},
         kUpgrade,
         0,
         4,
         "",
         kBadFile,
         [](MisbehavingNetworkTest& t) { std::filesystem::create_directory(t.firmware); },
         {},
         noStart},
        {"a FIFO",
         {modsim({})},
         kUpgrade,
         0,
         4,
         "",
         kBadFile,
         [](MisbehavingNetworkTest& t) { mkfifo(t.firmware.c_str(), 0600); },
         {},
         noStart},
        {"over 4 GiB",
         {modsim({})},
         kUpgrade,
         40,
         4,
         "",
         kBadFile,
         [](MisbehavingNetworkTest& t) { std::filesystem::resize_file(t.firmware, (1ull << 32) + 40); },
         {},
         noStart},
        {"more than 65536 packets", {modsim({})}, kUpgrade, 65536 * 40 + 1, 4, "", kBadFile, {}, {}, noStart},
    };
}

// The order is fixed: the hosts must be ready and the file in place before the before hook alters
// it, and that hook must finish before the CLI starts.
TEST_P(MisbehavingNetworkTest, NoRunReportsWhatDidNotHappenOrWaitsWithoutEnd) {
    const NetworkCase& c = GetParam();
    start(c.hosts);
    const std::string file = c.fileSize ? writeFirmware(c.fileSize) : std::string();
    if (c.before) c.before(*this);
    // cli() only starts the process, unlike the fixture's run(), so the during hook can act while
    // the transfer is going on.
    auto run = cli(c.arguments);
    if (c.during) {
        // Waiting for 10% makes sure that the transfer has begun. If that line never comes, the
        // test stops here instead of changing the file at an unknown moment.
        ASSERT_TRUE(run->waitForStdout("progress 10%", 60s)) << run->stdoutText() << run->stderrText();
        c.during(*this);
    }
    // An empty result means that the process outlived the 90 s. The next check is fatal because
    // *code may not be read then.
    const std::optional<int> code = run->wait(90s);
    ASSERT_TRUE(code.has_value()) << "still running";
    EXPECT_EQ(*code, c.exitCode) << run->stdoutText() << run->stderrText();
    if (!c.out.empty()) {
        EXPECT_NE(run->stdoutText().find(c.out), std::string::npos) << run->stdoutText();
    }
    if (!c.err.empty()) {
        EXPECT_NE(run->stderrText().find(c.err), std::string::npos) << run->stderrText();
    }
    // Runs after the CLI has ended, so its logs and settings are final, while the hosts are still
    // there to be asked for their logs.
    if (c.after) c.after(*this, file);
}

// "late search reply of a module" -> "LateSearchReplyOfAModule": the case's name in gtest's output.
std::string caseName(const ::testing::TestParamInfo<NetworkCase>& info) {
    // gtest takes only letters, digits and underscores in these names. "over 4 GiB" becomes
    // "Over4GiB": each word's first character is raised, and the rest keep their case.
    std::string name;
    bool wordStart = true;
    for (const char* p = info.param.name; *p; ++p) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // may hold.
        const bool alnum = std::isalnum(static_cast<unsigned char>(*p));
        if (alnum) name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
        // Any other character, or several in a row such as a comma and a space, is dropped and
        // makes the next letter a capital.
        wordStart = !alnum;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Network, MisbehavingNetworkTest, ::testing::ValuesIn(networkCases()), caseName);
// A second prefix for the same fixture and test body: a name has to be unique only within its own
// table.
INSTANTIATE_TEST_SUITE_P(Files, MisbehavingNetworkTest, ::testing::ValuesIn(fileCases()), caseName);

}  // namespace
