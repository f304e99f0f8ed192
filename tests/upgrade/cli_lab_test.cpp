// modkeeper-cli as a user runs it, in the lab against the virtual module.
#include <gtest/gtest.h>

#include "cli_lab_hosts.h"

namespace {

using namespace std::chrono_literals;
namespace lab = kittest::lab;

// One virtual module host at a time, in the lab's first module namespace.
class CliLabTest : public clilab::CliLabHosts {
protected:
    // The host before goes: it holds port 5000 of the same namespace.
    void useModule(std::vector<std::string> options) {
        // start() appends to hosts_, so emptying the list also makes hostLog(0) the log of the
        // host started next.
        stopHosts();
        start({clilab::modsim(std::move(options))});
    }
};

// One host simulates several modules, so they share an address and differ only in identifier. The
// outputs are compared whole: an extra line, a missing one or another order fails.
TEST_F(CliLabTest, SearchAndVersionPrintWhatTheModulesAnswer) {
    useModule({"--modules", "2", "--version", "APP 3.2"});
    const Outcome search = run({"search", "--wait", "1"});
    EXPECT_EQ(search.exitCode, 0) << search.err;
    const std::string a = lab::moduleAddress(1);
    EXPECT_EQ(search.out, a + "  02:00:00:00:00:01\n" + a + "  02:00:00:00:00:02\n");

    const Outcome version = run({"version", "02:00:00:00:00:02"});
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(version.out, "APP 3.2\n");

    // The first of many modules: the others' search replies are over before the query is sent,
    // so none of them is taken for the version.
    useModule({"--modules", "60"});
    // This host was started without --version, so "APP 1.0" is modsim's own default and not a
    // leftover of the "APP 3.2" host above.
    const Outcome first = run({"version", "02:00:00:00:00:01"});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out, "APP 1.0\n");

    // The 60 modules still answer this search, but none has the asked identifier, and that alone
    // must end the run with code 5.
    const Outcome unknown = run({"version", "02:00:00:00:ff:ff", "--wait", "1"});
    EXPECT_EQ(unknown.exitCode, 5);
    EXPECT_NE(unknown.err.find("02:00:00:00:ff:ff did not answer the search"), std::string::npos)
        << unknown.err;
}

TEST_F(CliLabTest, UpgradeSucceedsOnlyWithTheNewVersionAndPrintsEachFailure) {
    std::string bytes(100, '\0');
    // The bytes run from 255 down to 156, each value once, so a packet lost, repeated or swapped
    // shows when the image is compared.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(255 - i);
    kittest::writeFile(firmware, bytes);

    useModule({"--image-out", image});
    const Outcome done = run({"upgrade", "02:00:00:00:00:01", firmware, "--tick", "100"});
    EXPECT_EQ(done.exitCode, 0) << done.err;
    EXPECT_EQ(kittest::readFile(image), bytes);
    // Not a terminal: plain progress lines, then the message and the new version.
    EXPECT_NE(done.out.find("progress 33% 1/3 packets\n"), std::string::npos) << done.out;
    // The packets here hold 40 bytes, so 100 bytes go as 40 + 40 + 20, three packets, and the
    // first one gives 33%. Searching for the three lines as one string also proves that nothing is
    // printed between them; the CRC value itself is left open.
    EXPECT_NE(done.out.find("progress 100% 3/3 packets\n升级已完成!\nversion APP size=100 crc32="),
              std::string::npos)
        << done.out;

    useModule({"--error-at", "2"});
    const Outcome refused = run({"upgrade", "02:00:00:00:00:01", firmware, "--tick", "100"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "升级已失败!\n");

    useModule({});
    // This file was never created. Code 4 sets a bad path apart from an upgrade that the module
    // failed, which gives 1.
    const Outcome missing = run({"upgrade", "02:00:00:00:00:01", dir.file("nothing.bin"), "--tick", "100"});
    EXPECT_EQ(missing.exitCode, 4);
    EXPECT_EQ(missing.err, "固件路径有误,请重新选择路径！\n");

    // The exit code is the same as for the refused upgrade above, so only the message tells the
    // two failures apart.
    useModule({"--no-boot"});
    const Outcome noBoot = run({"upgrade", "02:00:00:00:00:01", firmware, "--tick", "30"});
    EXPECT_EQ(noBoot.exitCode, 1);
    EXPECT_EQ(noBoot.err, "下位机程序没有转入底层，升级失败\n");
}

// The serial's decimal digits fill the last two bytes: 507 is written as 05:07, not as its
// hexadecimal value, and the run then offers 508.
TEST_F(CliLabTest, SetMacWritesTheAddressThatTheNextSearchFinds) {
    useModule({});
    const Outcome set = run({"set-mac", "02:00:00:00:00:01", "--serial", "507"});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    const size_t at = set.out.find("MAC 4E:");
    ASSERT_NE(at, std::string::npos) << set.out;
    // "MAC " takes 4 characters, so the address starts at "4E:"; six digit pairs and five colons
    // make 17.
    const std::string mac = set.out.substr(at + 4, 17);
    EXPECT_TRUE(mac.ends_with(":05:07")) << mac;
    EXPECT_NE(set.out.find("设置MAC成功\n"), std::string::npos);
    EXPECT_NE(set.out.find("next serial 508\n"), std::string::npos);

    // The same host is still running, so the whole-output comparison shows that the new address
    // has replaced the old identifier.
    const Outcome search = run({"search", "--wait", "1"});
    EXPECT_EQ(search.out, lab::moduleAddress(1) + "  " + mac + "\n");
}

// Each run goes on with the day's serial where the last one left it, and the audit log holds
// every attempt of every run.
TEST_F(CliLabTest, TheDaysSerialGoesOnAcrossRunsAndEveryAttemptIsLogged) {
    // SetUp has removed the stored serial, so the first run must begin at 00:00. Each run is a new
    // process and can learn the next number only from what the last one stored.
    useModule({"--modules", "3"});
    std::vector<std::string> macs;
    for (const char* id : {"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:03"}) {
        const Outcome set = run({"set-mac", id});
        // The assertions in this loop are fatal because macs[0] to macs[2] are read below and must
        // exist.
        ASSERT_EQ(set.exitCode, 0) << set.err;
        const size_t at = set.out.find("MAC 4E:");
        ASSERT_NE(at, std::string::npos) << set.out;
        macs.push_back(set.out.substr(at + 4, 17));
    }
    EXPECT_TRUE(macs[0].ends_with(":00:00")) << macs[0];
    EXPECT_TRUE(macs[1].ends_with(":00:01")) << macs[1];
    EXPECT_TRUE(macs[2].ends_with(":00:02")) << macs[2];

    const std::string log = kittest::readFile(dataFile("modkeeper-mac-log.csv"));
    size_t lines = 0;
    for (const char c : log) lines += c == '\n';
    // Two records for each module, reserved and taken, and one more line: 1 + 2 * 3 = 7.
    EXPECT_EQ(lines, 1u + 2 * macs.size()) << log;
    for (size_t i = 0; i < macs.size(); ++i) {
        const std::string who =
            "02:00:00:00:00:0" + std::to_string(i + 1) + "," + lab::moduleAddress(1) + "," + macs[i];
        EXPECT_NE(log.find(who + ",reserved\n"), std::string::npos) << log;
        EXPECT_NE(log.find(who + ",taken\n"), std::string::npos) << log;
    }
}

// --json: one object per line, which a JSON parser takes.
TEST_F(CliLabTest, JsonOutputIsOneParsableObjectPerLine) {
    useModule({"--modules", "2", "--version", "APP 3.2"});
    const auto parsed = clilab::fromJsonLines;
    const Outcome search = run({"search", "--wait", "1", "--json"});
    EXPECT_EQ(search.exitCode, 0) << search.err;
    // Python prints the rows as a list of tuples. A line that is not JSON makes the script fail,
    // and its traceback, which fromJsonLines adds to the result, breaks the comparison.
    EXPECT_EQ(parsed(search.out, "[(r['address'], r['id']) for r in rows]"),
              "[('" + lab::moduleAddress(1) + "', '02:00:00:00:00:01'), ('" + lab::moduleAddress(1) +
                  "', '02:00:00:00:00:02')]\n");

    const Outcome version = run({"version", "02:00:00:00:00:02", "--json"});
    EXPECT_EQ(version.exitCode, 0) << version.err;
    EXPECT_EQ(parsed(version.out, "[(r['command'], r['result'], r['exit'], r['version']) for r in rows]"),
              "[('version', 'done', 0, 'APP 3.2')]\n");

    // With --json the failure is an object on standard output too, and its exit field repeats the
    // code of the process.
    const Outcome unknown = run({"version", "02:00:00:00:ff:ff", "--wait", "1", "--json"});
    EXPECT_EQ(unknown.exitCode, 5);
    EXPECT_EQ(parsed(unknown.out, "[(r['result'], r['exit']) for r in rows]"), "[('no such module', 5)]\n");
}

TEST_F(CliLabTest, WorksThroughTheChosenAdapterAndRefusesAnAddressTheComputerDoesNotHave) {
    useModule({});
    const Outcome second = run({"--adapter", lab::kPcSecondAddress, "search", "--wait", "1"});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out, lab::moduleAddress(1) + "  02:00:00:00:00:01\n");
    // The right search result alone would not show which adapter was used; the host's log names
    // the sender's address and port.
    EXPECT_NE(hostLog(0).find(std::string("(from ") + lab::kPcSecondAddress + ":5000)"), std::string::npos)
        << hostLog(0);

    // The run ends when the port cannot be opened, with code 2, rather than reporting a search
    // that found nothing.
    const Outcome absent = run({"--adapter", "10.9.8.7", "search", "--wait", "1"});
    EXPECT_EQ(absent.exitCode, 2);
    EXPECT_NE(absent.err.find("cannot open UDP port 5000 on 10.9.8.7"), std::string::npos) << absent.err;
}

}  // namespace
