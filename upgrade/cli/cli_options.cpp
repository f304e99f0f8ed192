/*
 * Turns the command line into a Parsed value, and holds the help text and the limits that depend
 * on how many modules take part. parseOptions goes through argv once, setting options as it meets
 * them and keeping the plain words aside; then it reads the words as a command with arguments,
 * gathers identifiers from them and from the identifier files, and lastly checks that the options
 * given suit the command. The first objection ends the parse with its message in error. parallelOf
 * and defaultTimeoutSeconds take the finished Options and a count of modules, which with --all or
 * --ip comes from the search and so is not known while parsing.
 */
#include "cli_options.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iostream>
#include <string_view>
#include <vector>

#include "module_ids.h"

namespace modkeeper_cli {

namespace {

constexpr const char* kHelp = R"(Usage: modkeeper-cli [options] COMMAND [arguments]
Finds the serial-to-Ethernet modules of the local network, reads their firmware version, uploads
firmware and writes MAC addresses, over UDP port 5000 (requests go to 255.255.255.255).

Every module of the network answers a search; the other commands name their modules by their
identifiers as the search lists them, and search first, for at most --wait seconds. Afterwards
only each module's own replies count for it: from its address, and naming it where a reply
begins with "<" (several modules may share an address). Identifiers and versions are printed, in
JSON too, with control characters, bytes that are not UTF-8 and backslashes written as \xNN (\\).
Identifiers are taken the same way (\xNN is the byte NN, \\ a backslash) and compared without
regard to case or to ":" and "-" separators; blanks around them are ignored.

Commands:
  search
                         ask every module to answer; prints one line per module as it answers,
                         its address, two spaces and its identifier, for --wait seconds
  version ID
                         prints the firmware version of the module with identifier ID
  upgrade ID [ID...] FILE, upgrade --all FILE
                         uploads FILE (any file, sent as it is) to each module named, or with
                         the option --all to every module the search finds, in packets of 40
                         bytes: each module restarts into its bootloader, takes the packets one
                         by one and then answers with its new version. The modules are upgraded
                         at once (--parallel), each by its own exchange over the one port-5000
                         link. FILE is read once, before anything is sent; a file changed
                         afterwards does not change what is sent. Progress: on a terminal one
                         live line per module (bar, packets, state); otherwise "progress P% N/M
                         packets" lines (with several modules each line begins with the
                         module's identifier)
  set-mac ID [ID...], set-mac --all
                         writes the MAC addresses 4E:YY:MM:DD:NN:NN into the modules, one after
                         another in the order given (with --all: by address, then identifier):
                         today's date and consecutive serial numbers NN NN (hundreds, units)
                         from the day's next, kept in ~/.config/Talvo/modkeeper-mac.ini and
                         shared with the modkeeper window; 0 to 9999 a day. Each number is
                         reserved (the day's next moves past it and the attempt is recorded
                         "reserved") before its request leaves: whatever comes of it (taken,
                         refused, no answer within --wait, the program killed), it is never
                         handed out again. Every attempt is appended to
                         ~/.local/share/Talvo/modkeeper-mac-log.csv (time, module identifier,
                         module address, MAC sent, result)

upgrade and set-mac end with a summary table: identifier, address, result, new version (or MAC
sent), seconds. Every upgrade is appended to ~/.local/share/Talvo/modkeeper-upgrade-log.csv
(time, module identifier, module address, firmware file, result, packets sent, new version or
message): "started" before its first request leaves, then "done", "failed", "new firmware
silent" or "interrupted". One module failing does not stop the others; each fails on its own
timeouts.

Ctrl+C stops at once: upgrades under way are abandoned (the modules wait in their bootloaders; a
new upgrade takes them from there) and recorded as interrupted, a MAC request without its answer
is recorded as such and its number skipped, and the summary so far is printed.

Options:
  --all              upgrade, set-mac: every module the search finds within --wait
  --ip RANGE         upgrade, set-mac: every module the search finds within RANGE (instead of
                     IDs): one address, 192.168.1.100-199 or 192.168.1.100-192.168.1.199
  --id-file FILE     upgrade, set-mac: the identifiers of the modules, one per line, from FILE or
                     from standard input (-), as a barcode scanner types them; with those given
  --expect N         with --all or --ip: when fewer than N modules answer the search, nothing is
                     sent and the exit status is 7
  --dry-run          upgrade, set-mac: search, read each module's version and print it with what
                     would be done (upgrade, skip, or the MAC address it would get); nothing else
                     is sent
  --skip-if-version TEXT
                     upgrade: a module that answers with the version TEXT is not upgraded again
                     but reported "skipped" (a tray resumed after a power cut)
  --expect-version TEXT
                     upgrade: a module is done only when its new firmware answers with TEXT
  --report FILE      upgrade: written anew, one line per module as it ends: identifier, address,
                     old and new version, result, packets, seconds and the image's SHA-256; CSV
                     with a header line, or JSON lines with --json. With --skip-if-version and
                     --report the versions are read before anything else is sent
  --parallel N       upgrade: the most modules upgraded at once, 1..250 (default: all of them, up
                     to 32; more go by rounds)
  --adapter ADDR     work through the adapter holding the IPv4 address ADDR (default: the
                     computer's first address)
  --wait S           seconds to wait for search replies, for the modules named to answer the
                     search and for a version or MAC reply (default 3)
  --timeout S        the most the whole command may take, in seconds (default 600 for each round
                     of upgrades run at once, 60 for each MAC address, 60 for the others); exit
                     status 3 when it runs out
  --serial N         set-mac: the serial number of the first module, 0..9999 (default: the
                     day's next). A number below the day's next may have been handed out already:
                     it is refused (status 6) unless --reuse-serial is given as well
  --reuse-serial     set-mac: send --serial N even when it is below the day's next
  --mac-store URI    keep the day's serial and the MAC records in the PostgreSQL database of the
                     libpq connection URI (postgresql:///kit?host=/run/pg), shared by every station
                     of a line, instead of this computer's files. A number is reserved in one
                     transaction with its record, which carries the station's host name; when the
                     database cannot be reached nothing is sent ("MAC序号库无法访问，未设置MAC")
  --retries N        send a request whose reply does not come again, up to N times, 0..10
                     (default 0: every request once, as the modkeeper window sends). A search is
                     sent N + 1 times, 250 ms apart, and the replies merged; any other request is
                     sent again, with the same bytes, when its reply has not come within the
                     retry interval: four times the module's slowest recent answer, 50 ms to 1 s
                     (250 ms before its first answer). Only for modules that answer a firmware
                     packet sent again (the same bytes as the last one taken) with "OK" and write
                     it once: another module would take it twice
  --tick MS          the upgrade timer's interval in milliseconds (default 1500; the final version
                     query ticks at MS * 10 / 3, 5000 by default). An upgrade fails when the
                     bootloader has not answered within 22 ticks, and when 28 ticks pass in one
                     step without a reply from the module
  --json             machine-readable output: one JSON object per line. search: one per module;
                     version: one with the result. upgrade, set-mac: {"event":"progress"} lines,
                     one {"event":"result"} per module, then one {"event":"summary"}. Result keys:
                     command, id, address, result, exit, message and, as they apply, version,
                     file, mac, next_serial, seconds, packets; texts from the network as they
                     are printed (above). An error that ends the command before any module's
                     part (a bad line, port 5000 taken, Ctrl+C during the search) is an
                     {"event":"error"} line with exit and message
  --version          print the program's version and exit
  -h, --help         this text

Messages:
  Success on standard output, failures on standard error (with several modules after the
  module's identifier).

  "升级已完成!"
                     upgrade: the module is done
  "设置MAC成功"
                     set-mac: the module took its MAC address
  "请选择固件路径"
                     FILE is empty
  "固件路径有误,请重新选择路径！"
                     FILE is missing, empty, unreadable, not a regular file (a directory, a
                     FIFO, a device) or larger than 65536 packets (2621440 bytes); nothing is
                     sent
  "模块标识过长，固件包装不下，不能升级此模块"
                     the identifier and the computer's MAC text are longer than 34 characters
                     together: the packets cannot hold them
  "下位机程序没有转入底层，升级失败"
                     the bootloader did not answer
  "应答超时"
                     the module stopped answering
  "升级已失败!"
                     the module refused a packet
  "新固件没有应答，升级失败"
                     every packet was taken, but until the final timeout (28 ticks of
                     MS * 10 / 3) no version came from firmware other than the bootloader: the
                     module may stay in it
  "设置MAC失败"
                     the module refused the MAC address
  "MAC记录文件无法写入，未设置MAC"
                     the MAC audit log cannot be written; nothing is sent
  "MAC序号库无法访问，未设置MAC"
                     the serial store cannot be reached or written; nothing is sent
  "今天的MAC序号已用完，未设置MAC"
                     the day's serial numbers (0..9999) are used up
  "升级记录文件无法写入，未升级"
                     the upgrade log cannot be written; nothing is sent

Exit status:
  With several modules: 0 when every module is done; otherwise the status the failed modules
  share, or 1 when they differ.

  0  done: the search ran, the version was read, the upgrade ended with the new version's
     reply (the module's answer to the version query, without "BOOT"), the MAC address was
     taken
  1  the module failed: it refused (ERROR, no OK), its bootloader did not answer, or it stopped
     answering or did not answer the version or MAC request within --wait
  2  the command line was not understood, or UDP port 5000 could not be opened
  3  --timeout ran out
  4  the firmware file cannot be used (nothing was sent)
  5  no such module: ID did not answer the search (--all: no module answered)
  6  not sent: the identifier does not fit the firmware packets, an audit log or the --report
     file cannot be written, or the day's MAC serial numbers are used up
  7  fewer modules answered the search than --expect (nothing was sent)
  8  the new firmware did not answer: every packet was taken, but no version other than the
     bootloader's came before the final timeout
  130  stopped by Ctrl+C or SIGTERM
)";

// The options that take a value (the word after them).
constexpr std::string_view kValueOptions[] = {
    "--adapter", "--wait", "--timeout", "--retries",         "--tick",           "--mac-store", "--serial",
    "--id-file", "--ip",   "--expect",  "--skip-if-version", "--expect-version", "--report",    "--parallel",
};

// True when the whole of text is one decimal number within low..high. Empty text, a leading blank
// or "+", and a number too large for long are refused by from_chars itself. out may be changed
// even when the answer is false: "4000" for --wait stores 4000 and then fails against 3600, so
// callers use the number after a true answer and not before.
bool parseNumber(std::string_view text, long low, long high, long& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    // from_chars stops at the first character that is no digit and still reports success, hence
    // the comparison with the end of the text: "12s" gives 12 with end at the "s" and is refused.
    return error == std::errc() && end == text.data() + text.size() && out >= low && out <= high;
}

}  // namespace

// How many of the modules run at once: their count, held between 1 and the cap. With --parallel 3,
// five modules give 3, two give 2 and none gives 1. The result is at least 1 because
// defaultTimeoutSeconds divides by it.
int parallelOf(const Options& options, std::size_t modules) {
    const int most = options.parallel.value_or(kDefaultParallelCap);
    // clamp needs its upper bound to be no less than the lower one; parseOptions keeps to this by
    // refusing --parallel below 1. Clamping before the cast to int also keeps a large count from
    // overflowing.
    return static_cast<int>(std::clamp<std::size_t>(modules, 1, static_cast<std::size_t>(most)));
}

// The time limit in seconds that follows from the command and the count of modules. It does not
// look at timeoutSeconds, so preferring a --timeout given by the user is up to the caller. A count
// of zero is treated as one, which keeps the limit above zero.
int defaultTimeoutSeconds(const Options& options, std::size_t modules) {
    const int count = static_cast<int>(std::max<std::size_t>(modules, 1));
    switch (options.command) {
        case Command::Upgrade: {
            const int atOnce = parallelOf(options, modules);
            // Rounds of upgrades, rounded up, at 600 seconds each. Forty modules with --parallel
            // 16 give (40 + 15) / 16 = 3 rounds, 1800 seconds; plain division would give 2 and
            // leave the last eight modules without time of their own.
            return 600 * ((count + atOnce - 1) / atOnce);
        }
        case Command::SetMac:
            // MAC addresses are written one module after another, so the time grows with each
            // module: five get 300 seconds. --parallel plays no part.
            return 60 * count;
        default:
            return 60;
    }
}

// The text has static storage: the pointer stays valid for the whole run and is not to be freed.
const char* helpText() {
    return kHelp;
}

// The caller has to look at error before using options, since a failed parse leaves in them
// whatever was set up to that point. Options and words may be mixed in any order. When an option
// with a value is repeated the last value stands, except for --id-file, whose files add up.
Parsed parseOptions(int argc, char** argv) {
    Parsed result;
    Options& o = result.options;
    std::vector<std::string> words;
    std::vector<std::string> idFiles;
    // Captures result by reference, stores the message and returns a copy, so that every check
    // below can end the parse with a single "return fail(...)".
    auto fail = [&](std::string why) {
        result.error = std::move(why);
        return result;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Help does not end the loop: the words after it are still examined, and an unknown option
        // behind --help is reported as an error instead.
        if (arg == "-h" || arg == "--help") {
            o.help = true;
            continue;
        }
        if (arg == "--version") {
            o.version = true;
            continue;
        }
        if (arg == "--json") {
            o.json = true;
            continue;
        }
        if (arg == "--all") {
            o.all = true;
            continue;
        }
        if (arg == "--dry-run") {
            o.dryRun = true;
            continue;
        }
        if (arg == "--reuse-serial") {
            o.reuseSerial = true;
            continue;
        }
        // What does not begin with two dashes is a word for the command part, including a lone
        // "-". A bare "--" is no end-of-options mark: it passes this test and is refused as an
        // unknown option.
        if (arg.size() < 2 || arg.substr(0, 2) != "--") {
            words.emplace_back(arg);
            continue;
        }
        // Checked before the value is fetched, so a mistyped option at the end of the line is
        // called unknown rather than said to lack a value.
        if (std::ranges::find(kValueOptions, arg) == std::end(kValueOptions))
            return fail("unknown option " + std::string(arg));
        // Must come before argv is read at i + 1: past the last word argv holds a null pointer,
        // from which no string_view may be made.
        if (i + 1 >= argc) return fail("option " + std::string(arg) + " needs a value");
        // The next word is the value whatever it looks like: "--report --json" names a report file
        // "--json" and does not switch JSON on. Advancing i here keeps the loop from meeting the
        // value again as a word.
        const std::string_view value = argv[++i];
        long n = 0;
        if (arg == "--adapter") {
            o.adapter = value;
        } else if (arg == "--wait") {
            if (!parseNumber(value, 0, 3600, n)) return fail("--wait takes seconds, 0..3600");
            o.waitSeconds = static_cast<int>(n);
        } else if (arg == "--timeout") {
            if (!parseNumber(value, 1, 86400, n)) return fail("--timeout takes seconds, 1..86400");
            o.timeoutSeconds = static_cast<int>(n);
        } else if (arg == "--retries") {
            if (!parseNumber(value, 0, kMaxRetries, n))
                return fail("--retries takes a number, 0.." + std::to_string(kMaxRetries));
            o.retries = static_cast<int>(n);
        } else if (arg == "--tick") {
            if (!parseNumber(value, 1, 60000, n)) return fail("--tick takes milliseconds, 1..60000");
            o.tickMs = static_cast<int>(n);
        } else if (arg == "--mac-store") {
            if (value.empty()) return fail("--mac-store takes a PostgreSQL connection URI");
            o.macStore = value;
        } else if (arg == "--serial") {
            if (!parseNumber(value, 0, 9999, n)) return fail("--serial takes a number, 0..9999");
            // The cast loses nothing, as the range check has already held n to 9999, which fits in
            // 16 bits.
            o.serial = static_cast<std::uint16_t>(n);
        } else if (arg == "--id-file") {
            // The names are just collected here. Opening waits until all options and the command
            // have been understood, so a bad line is reported without first waiting on standard
            // input.
            idFiles.emplace_back(value);
        } else if (arg == "--ip") {
            o.range = AddressRange::parse(value);
            if (!o.range) return fail("--ip takes an address or a range, e.g. 192.168.1.100-199");
        } else if (arg == "--expect") {
            if (!parseNumber(value, 1, kMaxParallel, n))
                return fail("--expect takes a number, 1.." + std::to_string(kMaxParallel));
            o.expect = static_cast<int>(n);
        } else if (arg == "--skip-if-version") {
            o.skipIfVersion = value;
        } else if (arg == "--expect-version") {
            o.expectVersion = value;
        } else if (arg == "--report") {
            // An empty name cannot be accepted, because the check on upgrade's options further
            // down takes an empty report to mean that the option was not given.
            if (value.empty()) return fail("--report takes a file");
            o.report = value;
        } else {  // --parallel
            // The last branch takes whatever is left of kValueOptions. An option added to that
            // table needs a branch of its own above, or its value would be read as the number for
            // --parallel.
            if (!parseNumber(value, 1, kMaxParallel, n))
                return fail("--parallel takes a number, 1.." + std::to_string(kMaxParallel));
            o.parallel = static_cast<int>(n);
        }
    }
    // Stands before the demand for a command, so that --help or --version may be given alone. The
    // checks below are skipped with them, and command and moduleIds are left unset by the parse.
    if (o.help || o.version) return result;
    if (words.empty()) return fail("no command given");

    const std::string& name = words[0];
    const std::vector<std::string> arguments(words.begin() + 1, words.end());
    // Arguments besides the module identifiers: FILE for upgrade.
    std::size_t fixed = 0;
    if (name == "search") {
        o.command = Command::Search;
        if (!arguments.empty()) return fail("search takes no arguments");
    } else if (name == "version") {
        o.command = Command::Version;
        if (arguments.size() != 1) return fail("version takes one argument, ID");
    } else if (name == "upgrade") {
        o.command = Command::Upgrade;
        // Holds the last argument back from the identifiers: of "A B FILE" the loop below adds A
        // and B.
        fixed = 1;
        const bool named = arguments.size() >= 2 || !idFiles.empty();
        // When modules are chosen by finding, FILE must be the sole argument. Otherwise FILE is
        // needed along with at least one source of identifiers: "upgrade --id-file ids.txt fw.bin"
        // has one argument and passes because of the file, while "upgrade fw.bin" alone is
        // refused.
        if (o.byFinding() ? arguments.size() != 1 : !named || arguments.empty())
            return fail(o.byFinding() ? "upgrade --all or --ip takes one argument, FILE"
                                      : "upgrade takes ID [ID...] FILE");
        // back() has an element to return, since both forms accepted above contain at least one
        // argument.
        o.file = arguments.back();
    } else if (name == "set-mac") {
        o.command = Command::SetMac;
        // By finding, an identifier from either source is refused; otherwise one of the two
        // sources is enough, so "set-mac --id-file -" needs no arguments.
        if (o.byFinding() ? !arguments.empty() || !idFiles.empty() : arguments.empty() && idFiles.empty())
            return fail(o.byFinding() ? "set-mac --all or --ip takes no identifiers"
                                      : "set-mac takes ID [ID...]");
    } else {
        return fail("unknown command " + name);
    }
    // Tested before the files are opened, so "search --id-file -" fails at once instead of reading
    // standard input.
    if (!idFiles.empty() && o.command != Command::Upgrade && o.command != Command::SetMac)
        return fail("--id-file belongs to upgrade and set-mac");
    // Identifiers as typed or scanned: each module once, whatever the case and separators.
    ModuleIdList ids;
    // Written as a sum because the sizes are unsigned and a difference could wrap round. For
    // "upgrade --all FILE" 0 + 1 < 1 is false, and FILE is not taken for an identifier. Words from
    // the command line are added before those from files.
    for (std::size_t k = 0; k + fixed < arguments.size(); ++k) ids.add(arguments[k]);
    for (const std::string& file : idFiles) {
        if (file == "-") {
            ids.addLines(std::cin);
            continue;
        }
        // Binary mode hands the bytes over without any line-end translation by the platform.
        std::ifstream in(file, std::ios::binary);
        if (!in) return fail("cannot read the identifiers in " + file);
        ids.addLines(in);
    }
    o.moduleIds = ids.ids();
    const bool trayCommand = o.command == Command::Upgrade || o.command == Command::SetMac;
    // The earlier checks counted arguments and files, not what the files contained: an empty
    // --id-file passes them and is caught here.
    if ((trayCommand || o.command == Command::Version) && !o.byFinding() && o.moduleIds.empty())
        return fail("no identifiers given");
    if (o.range && !trayCommand) return fail("--ip belongs to upgrade and set-mac");
    // A minimum count has meaning where the search decides which modules take part; with
    // identifiers given, the expected modules are already known.
    if (o.expect && !o.byFinding()) return fail("--expect belongs to --all and --ip");
    if (o.dryRun && !trayCommand) return fail("--dry-run belongs to upgrade and set-mac");
    if ((o.skipIfVersion || o.expectVersion || !o.report.empty()) && o.command != Command::Upgrade)
        return fail("--skip-if-version, --expect-version and --report belong to upgrade");
    if (o.all && !trayCommand) return fail("--all belongs to upgrade and set-mac");
    if (o.parallel && o.command != Command::Upgrade) return fail("--parallel belongs to upgrade");
    if (o.serial && o.command != Command::SetMac) return fail("--serial belongs to set-mac");
    // Together with the line before, this ties --reuse-serial to set-mac: on another command it
    // fails here without --serial, and with --serial it has already failed above.
    if (o.reuseSerial && !o.serial) return fail("--reuse-serial belongs to --serial");
    return result;
}

}  // namespace modkeeper_cli
