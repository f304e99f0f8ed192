// modkeeper-cli's command line: the help text and the refusals that come before any network use.
#include <gtest/gtest.h>

#include "child_process.h"

namespace {

using namespace std::chrono_literals;

// What one finished run left behind. exitCode is -1 when the wait gave no exit code, a value no
// test here expects, so such a run fails its status check.
struct Outcome {
    int exitCode;
    std::string out;
    std::string err;
};

// Runs the program with the given arguments and waits up to 30 seconds for it. The vector is taken
// by value because the program's path is inserted in front as its first word.
Outcome cli(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kittest::kitBinary("modkeeper-cli"));
    kittest::ChildProcess p(arguments);
    const std::optional<int> code = p.wait(30s);
    return {code.value_or(-1), p.stdoutText(), p.stderrText()};
}

// The help must go to standard output with status 0. Each part is searched for on its own with a
// non-fatal check, so one run names every missing part. The exit status entries start with a line
// break and two spaces, which ties the number to the start of its row instead of matching a digit
// elsewhere in the text.
TEST(ModkeeperCli, HelpDocumentsEveryCommandAndOption) {
    const Outcome help = cli({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* part : {"search",
                             "version ID",
                             "upgrade ID [ID...] FILE",
                             "upgrade --all FILE",
                             "set-mac ID [ID...]",
                             "set-mac --all",
                             "--parallel N",
                             "--adapter ADDR",
                             "--wait S",
                             "--serial N",
                             "--tick MS",
                             "--timeout S",
                             "--json",
                             "--retries N",
                             "--ip RANGE",
                             "--id-file FILE",
                             "--expect N",
                             "--dry-run",
                             "--skip-if-version TEXT",
                             "--expect-version TEXT",
                             "--report FILE",
                             "{\"event\":\"error\"}",
                             "\\xNN",
                             "升级已完成!",
                             "应答超时",
                             "模块标识过长",
                             "升级记录文件无法写入",
                             "Exit status",
                             "\n  3  --timeout ran out",
                             "\n  4  the firmware file",
                             "\n  5  no such module",
                             "\n  7  fewer modules answered the search than --expect",
                             "\n  130  stopped"}) {
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    }
}

// No lab or module is set up here, so a line has to be turned down on its words alone. FILE is
// passed as a literal word: status 2, not the 4 that the help lists for the firmware file, shows
// that the command line is judged first.
TEST(ModkeeperCli, LinesItDoesNotUnderstandAreRefusedWithoutTouchingTheNetwork) {
    // Besides missing and surplus words, the lines cover numbers that are refused (--serial 10000,
    // --parallel 0 and 251), options given to a command that does not take them (version with
    // --serial, search with --dry-run), --all together with an identifier, and --expect beside a
    // listed one. An identifier file that cannot be read and an identifier of blanks count as
    // usage errors too.
    const std::vector<std::vector<std::string>> lines = {
        {},
        {"bogus"},
        {"upgrade", "02:00:00:00:00:01"},
        {"search", "extra"},
        {"--tick", "0", "search"},
        {"--wait", "x", "search"},
        {"set-mac", "02:00:00:00:00:01", "--serial", "10000"},
        {"set-mac", "02:00:00:00:00:01", "--reuse-serial"},
        {"version", "02:00:00:00:00:01", "--serial", "3"},
        {"search", "--adapter"},
        {"--frobnicate", "1", "search"},
        {"search", "--timeout", "0"},
        {"search", "--timeout"},
        {"upgrade", "--all", "02:00:00:00:00:01", "FILE"},
        {"set-mac", "--all", "02:00:00:00:00:01"},
        {"version", "--all"},
        {"set-mac", "02:00:00:00:00:01", "--parallel", "2"},
        {"upgrade", "02:00:00:00:00:01", "FILE", "--parallel", "0"},
        {"upgrade", "02:00:00:00:00:01", "FILE", "--parallel", "251"},
        {"upgrade", "FILE", "--retries", "11"},
        {"upgrade", "--ip", "192.168.1", "FILE"},
        {"upgrade", "--ip", "192.168.1.9-8", "FILE"},
        {"upgrade", "02:00:00:00:00:01", "FILE", "--expect", "2"},
        {"search", "--report", "r.csv"},
        {"set-mac", "--all", "--skip-if-version", "APP 1.0"},
        {"search", "--dry-run"},
        {"upgrade", "--id-file", "/nonexistent/ids.txt", "FILE"},
        {"version", "  "},
    };
    for (const auto& line : lines) {
        const Outcome r = cli(line);
        // The words are joined only for the failure message, to tell which line of the table went
        // wrong.
        std::string shown;
        for (const auto& w : line) shown += w + " ";
        EXPECT_EQ(r.exitCode, 2) << shown;
        // Only the closing hint is matched, as the reason differs from line to line; the next test
        // compares whole messages.
        EXPECT_NE(r.err.find("(see --help)"), std::string::npos) << shown << r.err;
        // A refusal belongs on standard error alone, so whatever reads the standard output gets
        // nothing to mistake for a result.
        EXPECT_TRUE(r.out.empty()) << shown;
    }
}

// --version answers alone; an option the program does not know is named as unknown, wherever it
// stands, and only a known option without its value "needs a value".
TEST(ModkeeperCli, VersionAndUnknownOptionsAreToldApart) {
    const Outcome version = cli({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // KIT_VERSION has to be a string literal supplied by the build, since it is joined to its
    // neighbours at compile time.
    EXPECT_EQ(version.out, "modkeeper-cli " KIT_VERSION "\n");
    struct Refusal {
        std::vector<std::string> line;
        std::string message;
    };
    // In the third line the unknown option is followed by a value and a valid command, yet the
    // complaint must still name the option and not the stray "1".
    for (const Refusal& r : std::vector<Refusal>{
             {{"--bogus"}, "unknown option --bogus"},
             {{"search", "--bogus"}, "unknown option --bogus"},
             {{"--bogus", "1", "search"}, "unknown option --bogus"},
             {{"search", "--wait"}, "option --wait needs a value"},
         }) {
        const Outcome o = cli(r.line);
        EXPECT_EQ(o.exitCode, 2) << r.message;
        // The whole of standard error is compared, so a second message or a changed prefix fails
        // as well.
        EXPECT_EQ(o.err, "modkeeper-cli: " + r.message + " (see --help)\n");
    }
}

}  // namespace
