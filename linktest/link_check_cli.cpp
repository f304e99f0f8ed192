/*
 * Runs one link check from the command line by operating the main window's own panes. Options are
 * parsed into a CliSetup first, so a refused command line ends before a window is built. Then the
 * message presenter is replaced, the panes are opened through their controls, and a LinkCheckRun
 * works between them while waitFor() keeps the event loop turning. Notices go to standard error,
 * which leaves standard output to the report.
 */
#include "link_check_cli.h"

#include <sys/socket.h>

#include <QComboBox>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>
#include <optional>

#include "Umain.h"
#include "Umylib.h"
#include "cmSocket.h"
#include "link_check_run.h"
#include "message_box.h"

using namespace linkcheck;

// The defaults told here are set elsewhere: in the initialisers of Settings, Limits, LineFormat
// and CliSetup, and in parse() for options that take a word. An option added here also has to be
// in parse()'s list of valued options.
const char* const kLinkCheckHelp = R"(
Link check without a window (duoport --link-check [options]): a known pattern is sent through
one pane and checked on the other, through the module. The report goes to standard output; the
exit status is 0 when the check passed, 1 when it failed, 2 when the options or the setup failed.
  --serial DEV          the serial port (a name the system lists or a device path); required
                        but with --direction echo
  --baud N              baud rate (default 115200)
  --framing DPS         data bits, parity (N O E M S), stop bits (default 8N1; 5N1.5 ...)
  --mode M              network side: server, client or udp (default server)
  --local IP:PORT       this computer's address and port (server, udp; default the window's)
  --remote IP:PORT      the destination (client, udp; default the window's 192.168.1.199:12345)
  --direction D         s2n (serial to network), n2s, both (default), or echo: sent and checked
                        on the network side through a module whose serial side sends everything
                        back (the host firmware); --baud is then that serial line's
  --pattern P           frames (numbered, with a checksum), random, bytes (0..255), file
  --file PATH           the file of --pattern file
  --size N              frame size, or bytes per send for the other patterns (default 32)
  --count N             frames, or bytes for the other patterns (default 200; file: its size)
  --rate N|line         sends a second, or as fast as the line allows (default line)
  --seed N              seed of the random pattern (default 1)
  --max-lost N          limit for passing: lost frames or bytes (default 0; -1: none)
  --max-corrupted N     limit: corrupted frames or bytes (default 0; -1: none)
  --max-disordered N    limit: frames duplicated or out of order (default 0; -1: none)
  --max-latency MS      limit: 99th percentile of the latency in ms (default -1: none)
  --min-throughput PCT  limit: throughput in percent of the line's limit (default -1: none)
  --connect-timeout S   how long to wait for the network connection (default 10)
  --timeout S           the longest the check may run (default 300)
  --json FILE           also write the report as JSON to FILE
  --report FILE         also write the text report to FILE
)";

namespace {

// Both parts stay text because they go unchanged into the window's edit fields.
struct Endpoint {
    QString host;
    QString port;
};

struct CliSetup {
    Settings settings;
    QString serial;
    // Index into the modes list of parse() and also into the window's mode box; 1 is client.
    int modeIndex = 0;
    // Left empty when the option is not given, and then the window's own address fields stand.
    std::optional<Endpoint> local, remote;
    int connectTimeoutS = 10;
    int timeoutS = 300;
    QString jsonFile, reportFile;
};

void say(const QString& line) {
    std::fprintf(stderr, "duoport: %s\n", line.toLocal8Bit().constData());
}

// Splits at the last colon, so a host may hold colons itself: "::1:5000" gives "::1" and "5000".
// The test refuses both a missing colon (-1) and an empty host (0).
std::optional<Endpoint> endpointOf(const QString& text) {
    const int colon = text.lastIndexOf(':');
    if (colon <= 0) return std::nullopt;
    return Endpoint{text.left(colon), text.mid(colon + 1)};
}

// Reads text such as "5N1.5": one digit, one capital parity letter, and the rest as stop bits. The
// length is tested first because the indexing relies on it, and line is written only after all the
// checks, so refused text leaves it as it was.
bool parseFraming(const QString& text, LineFormat& line) {
    if (text.size() < 3 || text[0] < '5' || text[0] > '8' || !QStringLiteral("NOEMS").contains(text[1]))
        return false;
    const QString stop = text.mid(2);
    if (stop != "1" && stop != "2" && stop != "1.5") return false;
    line.dataBits = text[0].digitValue();
    line.parity = text[1].toLatin1();
    line.stopBits = stop.toDouble();
    return true;
}

// The options, or the reason they were refused.
std::optional<QString> parse(const QStringList& arguments, CliSetup& c) {
    QCommandLineParser p;
    // Makes -baud mean the same as --baud instead of a row of one-letter options.
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QStringList valued = {"serial",      "baud",           "framing",         "mode",
                                "local",       "remote",         "direction",       "pattern",
                                "file",        "size",           "count",           "rate",
                                "seed",        "max-lost",       "max-corrupted",   "max-disordered",
                                "max-latency", "min-throughput", "connect-timeout", "timeout",
                                "json",        "report"};
    p.addOption(QCommandLineOption(QStringLiteral("link-check")));
    for (const QString& name : valued) p.addOption(QCommandLineOption(name, name, name));
    // parse() hands an error back as text, where process() would print it and exit by itself. The
    // first argument has to be the program's name, as the parser skips it.
    if (!p.parse(arguments)) return p.errorText();
    if (!p.positionalArguments().isEmpty()) return "unexpected argument " + p.positionalArguments().first();

    Settings& s = c.settings;
    // An option that is not set leaves out untouched and counts as success, which is how the
    // structs' initialisers become the defaults. Values pass through a double, and the cast drops
    // a fraction: 10.7 for a count becomes 10. The largest bound used for whole numbers, 1e15, is
    // below 2^53, so they come through exactly.
    auto number = [&](const char* name, double low, double high, auto& out) -> bool {
        if (!p.isSet(name)) return true;
        bool ok = false;
        const double v = p.value(name).toDouble(&ok);
        if (!ok || v < low || v > high) return false;
        out = static_cast<std::remove_reference_t<decltype(out)>>(v);
        return true;
    };
    // The order must match the Direction enum, because the index is cast to it: echo is index 3,
    // NetworkEcho.
    const QStringList directions = {"s2n", "n2s", "both", "echo"};
    const int direction = directions.indexOf(p.value("direction").isEmpty() ? "both" : p.value("direction"));
    if (direction < 0) return QStringLiteral("--direction is s2n, n2s, both or echo");
    s.direction = static_cast<Direction>(direction);
    c.serial = p.value("serial");
    if (c.serial.isEmpty() && s.direction != Direction::NetworkEcho)
        return QStringLiteral("--serial DEV is required");
    if (!number("baud", 1, 100000000, s.line.baud)) return QStringLiteral("bad --baud");
    if (p.isSet("framing") && !parseFraming(p.value("framing"), s.line))
        return QStringLiteral("bad --framing");
    // The order must match the entries of the window's mode box, since openPanes() selects by this
    // index.
    const QStringList modes = {"server", "client", "udp"};
    c.modeIndex = modes.indexOf(p.value("mode").isEmpty() ? "server" : p.value("mode"));
    if (c.modeIndex < 0) return QStringLiteral("--mode is server, client or udp");
    for (auto [name, endpoint] : {std::pair{"local", &c.local}, std::pair{"remote", &c.remote}}) {
        if (!p.isSet(name)) continue;
        *endpoint = endpointOf(p.value(name));
        if (!*endpoint) return QStringLiteral("--%1 is IP:PORT").arg(name);
    }
    // Same order as the Pattern enum, which the index is cast to.
    const QStringList patterns = {"frames", "random", "bytes", "file"};
    const int pattern = patterns.indexOf(p.value("pattern").isEmpty() ? "frames" : p.value("pattern"));
    if (pattern < 0) return QStringLiteral("--pattern is frames, random, bytes or file");
    s.pattern = static_cast<Pattern>(pattern);
    if (s.pattern == Pattern::File) {
        QFile file(p.value("file"));
        if (!file.open(QIODevice::ReadOnly)) return "cannot read --file " + p.value("file");
        // Reads at most kMaxCount bytes, so a longer file is sent only up to there.
        const QByteArray bytes = file.read(kMaxCount);
        s.fileBytes.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        s.fileName = p.value("file").toStdString();
        // Zero stands for the file's size. It has to be set before --count is read below, so that
        // a given count still wins; without it the default of 200 would send 200 bytes.
        s.count = 0;
    }
    if (!number("size", 1, kMaxFrameSize, s.frameSize)) return QStringLiteral("bad --size");
    if (!number("count", 1, kMaxCount, s.count)) return QStringLiteral("bad --count");
    // The word "line" leaves the rate at 0, which already means as fast as the line allows.
    if (p.value("rate") != "line" && !number("rate", 0, 1e6, s.rate)) return QStringLiteral("bad --rate");
    if (!number("seed", 0, 4294967295.0, s.seed)) return QStringLiteral("bad --seed");
    Limits& l = s.limits;
    // The lower bound is -1 because a negative limit means none.
    if (!number("max-lost", -1, 1e15, l.maxLost) || !number("max-corrupted", -1, 1e15, l.maxCorrupted) ||
        !number("max-disordered", -1, 1e15, l.maxDisordered) ||
        !number("max-latency", -1, 1e9, l.maxLatencyMs) ||
        !number("min-throughput", -1, 1e6, l.minThroughputPercent)) {
        return QStringLiteral("bad limit");
    }
    // Seconds are later multiplied by 1000 as int: the cap of 864000 gives 864,000,000 ms, which
    // fits in 32 bits.
    if (!number("connect-timeout", 1, 86400, c.connectTimeoutS) || !number("timeout", 1, 864000, c.timeoutS))
        return QStringLiteral("bad timeout");
    c.jsonFile = p.value("json");
    c.reportFile = p.value("report");
    // Comes last because it judges the settings as a whole, with pattern, size and count all in
    // place.
    if (auto wrong = invalidSettings(s)) return QString::fromStdString(faultText(*wrong, Language::English));
    return std::nullopt;
}

// Runs the event loop until done() holds or the time is up; whether done() held.
bool waitFor(const std::function<bool()>& done, int seconds) {
    // A nested event loop, so sockets, timers and panes go on working while done() is asked every
    // 20 ms.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    // The loop is the timer's context object, so an early return cancels the shot along with the
    // loop.
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    poll.start(20);
    // Asked once before entering, so a condition that already holds costs no wait.
    if (!done()) loop.exec();
    // Asked again, so a condition met just as the time ran out still counts.
    return done();
}

// Asks the system for the address the socket really has, read as IPv4, so a requested port of 0
// shows as the one assigned. Returns an empty string when the query fails, and the caller then
// prints nothing.
QString boundAddress(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return {};
    return QString::fromStdString(TMYCLASS::IPToStr(a.sin_addr.s_addr)) + ":" +
           QString::number(ntohs(a.sin_port));
}

// Replaces an existing file; a short write counts as failure, just like a file that does not open.
bool writeFile(const QString& path, const std::string& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
}

// Opens both panes through their controls, as a user would.
bool openPanes(TFrmMain& w, const CliSetup& c) {
    platform::TComPort& port = w.ComPort;
    port.Port = c.serial;
    // Each rate goes in as a custom one, so no table of standard rates is needed here.
    port.BaudRate = platform::brCustom;
    port.CustomBaudRate = c.settings.line.baud;
    // Maps 5..8 to the enum's 0..3, so 8 data bits become 3; parseFraming() lets no other digit
    // through.
    port.DataBits = static_cast<platform::TDataBits>(c.settings.line.dataBits - 5);
    // Exact comparison of doubles works here, as 1, 1.5 and 2 have exact binary forms.
    port.StopBits = c.settings.line.stopBits == 1   ? platform::sbOneStopBit
                    : c.settings.line.stopBits == 2 ? platform::sbTwoStopBits
                                                    : platform::sbOne5StopBits;
    port.Parity =
        static_cast<platform::TParityBits>(QStringLiteral("NOEMS").indexOf(QChar(c.settings.line.parity)));
    // With echo the serial line belongs to the other side of the module, so no local port is
    // opened. Otherwise the port must be ready right after the click; unlike the network side, it
    // gets no waiting time.
    if (c.settings.direction != Direction::NetworkEcho) {
        w.portPane().But_PortCtlClick();
        if (!w.portPane().linkReady()) {
            say("the serial port " + c.serial + " did not open");
            return false;
        }
    }
    // The mode is chosen and its change handler run first, then the addresses are filled in, and
    // only then does the click open the connection with them.
    w.Cmb_TCPMode->setCurrentIndex(c.modeIndex);
    w.netPane().Cmb_TCPModeChange();
    if (c.local) {
        w.Edt_LocalIP->setText(c.local->host);
        w.Edt_LocalPort->setText(c.local->port);
    }
    if (c.remote) {
        w.Edt_RemoteIP->setText(c.remote->host);
        w.Edt_RemotePort->setText(c.remote->port);
    }
    w.netPane().But_TCPCtlClick();
    // Where a server or UDP endpoint took a port of 0, the peer learns it here.
    const QString where = c.modeIndex == 1 ? QString() : boundAddress(MyLib.NetSocket->Socket());
    if (!where.isEmpty()) say(w.Cmb_TCPMode->currentText() + " on " + where);
    // A peer may take a while to connect, and the event loop has to run meanwhile for that to be
    // noticed.
    if (!waitFor([&] { return w.netPane().linkReady(); }, c.connectTimeoutS)) {
        say(QStringLiteral("no network connection within %1 s").arg(c.connectTimeoutS));
        return false;
    }
    return true;
}

}  // namespace

int runLinkCheck(const QStringList& arguments) {
    CliSetup c;
    if (const auto refusal = parse(arguments, c)) {
        say(*refusal);
        std::fputs("Try 'duoport --help'.\n", stderr);
        return 2;
    }
    // Nothing waits for a person: every message is told on stderr and answered with OK.
    platform::setMessagePresenter([](const platform::Message& m) {
        // Line breaks become spaces, so each message stays one line in a log.
        say(m.caption + ": " + QString(m.text).replace('\n', ' '));
        return platform::id::Ok;
    });
    // Built after the presenter is in place, so messages raised from here on go to standard error
    // too.
    TFrmMain window;
    if (!openPanes(window, c)) return 2;
    c.settings.networkMode = window.Cmb_TCPMode->currentText().toStdString();
    // The port component's rate replaces the option's before the run copies or reads the settings,
    // so the line's limit is reckoned from it. It is set even with echo, where openPanes() fills
    // in the rate without opening the port.
    c.settings.line.baud = window.ComPort.baudRateValue();

    // Declared after the window, so it is destroyed before the panes it works with.
    LinkCheckRun run(c.settings, window.portPane(), window.netPane());
    QTimer::singleShot(c.timeoutS * 1000, &run, [&run] { run.stop(StopReason::Timeout); });
    run.start();
    // Waits 5 s longer than the stop timer. With the default, the run is stopped at 300 s with
    // Timeout as its reason, and this wait would give up only at 305 s.
    waitFor([&run] { return !run.running(); }, c.timeoutS + 5);

    const Report report = run.report();
    const std::string text = reportText(report);
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    bool written = true;
    // writeFile() stands left of && here and below, so the JSON file is still attempted when the
    // text report failed.
    if (!c.reportFile.isEmpty()) written = writeFile(c.reportFile, text) && written;
    if (!c.jsonFile.isEmpty()) written = writeFile(c.jsonFile, reportJson(report)) && written;
    // A file that could not be written outranks the verdict: the status is 2 even when the check
    // passed.
    if (!written) {
        say(QStringLiteral("a report file could not be written"));
        return 2;
    }
    // A run that was stopped gives 1 even with no limit broken, since passed() also requires that
    // there was no stop reason.
    return report.passed() ? 0 : 1;
}
