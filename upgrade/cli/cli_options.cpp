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
                         Progress is a bar on a terminal, otherwise one line per percent:
                         "progress P% N/M packets"
  set-mac ID             writes the MAC address 4E:YY:MM:DD:NN:NN into module ID: today's date
                         and the serial number NN NN (hundreds, units); prints the address

Options
  --adapter ADDR   work through the adapter holding the IPv4 address ADDR (default: the
                   computer's first address)
  --wait S         seconds to wait for search replies, for module ID to answer the search and
                   for a version or MAC reply (default 3)
  --serial N       set-mac: the serial number, 0..65535 (default 0)
  --tick MS        the upgrade timer's interval in milliseconds (default 1500; the final version
                   query ticks at MS * 10 / 3, 5000 by default). The upgrade fails when the
                   bootloader has not answered within 22 ticks, and when 28 ticks pass in one
                   step without any reply
  -h, --help       this text

Every module of the network answers a search; the other commands name their module by its
identifier as the search lists it. They search first, for at most --wait seconds: until the
module has answered and no other module has answered for 0.3 s.

Messages
  success:  "升级已完成!" (upgrade), "设置MAC成功" (set-mac), on standard output
  failures, on standard error:
    "请选择固件路径"                     FILE is empty
    "固件路径有误,请重新选择路径！"      FILE cannot be read, is empty, or became unreadable
                                         or shorter during the upload
    "下位机程序没有转入底层，升级失败"   the bootloader did not answer
    "应答超时"                           the module stopped answering
    "升级已失败!"                        the module refused a packet
    "设置MAC失败"                        the module refused the MAC address

Exit status
  0  done: the search ran, the version was read, the upgrade ended with the new version's
     reply, the MAC address was taken
  1  failure: the message above, or the module did not answer the search or the request
  2  the command line was not understood, or UDP port 5000 could not be opened
)";

bool parseNumber(std::string_view text, long low, long high, long& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && out >= low && out <= high;
}

}  // namespace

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
