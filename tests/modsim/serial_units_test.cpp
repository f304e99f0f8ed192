// Configuration commands, command lines, control lines and the command line of modsim itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "at_commands.h"
#include "control_socket.h"
#include "options.h"
#include "serial_faults.h"

using namespace modsim;

TEST(AtCommands, TheFirmwaresConfigurationSequenceIsTaken) {
    ModuleConfig c;
    for (const char* command :
         {"AT", "AT+MODEL=1", "AT+GATEWAY=192.168.1.1", "AT+MASK=255.255.255.0", "AT+IP=192.168.1.199",
          "AT+PORT=12345", "AT+DIP=192.168.1.190", "AT+DPORT=6000", "AT+UART=115200,8,1,0"}) {
        EXPECT_EQ(executeAt(command, c, false), "OK\r\n") << command;
    }
    EXPECT_EQ(c.model, 1);
}

TEST(AtCommands, QueriesGiveTheValueAndBadCommandsError) {
    ModuleConfig c;
    struct Case {
        std::string command, reply;
        bool linkUp = false;
    };
    for (const Case& k : std::vector<Case>{
             {"AT+IP=10.0.0.7", "OK\r\n"},
             {"AT+IP=?", "+IP:10.0.0.7\r\nOK\r\n"},
             {"AT+DPORT=?", "+DPORT:6000\r\nOK\r\n"},
             {"AT+PORT=0", "OK\r\n"},
             {"AT+LINKSTAT=?", "+LINKSTAT:1\r\nOK\r\n"},
             {"AT+LINKSTAT=?", "+LINKSTAT:3\r\nOK\r\n", true},
             {"AT+LINKSTAT=3", "ERROR\r\n"},
             {"AT+MODEL=3", "ERROR\r\n"},
             {"AT+IP=192.168.1.256", "ERROR\r\n"},
             {"AT+IP=192.168.1", "ERROR\r\n"},
             {"AT+DIP=1.2.3.4.5", "ERROR\r\n"},
             {"AT+DPORT=0", "ERROR\r\n"},
             {"AT+PORT=65536", "ERROR\r\n"},
             {"AT+UART=115201,8,1,0", "ERROR\r\n"},
             {"AT+UART=9600,9,1,0", "ERROR\r\n"},
             {"AT+UART=9600,8,1", "ERROR\r\n"},
             {"AT+FOO=1", "ERROR\r\n"},
             {"at+model=1", "ERROR\r\n"},
             {"ATZ", "ERROR\r\n"},
             {"", "ERROR\r\n"},
         }) {
        EXPECT_EQ(executeAt(k.command, c, k.linkUp), k.reply) << k.command;
    }
    EXPECT_EQ(c.model, 0) << "refused settings change nothing";
    EXPECT_EQ(c.uart, "115200,8,1,0");
}

TEST(LineAssembler, CutsAtCrLfAcrossChunksAndDropsOverlongLines) {
    LineAssembler a;
    std::vector<std::string> lines;
    int overlong = 0;
    auto feed = [&](std::string_view bytes) {
        a.feed(
            bytes, [&](std::string_view l) { lines.emplace_back(l); }, [&] { ++overlong; });
    };
    feed("AT\r");
    feed("\nAT+IP=?\r\nAT\nAT\r\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"AT", "AT+IP=?", "AT\nAT"}));  // a bare LF ends nothing
    feed(std::string(200, 'A'));
    feed("tail\r\nAT\r\n");
    EXPECT_EQ(overlong, 1);
    EXPECT_EQ(lines.back(), "AT") << "the overlong line's tail is dropped, the next line is whole";
    EXPECT_EQ(lines.size(), 4u);
}

TEST(ControlLine, ParsesTheFourLinesAndNothingElse) {
    struct Case {
        const char* line;
        bool valid;
        ControlInput input;
        bool high;
    };
    for (const Case& c : std::vector<Case>{{"RST 0", true, ControlInput::Reset, false},
                                           {"RST 1\r", true, ControlInput::Reset, true},
                                           {"RST 1 @1234567", true, ControlInput::Reset, true},
                                           {"CFG 0 @0\r", true, ControlInput::Config, false},
                                           {"CFG 0 @", false, {}, {}},
                                           {"CFG 0 @12x", false, {}, {}},
                                           {"CFG 0 12", false, {}, {}},
                                           {"CFG 0", true, ControlInput::Config, false},
                                           {"CFG 1", true, ControlInput::Config, true},
                                           {"CFG 2", false, {}, {}},
                                           {"cfg 1", false, {}, {}},
                                           {"RST  1", false, {}, {}},
                                           {"RST", false, {}, {}},
                                           {"", false, {}, {}}}) {
        auto parsed = parseControlLine(c.line);
        ASSERT_EQ(parsed.has_value(), c.valid) << c.line;
        if (!parsed) continue;
        EXPECT_EQ(parsed->input, c.input) << c.line;
        EXPECT_EQ(parsed->high, c.high) << c.line;
    }
    EXPECT_FALSE(parseControlLine("RST 0")->at);
    EXPECT_EQ(parseControlLine("RST 0 @1234567")->at->time_since_epoch(), std::chrono::microseconds(1234567));
}

TEST(SerialFaults, ApplyToTheNamedCommandOrToAll) {
    SerialFaults faults;
    faults.commands = {{"AT+IP", {.error = true}}, {"AT", {.silent = true}}, *parseLateCommand("*:300")};
    EXPECT_TRUE(faults.forCommand("AT+IP=1.2.3.4").error);
    EXPECT_TRUE(faults.forCommand("AT+IP=?").error);
    EXPECT_FALSE(faults.forCommand("AT+IPX=1").error) << "the name is matched whole";
    EXPECT_TRUE(faults.forCommand("AT").silent);
    EXPECT_FALSE(faults.forCommand("AT+MODEL=1").silent);
    EXPECT_EQ(faults.forCommand("AT+MODEL=1").late, std::chrono::milliseconds(300));
    for (const char* bad : {"AT+IP", "AT+IP:", "AT+IP:0", "AT+IP:-5", "at+ip:5", "AT+:5", "AT+IP:5x"})
        EXPECT_FALSE(parseLateCommand(bad)) << bad;
}

namespace {
Checked<Options> parse(std::vector<std::string> args) {
    args.insert(args.begin(), "modsim");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return parseOptions(static_cast<int>(args.size()), argv.data());
}
}  // namespace

TEST(Options, HelpDocumentsEveryOption) {
    std::string help = helpText();
    for (const std::string& name : longOptionNames()) {
        EXPECT_NE(help.find("--" + name), std::string::npos) << "--" << name << " is missing from --help";
    }
}

TEST(Options, RefusesBadValuesAndContradictions) {
    struct Case {
        std::vector<std::string> args;
        const char* why;
    };
    for (const Case& c : std::vector<Case>{
             {{"--pty", "/tmp/a", "--serial", "/dev/ttyS0"}, "exclude each other"},
             {{"--loopback", "--reply-broadcast"}, "belongs in the lab"},
             {{"--no-udp"}, "nothing to run"},
             {{"--control", "/tmp/c"}, "--control needs --pty or --serial"},
             {{"--pty", "/tmp/a", "--saved", "AT+MODEL=5"}, "bad value for --saved"},
             {{"--pty", "/tmp/a", "--saved", "AT+IP=?"}, "bad value for --saved"},
             {{"--version", "BOOT 2"}, "bad value for --version"},
             {{"--id", "02:00:00:00:01"}, "bad value for --id"},
             {{"--modules", "0"}, "bad value for --modules"},
             {{"--delay", "-5"}, "bad value for --delay"},
             {{"--drop-reply"}, "needs a value"},
             {{"--pty", "/tmp/a", "--at-error", "AT+ip"}, "bad value for --at-error"},
             {{"--pty", "/tmp/a", "--at-late", "AT+IP"}, "bad value for --at-late"},
             {{"--at-silent", "AT"}, "--at-silent needs --pty or --serial"},
             {{"--strict-timing"}, "--strict-timing needs --pty or --serial"},
             {{"--frobnicate"}, "unknown option"},
             {{"stray"}, "unexpected argument"},
         }) {
        Checked<Options> o = parse(c.args);
        EXPECT_NE(o.refusal.find(c.why), std::string::npos) << c.args[0] << ": " << o.refusal;
    }
}

// --module-version sets the module's version text; --version does too where a value follows (as
// before --module-version existed), and alone asks for the program's version.
TEST(Options, VersionAloneIsTheProgramsAndWithAValueTheModules) {
    struct Case {
        std::vector<std::string> args;
        bool programVersion;
        const char* moduleVersion;
    };
    for (const Case& c : std::vector<Case>{
             {{"--module-version", "APP 3"}, false, "APP 3"},
             {{"--version", "APP 2"}, false, "APP 2"},
             {{"--version=APP 4", "-v"}, false, "APP 4"},
             {{"--version"}, true, "APP 1.0"},
             {{"--version", "-v"}, true, "APP 1.0"},
             {{"-v", "--version", "--id", "02:00:00:00:00:07"}, true, "APP 1.0"},
         }) {
        const Checked<Options> o = parse(c.args);
        ASSERT_TRUE(o.ok()) << c.args[0] << ": " << o.refusal;
        EXPECT_EQ(o.value.version, c.programVersion) << c.args[0];
        EXPECT_EQ(o.value.appVersion, c.moduleVersion) << c.args[0];
    }
    EXPECT_NE(parse({"--module-version"}).refusal.find("needs a value"), std::string::npos);
    EXPECT_NE(parse({"--module-version", "BOOT 2"}).refusal.find("bad value for --module-version"),
              std::string::npos);
}

TEST(Options, ModulesCountUpFromTheFirstIdentifier) {
    EXPECT_EQ(moduleId("02:00:00:00:00:ff", 1), "02:00:00:00:01:00");
    EXPECT_EQ(moduleId("4E:24:05:17:00:09", 3), "4E:24:05:17:00:0C");
    EXPECT_EQ(moduleImagePath("/tmp/img", 0), "/tmp/img");
    EXPECT_EQ(moduleImagePath("/tmp/img", 2), "/tmp/img.3");
    Checked<Options> o = parse({"--pty", "/tmp/a", "--saved", "AT+MODEL=2", "--saved", "AT+DPORT=7000"});
    ASSERT_TRUE(o.ok()) << o.refusal;
    EXPECT_EQ(o.value.serial.saved.model, 2);
    EXPECT_EQ(o.value.serial.saved.dport, 7000);
}
