// modkeeper-cli's tray options in the lab: choosing modules (--ip, --id-file, --expect), a plan
// without sending (--dry-run), a tray resumed with --skip-if-version and its --report, the new
// version checked (--expect-version), errors as JSON, and --retries on a lossy line.
#include <signal.h>

#include <map>

#include "cli_lab_hosts.h"

namespace {

using namespace clilab;

const std::string kOther = "02:00:00:00:01:01";  // in dplab-m2, 192.168.1.198, running "APP 9"

// The fields of a CSV line without quoted fields.
std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    for (std::size_t from = 0, comma;; from = comma + 1) {
        comma = line.find(',', from);
        fields.push_back(line.substr(from, comma - from));
        if (comma == std::string::npos) return fields;
    }
}

class OptionsLab : public CliLabHosts {
protected:
    // The upgrade log's records of one module: "result packets" each.
    static std::vector<std::string> logOf(const std::string& id) {
        std::vector<std::string> records;
        const std::string text = kittest::readFile(dataFile("modkeeper-upgrade-log.csv"));
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::vector<std::string> fields = fieldsOf(text.substr(at, end - at));
            if (fields.size() >= 6 && fields[1] == id) records.push_back(fields[4] + " " + fields[5]);
        }
        return records;
    }
};

TEST_F(OptionsLab, ChoosingPlanningAndRefusingSendNothing) {
    start({modsim({"--modules", "3"}), modsim({"--id", kOther, "--version", "APP 9"}, 2)});
    writeFirmware(400);
    const std::string ids = dir.file("scanned.txt");
    kittest::writeFile(ids, "02-00-00-00-00-01\r\n  02:00:00:00:00:02 \r\n\r\n");
    struct Case {
        std::vector<std::string> line;
        int exitCode;
        std::vector<std::string> out;  // each on standard output, in order
    };
    const std::vector<Case> cases = {
        {{"upgrade", "--all", "FILE", "--dry-run"},
         0,
         {kOther + "  192.168.1.198  version APP 9  would upgrade\n",
          "02:00:00:00:00:01  192.168.1.199  version APP 1.0  would upgrade\n",
          "02:00:00:00:00:03  192.168.1.199  version APP 1.0  would upgrade\n"}},
        {{"upgrade", "--ip", "192.168.1.198-199", "FILE", "--dry-run", "--skip-if-version", "APP 9",
          "--json"},
         0,
         {"\"id\":\"" + kOther + "\",\"address\":\"192.168.1.198\",\"version\":\"APP 9\",\"action\":\"skip\"",
          "\"id\":\"02:00:00:00:00:01\""}},
        {{"upgrade", "--ip", "192.168.1.199", "FILE", "--dry-run"}, 0, {"02:00:00:00:00:03"}},
        {{"upgrade", "--id-file", ids, "FILE", "--dry-run"},
         0,
         {"02:00:00:00:00:01  192.168.1.199  version APP 1.0  would upgrade\n"
          "02:00:00:00:00:02  192.168.1.199  version APP 1.0  would upgrade\n"}},
        {{"set-mac", "--all", "--dry-run", "--serial", "7"},
         0,
         {"192.168.1.198  version APP 9  would set-mac 4E:", ":00:07\n", ":00:08\n", ":00:09\n", ":00:10\n"}},
        {{"upgrade", "--all", "FILE", "--expect", "5", "--json"},
         7,
         {"\"exit\":7,\"message\":\"modkeeper-cli: 4 modules answered the search, 5 expected"}},
        {{"--json", "upgrade", "--all", "FILE", "--expect", "0"}, 2, {"{\"event\":\"error\",\"exit\":2,"}},
        {{"--json", "--adapter", "10.9.8.7", "search"},
         2,
         {"{\"event\":\"error\",\"command\":\"search\",\"exit\":2,\"message\":\"modkeeper-cli: cannot open "
          "UDP "
          "port 5000 on 10.9.8.7\"}\n"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> line = c.line;
        line.insert(line.end(), {"--wait", "1"});
        std::string shown;
        for (const std::string& w : line) shown += w + " ";
        SCOPED_TRACE(shown);
        const Outcome r = run(line);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        std::size_t at = 0;
        for (const std::string& part : c.out) {
            const std::size_t found = r.out.find(part, at);
            EXPECT_NE(found, std::string::npos) << "\"" << part << "\" in\n" << r.out;
            if (found != std::string::npos) at = found + part.size();
        }
    }
    // Ctrl+C during the search.
    auto stopped = cli({"--json", "search", "--wait", "30"});
    ASSERT_TRUE(stopped->waitForStdout("\"id\":\"02:00:00:00:00:03\"", kittest::kPatience));
    stopped->signal(SIGINT);
    EXPECT_EQ(stopped->wait(10s), 130);
    EXPECT_NE(stopped->stdoutText().find("{\"event\":\"error\",\"command\":\"search\",\"exit\":130,"),
              std::string::npos)
        << stopped->stdoutText();

    for (std::size_t host : {0u, 1u}) {
        EXPECT_EQ(hostLog(host).find("upgrade start"), std::string::npos) << hostLog(host);
        EXPECT_EQ(hostLog(host).find("set MAC"), std::string::npos) << hostLog(host);
    }
    EXPECT_FALSE(std::filesystem::exists(dataFile("modkeeper-mac-log.csv")));
}

// A tray stopped half-way (Ctrl+C) and run again with --skip-if-version: only the modules not yet
// upgraded are flashed, and the report file tells what the upgrade log tells.
TEST_F(OptionsLab, ATrayStoppedHalfWayIsResumedAndTheReportAgreesWithTheLog) {
    start({modsim({"--modules", "4", "--image-out", "IMAGE"})});
    const std::string file = writeFirmware(2000);
    auto first =
        cli({"upgrade", "--all", "FILE", "--parallel", "1", "--tick", "30", "--wait", "1", "--json"});
    ASSERT_TRUE(first->waitForStdout("\"result\":\"done\"", 60s))
        << first->stdoutText() << first->stderrText();
    first->signal(SIGINT);
    ASSERT_EQ(first->wait(30s), 130);
    // The version the new firmware answered with.
    const std::string version =
        fromJsonLines(first->stdoutText(), "[r['version'] for r in rows if r.get('result') == 'done'][0]");
    ASSERT_EQ(version.substr(0, 14), "APP size=2000 ") << version;

    const std::string report = dir.file("tray.csv");
    const Outcome again = run({"upgrade", "--all", "FILE", "--tick", "30", "--wait", "1", "--skip-if-version",
                               version.substr(0, version.size() - 1), "--expect-version",
                               version.substr(0, version.size() - 1), "--report", report});
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    const std::string rows = kittest::readFile(report);
    std::map<std::string, std::string> result;  // identifier: result,packets
    for (std::size_t at = rows.find('\n') + 1, end; (end = rows.find('\n', at)) != std::string::npos;
         at = end + 1) {
        const std::string row = rows.substr(at, end - at);
        const std::vector<std::string> f = fieldsOf(row);
        ASSERT_EQ(f.size(), 8u) << row;
        EXPECT_EQ(f[3] + "\n", version) << row;
        EXPECT_EQ(f[7].size(), 64u) << "the image's SHA-256: " << row;
        result[f[0]] = f[4] + " " + f[5];
    }
    ASSERT_EQ(result.size(), 4u) << rows;
    // Every upgrade the log records began with the image of the report's digest.
    const std::string log = kittest::readFile(dataFile("modkeeper-upgrade-log.csv"));
    const std::size_t firstRow = rows.find('\n') + 1;
    const std::string digest = fieldsOf(rows.substr(firstRow, rows.find('\n', firstRow) - firstRow))[7];
    EXPECT_EQ(kittest::countOf(log, ",started,,sha256 " + digest + "\n"), kittest::countOf(log, ",started,"))
        << log;
    std::size_t skipped = 0;
    for (const auto& [id, what] : result) {
        const std::vector<std::string> log = logOf(id);
        ASSERT_FALSE(log.empty()) << id;
        if (what == "skipped ") {
            ++skipped;
            // Flashed once, by the first run, which the log says was done.
            EXPECT_EQ(std::count(log.begin(), log.end(), "started "), 1) << id;
            EXPECT_EQ(log.back(), "done 50/50") << id;
        } else {
            EXPECT_EQ(what, "done 50/50") << id;
            EXPECT_EQ(log.back(), "done 50/50") << id;
        }
    }
    EXPECT_GE(skipped, 1u);
    EXPECT_LE(skipped, 3u) << "the first run was stopped before its last module";
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_TRUE(kittest::readFile(k == 0 ? image : image + "." + std::to_string(k + 1)) == file);
}

TEST_F(OptionsLab, AnUnexpectedNewVersionFailsTheModule) {
    start({modsim({})});
    writeFirmware(100);
    const Outcome r =
        run({"upgrade", "--all", "FILE", "--tick", "30", "--wait", "1", "--expect-version", "APP 3"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("not the expected \"APP 3\""), std::string::npos) << r.err;
}

// Every module upgraded byte for byte over a line that loses and reorders, with --retries; without
// it the same line fails modules. A request or its answer is lost one time in ten; with five
// retries all six sends of one of the tray's 200 packets fail about once in 6000 runs (with three,
// once in 50). The 200 ms tick gives a reply 28 ticks (5.6 s): room for five retry intervals of a
// module that a sanitizer build or a loaded host answers slowly.
TEST_F(OptionsLab, RetriesCarryATrayThroughALossyLine) {
    start({modsim(
        {"--modules", "4", "--image-out", "IMAGE", "--loss", "5", "--reorder", "10", "--seed", "7"})});
    const std::string file = writeFirmware(2000);
    const Outcome lossy =
        run({"upgrade", "--all", "FILE", "--tick", "200", "--wait", "1", "--retries", "5", "--expect", "4"});
    ASSERT_EQ(lossy.exitCode, 0) << lossy.out << lossy.err;
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_TRUE(kittest::readFile(k == 0 ? image : image + "." + std::to_string(k + 1)) == file) << k;

    const Outcome once = run({"upgrade", "--all", "FILE", "--tick", "30", "--wait", "1"});
    EXPECT_EQ(once.exitCode, 1) << once.out << once.err;
}

// More modules than the search's list holds (250) are said, never dropped silently.
TEST_F(OptionsLab, ModulesBeyondTheListAreSaid) {
    start({modsim({"--modules", "260"})});
    // 260 replies at once may overflow the computer's receive buffer: the search goes four times.
    const Outcome r = run({"search", "--wait", "2", "--retries", "3", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(kittest::countOf(r.out, "\"id\":"), 250u);
    const std::string said =
        fromJsonLines(r.out, "[r['not_listed'] for r in rows if r.get('event') == 'warning']");
    ASSERT_EQ(said.substr(0, 1), "[") << r.out;
    const int more = std::atoi(said.c_str() + 1);
    EXPECT_GE(more, 1) << said;
    EXPECT_LE(more, 10) << said;
    EXPECT_NE(
        r.err.find(std::to_string(more) + " more modules answered the search than its list holds (250)"),
        std::string::npos)
        << r.err;
}

}  // namespace
