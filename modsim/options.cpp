#include "options.h"

#include <getopt.h>

#include <cctype>
#include <charconv>
#include <cstdio>

#include "inet.h"

namespace modsim {

namespace {

enum Key {
    kModules = 256,
    kId,
    kModuleVersion,
    kVersion,
    kReplyBroadcast,
    kDelay,
    kBootDelay,
    kImageOut,
    kNoUdp,
    kDropReply,
    kErrorAt,
    kNoBoot,
    kStartNoOk,
    kSilent,
    kDeadFirmware,
    kLoss,
    kDuplicate,
    kReorder,
    kSeed,
    kPty,
    kSerial,
    kControl,
    kMode,
    kLinkDelay,
    kSaved,
    kEcho,
    kBind,
    kLoopback,
    // The serial side's faults and timing checks, all of them serial-side options: keep them last.
    kAtError,
    kAtSilent,
    kAtLate,
    kLinkNever,
    kLinkAfter,
    kStrictTiming,
    kMinReset,
    kSettle,
    kDataDrop,
    kDataCorrupt,
    kDataDelay,
    kDataSeed,
};

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"verbose", no_argument, nullptr, 'v'},
    {"modules", required_argument, nullptr, kModules},
    {"id", required_argument, nullptr, kId},
    {"module-version", required_argument, nullptr, kModuleVersion},
    {"version", optional_argument, nullptr, kVersion},
    {"reply-broadcast", no_argument, nullptr, kReplyBroadcast},
    {"delay", required_argument, nullptr, kDelay},
    {"boot-delay", required_argument, nullptr, kBootDelay},
    {"image-out", required_argument, nullptr, kImageOut},
    {"no-udp", no_argument, nullptr, kNoUdp},
    {"drop-reply", required_argument, nullptr, kDropReply},
    {"error-at", required_argument, nullptr, kErrorAt},
    {"no-boot", no_argument, nullptr, kNoBoot},
    {"start-no-ok", required_argument, nullptr, kStartNoOk},
    {"silent", no_argument, nullptr, kSilent},
    {"dead-firmware", no_argument, nullptr, kDeadFirmware},
    {"loss", required_argument, nullptr, kLoss},
    {"duplicate", required_argument, nullptr, kDuplicate},
    {"reorder", required_argument, nullptr, kReorder},
    {"seed", required_argument, nullptr, kSeed},
    {"pty", required_argument, nullptr, kPty},
    {"serial", required_argument, nullptr, kSerial},
    {"control", required_argument, nullptr, kControl},
    {"mode", required_argument, nullptr, kMode},
    {"link-delay", required_argument, nullptr, kLinkDelay},
    {"saved", required_argument, nullptr, kSaved},
    {"echo", no_argument, nullptr, kEcho},
    {"bind", required_argument, nullptr, kBind},
    {"loopback", no_argument, nullptr, kLoopback},
    {"at-error", required_argument, nullptr, kAtError},
    {"at-silent", required_argument, nullptr, kAtSilent},
    {"at-late", required_argument, nullptr, kAtLate},
    {"link-never", no_argument, nullptr, kLinkNever},
    {"link-after", required_argument, nullptr, kLinkAfter},
    {"strict-timing", no_argument, nullptr, kStrictTiming},
    {"min-reset", required_argument, nullptr, kMinReset},
    {"settle", required_argument, nullptr, kSettle},
    {"data-drop", required_argument, nullptr, kDataDrop},
    {"data-corrupt", required_argument, nullptr, kDataCorrupt},
    {"data-delay", required_argument, nullptr, kDataDelay},
    {"data-seed", required_argument, nullptr, kDataSeed},
    {nullptr, 0, nullptr, 0},
};

constexpr const char* kHelp = R"(Usage: modsim [options]

A virtual serial-to-Ethernet module. Its network side answers the module command protocol on
UDP port 5000; its serial side (with --pty or --serial) takes configuration commands and carries
data. On stderr it tells start-up, listening addresses and failures always, and with -v every
request, command, control line and data chunk with what came of it, one line each. The line
"modsim: ready" ends the start-up.

Network side
  --modules N         run N modules (1..1000) in this process, all on the one port 5000
  --id MAC            identifier (MAC text) of the first module; the others count up from it
                      (default 02:00:00:00:00:01)
  --module-version TEXT
                      the application's version text (default "APP 1.0"; no "BOOT" in it);
                      --version TEXT is taken for it too
  --image-out FILE    write each completely received image to FILE (module N > 1: FILE.N),
                      whole, before the last packet is answered
  --boot-delay MS     restart time into the bootloader after the upgrade start and into the new
                      firmware after the last packet; silent meanwhile (default 100)
  --reply-broadcast   send replies to 255.255.255.255 (at the sender's port) instead of to the
                      sender; this broadcasts, so only inside the network lab
  --no-udp            no network side (serial side only)

Faults, shown by every module of the process (packets count from 1 within each transfer)
  --drop-reply K      take packet K but never send its reply
  --error-at K        answer packet K with ERROR, which ends the transfer
  --no-boot           answer the upgrade start with OK but never enter the bootloader
  --start-no-ok N     answer the first N upgrade starts with ERROR instead of OK
  --delay MS          send every network reply MS milliseconds late
  --silent            take and log network requests, never answer
  --dead-firmware     an uploaded image never starts: after the last packet's OK the module
                      answers nothing more (resets included)
A packet that comes again with the same bytes as the last one taken (a resend after a lost
reply) is answered OK again and not written twice, also after the last packet.

Network faults, on the requests as they arrive and on the replies as they leave (P: percent,
0..100, decimals allowed)
  --loss P            drop a datagram
  --duplicate P       pass a datagram on twice, back to back
  --reorder P         hold a datagram back until the next one of its direction has gone past it,
                      at most 10 ms
  --seed N            seed of the fault decisions (0..4294967295), so that a run can be repeated;
                      without it a random seed, told at start

Serial side
  --pty LINK          create a pty and link LINK to it (an existing symlink is replaced)
  --serial DEV        use the serial device DEV
                      either way raw 8N1 at 115200 baud, no echo: bytes pass exactly
  --control PATH      listen on the Unix socket PATH for the control inputs, one line per change:
                      "RST 0|1" (reset: low holds the module dead, high again restarts it) and
                      "CFG 0|1" (configuration input: low configuration mode, high data mode);
                      inputs start high and keep their level when a client leaves
  --mode data|config  level of the configuration input at start (default data)
  --link-delay MS     the network link comes up MS after start or reset (default 200)
  --saved CMD         a setting kept across resets as if saved in flash, e.g. --saved AT+MODEL=1
                      (repeatable, applied over the defaults); other settings are lost at reset
  --echo              in configuration mode echo each command line before its reply
  --bind ADDR         local address of the data connection (default: the configured IP)
  --loopback          run without the lab: the data connection binds 127.0.0.1 and reaches DIP
                      as 127.0.0.1; the network side binds 127.0.0.1:5000

Serial-side faults (NAME: a command's name as sent, up to its "=", e.g. AT, AT+IP, AT+LINKSTAT;
"*" for every command; each of these options may be given more than once)
  --at-error NAME     answer the command NAME with "ERROR\r\n" and leave its setting unchanged
  --at-silent NAME    never answer the command NAME, nor carry it out
  --at-late NAME:MS   answer the command NAME MS milliseconds late (the firmware waits 300 ms)
  --link-never        the network link never comes up: "+LINKSTAT:1" for ever, no data connection
  --link-after N      answer the first N link queries after each start with "+LINKSTAT:1", whatever
                      the link
Timing checks of the control inputs and commands, always on; what breaks them is logged
("modsim: timing: ...") and, with --strict-timing, not taken. A control line stamped with the
time of its change (" @" microseconds, as hostfw-sim sends) is timed by its stamp.
  --min-reset MS      the shortest reset pulse that resets the module (default 50)
  --settle MS         how long after a change of the configuration input commands are not yet
                      taken (default 49: the firmware's 50 ms wait on its 1 ms tick lasts 49 to
                      50 ms)
  --strict-timing     a shorter reset pulse does not reset the module (it stops only once the
                      input has been low for the minimum), and an early command is ignored

Data faults, in both directions of data mode, each one told on stderr ("data: fault: serial ->
network byte 1234 dropped"); where they fall depends only on the seed and the byte count
  --data-drop N       drop one byte in about every N (at random, never closer than half of N)
  --data-corrupt N    invert one byte in about every N (likewise); two faults of either kind are
                      never closer than half the shorter of the two intervals
  --data-delay MS     hold every chunk MS milliseconds before passing it on, in order
  --data-seed S       the seed of where the faults fall (default 1)

General
  -v, --verbose       one line per event on stderr
  --version           print the program's version and exit
  -h, --help          this text

Network protocol. A request is one datagram of at most 250 bytes: "<" target ">,<" host-MAC
">," command, the host MAC empty or a lower-case MAC text. Commands: "AT\r\n" (search, answered
by every module whatever the target), "AT+VER=?\r\n", "AT+PROST\r\n" (upgrade start), "AT+PRO="
(firmware packet), "AT+MAC=" six fields of two hex digits ":"-separated "\r\n" (the new
identifier, taken as it stands). Requests for other identifiers, unknown commands and malformed
datagrams get no answer. Replies leave from port 5000: "<" id ">,<" host-MAC ">,OK\r\n" or
">,ERROR\r\n"; to a version query "<" id ">,+VER:" text, the text from byte 25 on. The
bootloader's version is "BOOT 1.0", the firmware's after an upgrade "APP size=N crc32=X" of the
received image (CRC-32 as in zip, 8 lower-case hex digits). A firmware packet is checked field by
field: first-packet flag, count of packets to follow descending by one (modulo 65536) to 0, data
length 1..40 (40 in all but the last), CR LF, zeros after it, a datagram of 113 bytes or L + 53
for the last. A packet that fails, or a packet outside the bootloader, gets ERROR and ends the
transfer. The bootloader waits for packets without a time limit, answers searches and version
queries, takes a new upgrade start (OK, then a new first packet) and refuses set MAC.
Identifier and firmware survive a reset; a transfer in progress does not.

Serial configuration commands, each answered at once ("AT+NAME=?" gives "+NAME:value\r\nOK\r\n"):
  AT, AT+MODEL=0|1|2, AT+GATEWAY= AT+MASK= AT+IP= AT+DIP= (dotted IPv4), AT+PORT=0..65535
  (0: any free port), AT+DPORT=1..65535, AT+UART=baud,5..8,1..2,0..2, AT+LINKSTAT=? (3 once
  the link is up, 1 before). Settings answer "OK\r\n", anything else "ERROR\r\n". Defaults:
  MODEL 0, IP 192.168.1.199, MASK 255.255.255.0, GATEWAY 192.168.1.1, PORT 12345,
  DIP 192.168.1.190, DPORT 6000, UART 115200,8,1,0.
Data mode carries bytes once the link is up: MODEL 0 TCP server on PORT (a newer client takes
over from an older one), 1 TCP client to DIP:DPORT (retrying every 500 ms while the peer is
away), 2 UDP between PORT and DIP:DPORT (only datagrams from DIP:DPORT are taken; each chunk
read from the serial line is one datagram). Serial bytes without a peer are dropped.
)";

bool parseCount(const char* text, long low, long high, long& out) {
    std::string_view s(text);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && out >= low && out <= high;
}

// A percentage, 0..100, as a probability.
bool parsePercent(const char* text, double& out) {
    std::string_view s(text);
    double percent = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), percent);
    if (ec != std::errc() || end != s.data() + s.size() || !(percent >= 0 && percent <= 100)) return false;
    out = percent / 100;
    return true;
}

Checked<Options> refuse(std::string why) {
    Checked<Options> result;
    result.refusal = std::move(why);
    return result;
}

}  // namespace

std::string helpText() {
    return kHelp;
}

std::vector<std::string> longOptionNames() {
    std::vector<std::string> names;
    for (const option* o = kLongOptions; o->name; ++o) names.emplace_back(o->name);
    return names;
}

std::string moduleId(const std::string& first, int k) {
    std::uint64_t value = 0;
    bool upper = false;
    for (char c : first) {
        if (c == ':') continue;
        upper = upper || std::isupper(static_cast<unsigned char>(c));
        value = value << 4 |
                static_cast<std::uint64_t>(std::isdigit(static_cast<unsigned char>(c))
                                               ? c - '0'
                                               : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    value = (value + static_cast<std::uint64_t>(k)) & 0xFFFFFFFFFFFFull;
    // Six octets, most significant first, in the case the first identifier was written in.
    std::string text;
    for (int shift = 40; shift >= 0; shift -= 8) {
        char octet[3];
        std::snprintf(octet, sizeof octet, upper ? "%02X" : "%02x",
                      static_cast<unsigned>(value >> shift & 0xFF));
        if (!text.empty()) text.push_back(':');
        text += octet;
    }
    return text;
}

std::string moduleImagePath(const std::string& path, int k) {
    if (path.empty() || k == 0) return path;
    return path + "." + std::to_string(k + 1);
}

Checked<Options> parseOptions(int argc, char** argv) {
    Options o;
    std::string serialOption;  // the last option given that only the serial side uses
    optind = 0;                // full re-initialisation, so that parsing can run more than once
    opterr = 0;
    int key;
    int index = 0;
    while ((key = getopt_long(argc, argv, ":hv", kLongOptions, &index)) != -1) {
        if (key == '?') return refuse(std::string("unknown option ") + argv[optind - 1]);
        if (key == ':') return refuse(std::string("option ") + argv[optind - 1] + " needs a value");
        long n = 0;
        auto milliseconds = [&](std::chrono::milliseconds& out) {
            if (!parseCount(optarg, 0, 600000, n)) return false;
            out = std::chrono::milliseconds(n);
            return true;
        };
        bool ok = true;
        switch (key) {
            case 'h':
                o.help = true;
                break;
            case 'v':
                o.verbose = true;
                break;
            case kModules:
                ok = parseCount(optarg, 1, 1000, n);
                o.modules = static_cast<int>(n);
                break;
            case kId:
                ok = isMacText(optarg, false);
                o.firstId = optarg;
                break;
            case kVersion:
                // Followed by a value, --version is the module's version text, as it was before
                // --module-version; alone, it asks for the program's version.
                if (!optarg && optind < argc && argv[optind][0] != '-') optarg = argv[optind++];
                if (!optarg) {
                    o.version = true;
                    break;
                }
                [[fallthrough]];
            case kModuleVersion:
                o.appVersion = optarg;
                ok = !o.appVersion.empty() && o.appVersion.size() <= 64 &&
                     o.appVersion.find("BOOT") == std::string::npos;
                for (char c : o.appVersion) ok = ok && c >= 0x20 && c < 0x7f;
                break;
            case kReplyBroadcast:
                o.replyBroadcast = true;
                break;
            case kDelay:
                ok = milliseconds(o.replyDelay);
                break;
            case kBootDelay:
                ok = milliseconds(o.bootDelay);
                break;
            case kImageOut:
                o.imageOut = optarg;
                ok = !o.imageOut.empty();
                break;
            case kNoUdp:
                o.udp = false;
                break;
            case kDropReply:
                ok = parseCount(optarg, 1, 1000000000, n);
                o.faults.dropReplyAt = static_cast<unsigned>(n);
                break;
            case kErrorAt:
                ok = parseCount(optarg, 1, 1000000000, n);
                o.faults.errorAt = static_cast<unsigned>(n);
                break;
            case kNoBoot:
                o.faults.neverBoot = true;
                break;
            case kStartNoOk:
                ok = parseCount(optarg, 0, 1000000000, n);
                o.faults.startWithoutOk = static_cast<unsigned>(n);
                break;
            case kSilent:
                o.faults.silent = true;
                break;
            case kDeadFirmware:
                o.faults.deadFirmware = true;
                break;
            case kLoss:
                ok = parsePercent(optarg, o.networkFaults.loss);
                break;
            case kDuplicate:
                ok = parsePercent(optarg, o.networkFaults.duplicate);
                break;
            case kReorder:
                ok = parsePercent(optarg, o.networkFaults.reorder);
                break;
            case kSeed:
                ok = parseCount(optarg, 0, 4294967295L, n);
                o.seed = static_cast<std::uint32_t>(n);
                break;
            case kPty:
                o.serial.ptyLink = optarg;
                break;
            case kSerial:
                o.serial.device = optarg;
                break;
            case kControl:
                o.serial.controlPath = optarg;
                break;
            case kMode:
                ok = std::string_view(optarg) == "data" || std::string_view(optarg) == "config";
                o.serial.startInConfig = std::string_view(optarg) == "config";
                break;
            case kLinkDelay:
                ok = milliseconds(o.serial.linkDelay);
                break;
            case kSaved: {
                // Only settings can be saved: no queries, no plain "AT".
                std::string command = optarg;
                ok = command.starts_with("AT+") && !command.ends_with("=?") &&
                     executeAt(command, o.serial.saved, false) == "OK\r\n";
                break;
            }
            case kEcho:
                o.serial.echo = true;
                break;
            case kBind:
                o.serial.bind = parseIpv4(optarg);
                ok = o.serial.bind.has_value();
                break;
            case kLoopback:
                o.serial.loopback = true;
                break;
            case kAtError:
            case kAtSilent: {
                ok = isCommandName(optarg);
                NamedCommandFault named{optarg, {}};
                (key == kAtError ? named.fault.error : named.fault.silent) = true;
                o.serial.faults.commands.push_back(named);
                break;
            }
            case kAtLate: {
                std::optional<NamedCommandFault> named = parseLateCommand(optarg);
                ok = named.has_value();
                if (named) o.serial.faults.commands.push_back(*named);
                break;
            }
            case kLinkNever:
                o.serial.faults.linkNever = true;
                break;
            case kLinkAfter:
                ok = parseCount(optarg, 0, 1000000, n);
                o.serial.faults.linkAfterQueries = static_cast<unsigned>(n);
                break;
            case kStrictTiming:
                o.serial.faults.strictTiming = true;
                break;
            case kMinReset:
                ok = milliseconds(o.serial.faults.minResetPulse);
                break;
            case kSettle:
                ok = milliseconds(o.serial.faults.settleAfterModeChange);
                break;
            case kDataDrop:
            case kDataCorrupt:
            case kDataSeed:
                ok = parseCount(optarg, key == kDataSeed ? 0 : 2, 1000000000, n);
                (key == kDataDrop      ? o.serial.dataFaults.dropEvery
                 : key == kDataCorrupt ? o.serial.dataFaults.corruptEvery
                                       : o.serial.dataFaults.seed) = static_cast<std::uint32_t>(n);
                break;
            case kDataDelay:
                ok = milliseconds(o.serial.dataFaults.delay);
                break;
            default:
                break;
        }
        std::string name = key >= 256 ? std::string("--") + kLongOptions[index].name : "";
        if (!ok) return refuse("bad value for " + name + ": \"" + optarg + "\"");
        if (key == kControl || key == kMode || key == kLinkDelay || key == kSaved || key == kEcho ||
            key == kBind || key >= kAtError) {  // see Key
            serialOption = name;
        }
    }
    if (optind < argc) return refuse(std::string("unexpected argument \"") + argv[optind] + "\"");
    if (o.help || o.version) {
        Checked<Options> result;
        result.value = o;
        return result;
    }
    if (!o.serial.ptyLink.empty() && !o.serial.device.empty())
        return refuse("--pty and --serial exclude each other");
    if (!serialOption.empty() && !o.serialSide()) return refuse(serialOption + " needs --pty or --serial");
    if (!o.udp && !o.serialSide()) return refuse("nothing to run: --no-udp without --pty or --serial");
    if (o.serial.loopback && o.replyBroadcast) {
        return refuse(
            "--reply-broadcast broadcasts and belongs in the lab; --loopback is for use without it");
    }
    Checked<Options> result;
    result.value = o;
    return result;
}

}  // namespace modsim
