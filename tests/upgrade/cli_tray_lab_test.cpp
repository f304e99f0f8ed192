// modkeeper-cli on a production line's tray, in the lab: many modules upgraded at once over the
// one link, some of them failing; MAC addresses handed out along the tray, consecutive and never
// twice; a run stopped with Ctrl+C; the live lines on a terminal.
#include <signal.h>

#include <algorithm>
#include <set>

#include "cli_lab_hosts.h"
#include "pg_server.h"
#include "sha256.h"

namespace {

using namespace clilab;

// Four good modules in one modsim process share its address, so only their identifiers tell
// their replies apart; two failing modules answer from beside them.
const std::vector<std::string> kGood = {"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:03",
                                        "02:00:00:00:00:04"};
const std::string kRefusing = "02:00:00:00:01:01";  // in dplab-m2, 192.168.1.198
const std::string kSilent = "02:00:00:00:02:01";    // in dplab-m3, 192.168.1.197

class TrayTest : public CliLabHosts {
protected:
    // A CSV log's lines without their time, the header first.
    static std::vector<std::string> logLines(const char* name) {
        std::vector<std::string> lines;
        const std::string text = kittest::readFile(dataFile(name));
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = text.substr(at, end - at);
            lines.push_back(lines.empty() ? line : line.substr(line.find(',') + 1));
        }
        return lines;
    }

    // The line of text that begins with prefix, or "".
    static std::string rowOf(const std::string& text, const std::string& prefix) {
        const size_t at = text.find("\n" + prefix);
        return at == std::string::npos ? std::string()
                                       : text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    }

    // The image the good module k (0-based) received.
    std::string imageOf(size_t k) const {
        return kittest::readFile(k == 0 ? image : image + "." + std::to_string(k + 1));
    }
};

// Every good module gets the file byte for byte, all at once, while the failing ones fail each on
// its own: one answers ERROR, one stops answering. The JSON lines and the upgrade log tell each
// module's end.
TEST_F(TrayTest, EveryGoodModuleIsUpgradedAtOnceAndOnlyTheFailingOnesFail) {
    start({modsim({"--modules", "4", "--image-out", "IMAGE"}),
           modsim({"--id", kRefusing, "--error-at", "30"}, 2),
           modsim({"--id", kSilent, "--drop-reply", "20"}, 3)});
    const std::string file = writeFirmware(4000);
    auto run = cli({"upgrade", "--all", "FILE", "--tick", "30", "--json"});
    ASSERT_EQ(run->wait(120s), 1) << run->stdoutText() << run->stderrText();

    for (size_t k = 0; k < kGood.size(); ++k)
        EXPECT_TRUE(imageOf(k) == file) << kGood[k] << " got another image";
    // One result per module, as each ends (sorted here by identifier).
    std::string results = "[";
    for (const std::string& id : kGood)
        results += "('" + id + "', '192.168.1.199', 'done', 'APP size=4000 ', 100), ";
    results += "('" + kRefusing + "', '192.168.1.198', 'failed', '升级已失败!', 30), ('" + kSilent +
               "', '192.168.1.197', 'failed', '应答超时', 20)";
    const std::string out = run->stdoutText();
    EXPECT_EQ(
        fromJsonLines(out,
                      "sorted((r['id'], r['address'], r['result'], r.get('version', r['message'])[:14], "
                      "r['packets']) for r in rows if r['event'] == 'result')"),
        results + "]\n")
        << out;
    EXPECT_EQ(fromJsonLines(out,
                            "[(r['modules'], r['done'], r['failed'], r['exit']) for r in rows "
                            "if r['event'] == 'summary']"),
              "[(6, 4, 2, 1)]\n");
    // At once: every good module was under way before the first of them was done.
    EXPECT_EQ(
        fromJsonLines(out,
                      "max(min(i for i, r in enumerate(rows) if r['event'] == 'progress' and r['id'] == g) "
                      "for g in " +
                          std::string("['") + kGood[0] + "','" + kGood[1] + "','" + kGood[2] + "','" +
                          kGood[3] + "']) < min(i for i, r in enumerate(rows) if r.get('result') == 'done')"),
        "True\n");

    const std::vector<std::string> log = logLines("modkeeper-upgrade-log.csv");
    std::multiset<std::string> records(log.begin() + 1, log.end());
    std::multiset<std::string> expected;
    const auto record = [&](const std::string& id, const std::string& address, const std::string& tail) {
        expected.insert(id + "," + address + "," + firmware + "," + tail);
    };
    // An upgrade starts on record with the image's digest.
    const std::string started = "started,,sha256 " + modkeeper_cli::sha256Hex(file);
    record(kSilent, "192.168.1.197", started);
    record(kSilent, "192.168.1.197", "failed,20/100,应答超时");
    record(kRefusing, "192.168.1.198", started);
    record(kRefusing, "192.168.1.198", "failed,30/100,升级已失败!");
    for (const std::string& id : kGood) {
        record(id, "192.168.1.199", started);
        const std::string done = id + ",192.168.1.199," + firmware + ",done,100/100,APP size=4000 crc32=";
        const auto it = std::find_if(records.begin(), records.end(),
                                     [&](const std::string& r) { return r.starts_with(done); });
        ASSERT_NE(it, records.end()) << done;
        expected.insert(*it);
    }
    EXPECT_EQ(records, expected);
}

// --parallel 1 upgrades one module after another; plain lines name their module, and the summary
// table ends the output.
TEST_F(TrayTest, OneAtATimeWithPlainLinesAndTheSummary) {
    start({modsim({"--modules", "2", "--image-out", "IMAGE"})});
    const std::string file = writeFirmware(400);
    const Outcome r = run({"upgrade", kGood[0], kGood[1], "FILE", "--tick", "30", "--parallel", "1"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(imageOf(0) == file && imageOf(1) == file);
    const size_t firstDone = r.out.find(kGood[0] + "  升级已完成!\n" + kGood[0] + "  version APP size=400 ");
    const size_t secondStarted = r.out.find(kGood[1] + "  progress 10% 1/10 packets\n");
    ASSERT_NE(firstDone, std::string::npos) << r.out;
    ASSERT_NE(secondStarted, std::string::npos) << r.out;
    EXPECT_LT(firstDone, secondStarted) << r.out;
    const size_t table = r.out.find("ID                 ADDRESS        RESULT  VERSION");
    ASSERT_NE(table, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(kGood[1] + "  192.168.1.199  done    APP size=400 crc32=", table), std::string::npos)
        << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
}

// Addresses along the tray: each number is reserved before its request leaves, so whether a
// module takes it, refuses it or stays silent, the next module gets the next number. The next run
// goes on from there.
TEST_F(TrayTest, SetMacGivesConsecutiveAddressesNeverTwiceAcrossRuns) {
    start({modsim({"--modules", "3"}), peer({"--id", kRefusing, "--mac-reply", "ERROR"}, 2),
           peer({"--id", kSilent, "--mac-silent"}, 3)});
    const Outcome first = run({"set-mac", "--all", "--wait", "1"});
    EXPECT_EQ(first.exitCode, 1) << first.out << first.err;
    const size_t at = first.out.find("MAC 4E:");
    ASSERT_NE(at, std::string::npos) << first.out;
    const std::string day = first.out.substr(at + 4, 12);  // "4E:yy:mm:dd:"
    // By address, then identifier: the silent module first, then the refusing one.
    const std::string silentRow = rowOf(first.out, kSilent + "  192.168.1.197  ");
    EXPECT_NE(silentRow.find("did not answer the MAC request; its number is skipped  " + day + "00:00"),
              std::string::npos)
        << first.out;
    const std::string refusedRow = rowOf(first.out, kRefusing + "  192.168.1.198  设置MAC失败 ");
    EXPECT_NE(refusedRow.find(day + "00:01"), std::string::npos) << first.out;
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_NE(first.out.find(kGood[k] + "  MAC " + day + "00:0" + std::to_string(k + 2) + "\n"),
                  std::string::npos)
            << first.out;
    }
    EXPECT_NE(first.out.find("next serial 5\n"), std::string::npos) << first.out;
    EXPECT_NE(first.err.find("设置MAC失败"), std::string::npos) << first.err;

    // A new run names two modules by the addresses they took.
    const Outcome second = run({"set-mac", day + "00:03", day + "00:02"});
    EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_NE(second.out.find(day + "00:03  MAC " + day + "00:05\n"), std::string::npos) << second.out;
    EXPECT_NE(second.out.find(day + "00:02  MAC " + day + "00:06\n"), std::string::npos) << second.out;

    std::vector<std::string> log = logLines("modkeeper-mac-log.csv");
    const std::vector<std::string> attempts = {
        kSilent + ",192.168.1.197," + day + "00:00,",  kRefusing + ",192.168.1.198," + day + "00:01,",
        kGood[0] + ",192.168.1.199," + day + "00:02,", kGood[1] + ",192.168.1.199," + day + "00:03,",
        kGood[2] + ",192.168.1.199," + day + "00:04,", day + "00:03,192.168.1.199," + day + "00:05,",
        day + "00:02,192.168.1.199," + day + "00:06,"};
    const std::vector<std::string> ends = {
        "no reply (number skipped)", "refused (number unused)", "taken", "taken", "taken", "taken", "taken"};
    std::vector<std::string> expected = {"time,module identifier,module address,MAC sent,result"};
    for (size_t i = 0; i < attempts.size(); ++i) {
        expected.push_back(attempts[i] + "reserved");
        expected.push_back(attempts[i] + ends[i]);
    }
    EXPECT_EQ(log, expected);
    std::set<std::string> taken;
    for (const std::string& line : log) {
        if (line.ends_with(",taken")) {
            EXPECT_TRUE(taken.insert(line.substr(line.size() - 23, 17)).second) << line;
        }
    }
    EXPECT_EQ(taken.size(), 5u);
}

// Killed right after its MAC request left: the number was reserved before, so the next run (the
// station restarted, or another one sharing the store) never hands that address out again.
TEST_F(TrayTest, AKillAfterTheRequestLeftNeverHandsItsAddressOutAgain) {
    start({peer({"--id", kSilent, "--mac-silent"}, 3), modsim({})});
    const auto killed = cli({"set-mac", kSilent, "--wait", "60"});
    ASSERT_TRUE(waitForHostLog(0, "AT+MAC")) << hostLog(0);
    killed->signal(SIGKILL);
    killed->wait(10s);
    const Outcome next = run({"set-mac", kGood[0]});
    ASSERT_EQ(next.exitCode, 0) << next.out << next.err;
    const std::vector<std::string> log = logLines("modkeeper-mac-log.csv");
    ASSERT_EQ(log.size(), 4u) << ::testing::PrintToString(log);
    const std::string day = log[1].substr(log[1].find(",4E:") + 1, 12);
    EXPECT_EQ(log[1], kSilent + ",192.168.1.197," + day + "00:00,reserved");
    EXPECT_EQ(log[2], kGood[0] + ",192.168.1.199," + day + "00:01,reserved");
    EXPECT_EQ(log[3], kGood[0] + ",192.168.1.199," + day + "00:01,taken");
}

// Stations of a line on one database, each in a lab host of its own, number their modules at
// once: no address twice, every attempt on record with its station.
TEST_F(TrayTest, StationsOnOneDatabaseNeverHandOutAnAddressTwice) {
    pgtest::PgServer pg;
    if (!pg.installed()) GTEST_SKIP() << "the PostgreSQL server is not installed (Debian package postgresql)";
    ASSERT_EQ(pg.start(), "");
    start({modsim({"--modules", "3"})});
    const std::vector<std::string> hosts = {lab::kPcNamespace, lab::moduleNamespace(2),
                                            lab::moduleNamespace(3)};
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (size_t k = 0; k < hosts.size(); ++k) {
        runs.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{kittest::kitBinary("modkeeper-cli"), "set-mac", kGood[k], "--mac-store",
                                     pg.uri},
            hosts[k]));
    }
    for (const auto& r : runs) EXPECT_EQ(r->wait(60s), 0) << r->stdoutText() << r->stderrText();
    for (const auto& r : runs) EXPECT_EQ(r->stderrText(), "");
    EXPECT_EQ(pg.query("SELECT count(*), count(DISTINCT mac) FROM mac_attempt WHERE result = 'reserved'"),
              "3|3\n");
    EXPECT_EQ(pg.query("SELECT count(*), count(DISTINCT mac) FROM mac_attempt WHERE result = 'taken'"),
              "3|3\n");
    EXPECT_EQ(pg.query("SELECT count(*) FROM mac_attempt WHERE station = ''"), "0\n");
    EXPECT_EQ(pg.query("SELECT min(next) FROM mac_serial"), "3\n");
}

// Ctrl+C: the upgrades under way are abandoned and recorded with how far they got, the module
// that had not started is reported so, the summary is printed; the next run takes the modules
// from their bootloaders to the end.
TEST_F(TrayTest, CtrlCStopsInOrderAndTheNextRunFinishes) {
    start({modsim({"--modules", "3", "--image-out", "IMAGE", "--delay", "20"})});
    const std::string file = writeFirmware(4000);
    auto stopped = cli({"upgrade", "--all", "FILE", "--tick", "30", "--parallel", "2"});
    ASSERT_TRUE(stopped->waitForStdout("progress 10%", 60s))
        << stopped->stdoutText() << stopped->stderrText();
    stopped->signal(SIGINT);
    ASSERT_EQ(stopped->wait(10s), 130) << stopped->stdoutText() << stopped->stderrText();
    const std::string out = stopped->stdoutText();
    EXPECT_NE(out.find(kGood[0] + "  192.168.1.199  stopped by the user "), std::string::npos) << out;
    EXPECT_NE(out.find(kGood[1] + "  192.168.1.199  stopped by the user "), std::string::npos) << out;
    EXPECT_NE(out.find(kGood[2] + "  192.168.1.199  not started: stopped by the user "), std::string::npos)
        << out;

    const std::vector<std::string> log = logLines("modkeeper-upgrade-log.csv");
    ASSERT_EQ(log.size(), 5u) << ::testing::PrintToString(log);
    for (size_t k = 0; k < 2; ++k) {
        const std::string who = kGood[k] + ",192.168.1.199," + firmware + ",";
        EXPECT_EQ(
            std::count(log.begin(), log.end(), who + "started,,sha256 " + modkeeper_cli::sha256Hex(file)), 1)
            << ::testing::PrintToString(log);
        const auto end = std::find_if(log.begin(), log.end(), [&](const std::string& l) {
            return l.starts_with(who + "interrupted,") && l.ends_with("/100,");
        });
        EXPECT_NE(end, log.end()) << ::testing::PrintToString(log);
    }

    const Outcome again = run({"upgrade", "--all", "FILE", "--tick", "30"});
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(imageOf(k) == file) << kGood[k] << " got another image";
}

// On a terminal each module has a line redrawn in place: bar, percent, packets, step.
TEST_F(TrayTest, OnATerminalEachModuleHasALiveLine) {
    start({modsim({"--modules", "3", "--delay", "2"})});
    writeFirmware(2000);
    const std::string command = "stty rows 30 cols 100; exec " + kittest::kitBinary("modkeeper-cli") +
                                " upgrade --all " + firmware + " --tick 30";
    ChildProcess p({"env", "TERM=xterm", "script", "-qec", command, "/dev/null"});
    ASSERT_EQ(p.wait(60s), 0) << p.stdoutText();
    const std::string out = p.stdoutText();
    // Back up over the three lines, and each line rewritten whole.
    EXPECT_NE(out.find("\x1b[3A\r\x1b[2K" + kGood[0] + "  ["), std::string::npos) << out;
    EXPECT_NE(out.find(kGood[2] + "  [####################] 100%     50/50     done"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("progress "), std::string::npos) << out;
    EXPECT_NE(out.find("ID                 ADDRESS        RESULT  VERSION"), std::string::npos) << out;
}

}  // namespace
