#include "cli_options.h"

#include <charconv>
#include <string_view>
#include <vector>

namespace modkeeper_cli {

namespace {

constexpr const char* kHelp = R"(Usage: modkeeper-cli [options] COMMAND [arguments]
Finds the serial-to-Ethernet modules of the local network, reads their firmware version, uploads
firmware and writes MAC addresses, over UDP port 5000 (requests go to 255.255.255.255).

Commands
  search                 ask every module to answer; prints one line per module as it answers,
                         its address, two spaces and its identifier, for --wait seconds
  version ID             prints the firmware version of the module with identifier ID
  upgrade ID FILE        uploads FILE (any file, sent as it is) to module ID in packets of 40
                         bytes: the module restarts into its bootloader, takes the packets one
                         by one and then answers with its new version, which is printed.
                         FILE is read once, when the transfer begins; a file changed afterwards
                         does not change what is sent. Progress is a bar on a terminal, otherwise
                         one line per percent: "progress P% N/M packets"
  set-mac ID             writes the MAC address 4E:YY:MM:DD:NN:NN into module ID: today's date
                         and the day's next serial number NN NN (hundreds, units), kept in
                         ~/.config/Talvo/modkeeper-mac.ini and shared with the modkeeper window;
                         prints the address and the next serial. Every attempt is appended to
                         ~/.local/share/Talvo/modkeeper-mac-log.csv (time, module identifier,
                         module address, MAC sent, result) before the request leaves

Options
  --adapter ADDR   work through the adapter holding the IPv4 address ADDR (default: the
                   computer's first address)
  --wait S         seconds to wait for search replies, for module ID to answer the search and
                   for a version or MAC reply (default 3)
  --timeout S      the most the whole command may take, in seconds (default 600 for upgrade,
                   60 for the others); exit status 3 when it runs out
  --serial N       set-mac: the serial number, 0..65535 (default: the day's next)
  --tick MS        the upgrade timer's interval in milliseconds (default 1500; the final version
                   query ticks at MS * 10 / 3, 5000 by default). The upgrade fails when the
                   bootloader has not answered within 22 ticks, and when 28 ticks pass in one
                   step without a reply from the module
  --json           machine-readable output: one JSON object per line, one per module for
                   search, one with the result for the other commands (keys command, id,
                   address, result, exit, message and, as they apply, version, file, mac,
                   next_serial); bytes that are not UTF-8 appear as U+FFFD
  -h, --help       this text

Every module of the network answers a search; the other commands name their module by its
identifier as the search lists it, and search first, for at most --wait seconds. Afterwards
only the chosen module's replies count: from its address, and naming it where a reply begins
with "<". Identifiers and versions are printed with control characters, bytes that are not
UTF-8 and backslashes written as \xNN (\\).

Messages
  success:  "升级已完成!" (upgrade), "设置MAC成功" (set-mac), on standard output
  failures, on standard error:
    "请选择固件路径"                     FILE is empty
    "固件路径有误,请重新选择路径！"      FILE is missing, empty, unreadable, not a regular file
                                         (a directory, a FIFO, a device) or larger than
                                         65536 packets (2621440 bytes); nothing is sent
    "模块标识过长，固件包装不下，不能升级此模块"
                                         the identifier and the computer's MAC text are longer
                                         than 34 characters together: the packets cannot hold them
    "下位机程序没有转入底层，升级失败"   the bootloader did not answer
    "应答超时"                           the module stopped answering
    "升级已失败!"                        the module refused a packet
    "设置MAC失败"                        the module refused the MAC address
    "MAC记录文件无法写入，未设置MAC"     the audit log cannot be written; nothing is sent

Exit status
  0  done: the search ran, the version was read, the upgrade ended with the new version's
     reply, the MAC address was taken
  1  the module failed: it refused (ERROR, no OK), its bootloader did not answer, or it stopped
     answering or did not answer the version or MAC request within --wait
  2  the command line was not understood, or UDP port 5000 could not be opened
  3  --timeout ran out
  4  the firmware file cannot be used (nothing was sent)
  5  no such module: ID did not answer the search
  6  not sent: the identifier does not fit the firmware packets, or the MAC audit log cannot
     be written
)";

bool parseNumber(std::string_view text, long low, long high, long& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && out >= low && out <= high;
}

}  // namespace

int defaultTimeoutSeconds(Command command) {
    return command == Command::Upgrade ? 600 : 60;
}

const char* helpText() {
    return kHelp;
}

Parsed parseOptions(int argc, char** argv) {
    Parsed result;
    Options& o = result.options;
    std::vector<std::string> words;
    auto fail = [&](std::string why) {
        result.error = std::move(why);
        return result;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            o.help = true;
            continue;
        }
        if (arg == "--json") {
            o.json = true;
            continue;
        }
        if (arg.size() < 2 || arg.substr(0, 2) != "--") {
            words.emplace_back(arg);
            continue;
        }
        if (i + 1 >= argc) return fail("option " + std::string(arg) + " needs a value");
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
        } else if (arg == "--tick") {
            if (!parseNumber(value, 1, 60000, n)) return fail("--tick takes milliseconds, 1..60000");
            o.tickMs = static_cast<int>(n);
        } else if (arg == "--serial") {
            if (!parseNumber(value, 0, 65535, n)) return fail("--serial takes a number, 0..65535");
            o.serial = static_cast<std::uint16_t>(n);
        } else {
            return fail("unknown option " + std::string(arg));
        }
    }
    if (o.help) return result;
    if (words.empty()) return fail("no command given");

    struct Form {
        const char* name;
        Command command;
        std::size_t arguments;
    };
    static constexpr Form kForms[] = {
        {"search", Command::Search, 0},
        {"version", Command::Version, 1},
        {"upgrade", Command::Upgrade, 2},
        {"set-mac", Command::SetMac, 1},
    };
    for (const Form& form : kForms) {
        if (words[0] != form.name) continue;
        if (words.size() != form.arguments + 1) {
            return fail(std::string(form.name) + " takes " + std::to_string(form.arguments) + " argument(s)");
        }
        o.command = form.command;
        if (form.arguments >= 1) o.moduleId = words[1];
        if (form.arguments >= 2) o.file = words[2];
        if (o.serial && o.command != Command::SetMac) return fail("--serial belongs to set-mac");
        return result;
    }
    return fail("unknown command " + words[0]);
}

}  // namespace modkeeper_cli
