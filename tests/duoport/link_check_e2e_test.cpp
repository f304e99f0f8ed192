// duoport --link-check end to end through modsim's data bridge (pty <-> TCP/UDP on loopback), in
// each network mode, both directions at once: a clean path passes with nothing lost, a path with
// faults reports exactly the drops and corruptions modsim says it made; and the network side's
// frames through the host firmware's echo on the module's serial side. Runs in a network namespace
// of its own, so the real setups' fixed ports are used.
#include <gtest/gtest.h>

#include <regex>

#include "child_process.h"
#include "peers.h"
#include "virtual_module.h"

using namespace kittest;

namespace {

struct Mode {
    const char* name;  // duoport's --mode
    std::string model;
    std::vector<std::string> endpoints;  // duoport's
};

const Mode kServer{"server", "AT+MODEL=1", {"--local", "127.0.0.1:6000"}};
const Mode kClient{"client", "AT+MODEL=0", {"--remote", "127.0.0.1:12345"}};
const Mode kUdp{"udp", "AT+MODEL=2", {"--local", "127.0.0.1:6000", "--remote", "127.0.0.1:12345"}};

// A figure of one direction in the JSON report.
long long figure(const std::string& json, const std::string& direction, const std::string& key) {
    const std::size_t at = json.find("{\"direction\": \"" + direction + "\"");
    if (at == std::string::npos) return -1;
    std::smatch m;
    const std::string object = json.substr(at, json.find('}', json.find("\"latencyMs\"", at) + 12) - at);
    if (!std::regex_search(object, m, std::regex("\"" + key + "\": ([0-9.]+)"))) return -1;
    return std::stoll(m[1]);
}

struct Outcome {
    int status = -1;
    std::string json, out, err, modsimLog;
};

Outcome check(const Mode& mode, std::vector<std::string> faults, std::vector<std::string> options) {
    TempDir dir;
    const std::string tty = dir.file("ttyM");
    std::vector<std::string> args = {"--pty",        tty, "--no-udp", "--loopback",
                                     "--link-delay", "0", "--saved",  mode.model};
    args.insert(args.end(), faults.begin(), faults.end());
    auto modsim = startModsim(args);
    // A datagram to a module whose bridge is not up yet is lost, as on the device.
    if (mode.model == kUdp.model) {
        EXPECT_TRUE(modsim->waitForStderr("data: UDP on", kPatience));
    }
    std::vector<std::string> argv = {
        kitBinary("duoport"),   "--link-check", "--serial", tty, "--mode", mode.name, "--json",
        dir.file("report.json")};
    argv.insert(argv.end(), mode.endpoints.begin(), mode.endpoints.end());
    argv.insert(argv.end(), options.begin(), options.end());
    ChildProcess duoport(argv);
    Outcome o;
    o.status = duoport.wait(60s).value_or(-1);
    o.json = readFile(dir.file("report.json"));
    o.out = duoport.stdoutText();
    o.err = duoport.stderrText();
    modsim->terminate();
    o.modsimLog = modsim->stderrText();
    return o;
}

// How many faults of a kind modsim made in a direction.
std::size_t faults(const Outcome& o, const std::string& direction, const std::string& kind) {
    const std::regex line("data: fault: " + direction + " byte [0-9]+ " + kind);
    return static_cast<std::size_t>(std::distance(
        std::sregex_iterator(o.modsimLog.begin(), o.modsimLog.end(), line), std::sregex_iterator()));
}

}  // namespace

TEST(LinkCheckEndToEnd, CleanPathPassesInEveryMode) {
    for (const Mode& mode : {kServer, kClient, kUdp}) {
        SCOPED_TRACE(mode.name);
        const Outcome o = check(mode, {}, {"--count", "150", "--baud", "230400", "--max-latency", "500"});
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_NE(o.out.find("result: PASS"), std::string::npos) << o.out;
        for (const std::string direction : {"serial -> network", "network -> serial"}) {
            EXPECT_EQ(figure(o.json, direction, "received"), 150) << o.json;
            EXPECT_EQ(figure(o.json, direction, "lost"), 0);
            EXPECT_EQ(figure(o.json, direction, "corrupted"), 0);
            EXPECT_EQ(figure(o.json, direction, "duplicated"), 0);
            EXPECT_EQ(figure(o.json, direction, "outOfOrder"), 0);
        }
    }
}

TEST(LinkCheckEndToEnd, FaultyPathReportsExactlyTheFaultsMade) {
    for (const Mode& mode : {kServer, kClient, kUdp}) {
        SCOPED_TRACE(mode.name);
        const Outcome o = check(
            mode, {"--data-drop", "300", "--data-corrupt", "450", "--data-delay", "30", "--data-seed", "5"},
            {"--count", "200", "--baud", "230400"});
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        for (const std::string direction : {"serial -> network", "network -> serial"}) {
            SCOPED_TRACE(direction);
            const std::size_t dropped = faults(o, direction, "dropped");
            const std::size_t corrupted = faults(o, direction, "corrupted");
            EXPECT_GT(dropped, 5u) << o.modsimLog;
            EXPECT_GT(corrupted, 5u);
            EXPECT_EQ(figure(o.json, direction, "lost"), static_cast<long long>(dropped)) << o.json;
            EXPECT_EQ(figure(o.json, direction, "corrupted"), static_cast<long long>(corrupted));
            EXPECT_EQ(figure(o.json, direction, "received"),
                      200 - static_cast<long long>(dropped + corrupted));
            // Every frame that came was held 30 ms on the way.
            EXPECT_GE(figure(o.json, direction, "median"), 30);
        }
        EXPECT_NE(o.out.find("frames lost (limit 0)"), std::string::npos) << o.out;
    }
}

// The whole bench: hostfw-sim on modsim's serial side configures the module as a client of
// 192.168.1.190:6000 (this computer, on loopback) and echoes what the module hands it, and the
// module's bridge drops a byte now and then. Frames sent on the network side come back intact and
// in order but for those: a drop on the way out loses its frame, and so may one on the way back
// or the firmware's greeting (every 500 ms, between two pieces it echoes, so it may cut a frame in
// two). The greetings that go on arriving do not keep the check from ending.
TEST(LinkCheckEndToEnd, ThroughTheFirmwareEcho) {
    TempDir dir;
    auto modsim = startModsim({"--pty", dir.file("tty"), "--control", dir.file("ctl"), "--no-udp",
                               "--loopback", "--link-delay", "0", "--data-drop", "400", "--data-seed", "3"});
    ChildProcess firmware(
        {kitBinary("hostfw-sim"), "--serial", dir.file("tty"), "--control", dir.file("ctl")});
    ChildProcess duoport({kitBinary("duoport"),
                          "--link-check",
                          "--direction",
                          "echo",
                          "--mode",
                          "server",
                          "--local",
                          "127.0.0.1:6000",
                          "--baud",
                          "115200",
                          "--count",
                          "150",
                          "--max-lost",
                          "-1",
                          "--connect-timeout",
                          "60",
                          "--timeout",
                          "60",
                          "--json",
                          dir.file("report.json")});
    const int status = duoport.wait(90s).value_or(-1);
    modsim->terminate();
    const std::string json = readFile(dir.file("report.json"));
    const std::string logs = duoport.stdoutText() + duoport.stderrText() + modsim->stderrText();
    ASSERT_EQ(status, 0) << logs;
    EXPECT_NE(json.find("\"stopped\": \"\""), std::string::npos) << json;
    const std::string echo = "network -> echo -> network";
    EXPECT_EQ(figure(json, echo, "sent"), 150) << json;
    EXPECT_EQ(figure(json, echo, "corrupted"), 0) << json;
    EXPECT_EQ(figure(json, echo, "duplicated"), 0);
    EXPECT_EQ(figure(json, echo, "outOfOrder"), 0);
    const long long lost = figure(json, echo, "lost");
    EXPECT_EQ(figure(json, echo, "received"), 150 - lost);
    const Outcome o{status, json, {}, {}, modsim->stderrText()};
    const auto out = static_cast<long long>(faults(o, "network -> serial", "dropped"));
    const auto back = static_cast<long long>(faults(o, "serial -> network", "dropped"));
    EXPECT_GT(out, 5) << logs;
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(json, m, std::regex("\"bytesReceived\": ([0-9]+).*\"bytesPerSecond\": ([0-9.]+)")));
    const double seconds = std::stod(m[1]) / std::stod(m[2]);
    EXPECT_GE(lost, out) << json;
    EXPECT_LE(lost, out + back + static_cast<long long>(seconds / 0.5) + 1) << json;
}

// The stream patterns one way each, with the limits that fail a slow line.
TEST(LinkCheckEndToEnd, StreamPatternsOneWayAndTheirLimits) {
    TempDir files;
    writeFile(files.file("sample.bin"), randomBytes(3000, 3));
    struct Case {
        std::vector<std::string> options;
        int status;
        const char* direction;
        long long bytes;
    };
    const std::vector<Case> cases = {
        {{"--direction", "s2n", "--pattern", "random", "--count", "4000", "--size", "100"},
         0,
         "serial -> network",
         4000},
        {{"--direction", "n2s", "--pattern", "bytes", "--count", "2560"}, 0, "network -> serial", 2560},
        {{"--direction", "n2s", "--pattern", "file", "--file", files.file("sample.bin"), "--size", "256"},
         0,
         "network -> serial",
         3000},
        // 20 sends a second cannot fill a third of the line.
        {{"--direction", "s2n", "--pattern", "bytes", "--count", "320", "--rate", "20", "--min-throughput",
          "33"},
         1,
         "serial -> network",
         320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[3]);
        const Outcome o = check(kClient, {}, c.options);
        EXPECT_EQ(o.status, c.status) << o.out << o.err;
        EXPECT_EQ(figure(o.json, c.direction, "received"), c.bytes) << o.json;
        EXPECT_EQ(figure(o.json, c.direction, "corrupted"), 0);
        EXPECT_EQ(countOf(o.json, "{\"direction\": "), 1u);  // the one direction asked for
    }
}

TEST(LinkCheckEndToEnd, RefusedOptionsAndAbsentPeersEndWithStatus2) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        const char* said;
    };
    const std::vector<Case> cases = {
        {{"--mode", "tcp"}, "--mode is server, client or udp"},
        {{"--serial", dir.file("none")}, "did not open"},
        {{"--size", "5", "--serial", "x"}, "frame size outside"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {kitBinary("duoport"), "--link-check"};
        if (c.args[0] != "--serial" && c.args.size() < 4)
            argv.insert(argv.end(), {"--serial", dir.file("none")});
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess duoport(argv);
        EXPECT_EQ(duoport.wait(30s), 2);
        EXPECT_NE(duoport.stderrText().find(c.said), std::string::npos) << duoport.stderrText();
    }
    // The serial side opens, but no module answers on the network.
    PtyPair cable(dir.path(), "tty");
    ChildProcess duoport({kitBinary("duoport"), "--link-check", "--serial", cable.programEnd(), "--mode",
                          "client", "--remote", "127.0.0.1:12345", "--connect-timeout", "2"});
    EXPECT_EQ(duoport.wait(30s), 2);
    EXPECT_NE(duoport.stderrText().find("no network connection within 2 s"), std::string::npos)
        << duoport.stderrText();
}
