/*
 * Tells how a run of modules goes and how it came out, as JSON lines, as a block redrawn on a
 * terminal or as plain lines. makeRunReport picks the form; progress and ends are then passed in
 * as they happen, and finish closes the report with a summary. The two text forms share the
 * wording of an end and the summary table, and put identifiers and versions through printableText.
 * The plain and JSON forms share a filter that lets a progress line out only when the percent
 * moves.
 */
#include "run_report.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "mac_store.h"
#include "text_output.h"

namespace modkeeper_cli {

const char* resultName(int exitCode) {
    // A code without a case, such as the -1 of a run not yet over, comes out as "error".
    switch (exitCode) {
        case kDone:
            return "done";
        case kModuleFailed:
            return "failed";
        case kTimedOut:
            return "timeout";
        case kBadFile:
            return "bad file";
        case kNoSuchModule:
            return "no such module";
        case kNotSent:
            return "not sent";
        case kTooFewModules:
            return "too few modules";
        case kNoNewFirmware:
            return "new firmware silent";
        case kInterrupted:
            return "interrupted";
        default:
            return "error";
    }
}

const char* resultName(const ModuleResult& result) {
    return result.skipped ? "skipped" : resultName(result.code);
}

const char* commandName(Command command) {
    switch (command) {
        case Command::Search:
            return "search";
        case Command::Version:
            return "version";
        case Command::Upgrade:
            return "upgrade";
        case Command::SetMac:
            return "set-mac";
        case Command::None:
            break;
    }
    return "";
}

namespace {

// The percent of the packets sent, or nothing before the transfer began.
std::optional<int> percentOf(const ModuleResult& r) {
    // A total of 0 would also divide by zero below.
    if (r.packetsTotal == 0 || r.packetsSent == 0) return std::nullopt;
    // Widened first, because a 32-bit product would overflow from 42,949,673 packets on. The
    // division rounds down: 199 of 200 gives 99, so 100 waits for the last packet.
    return static_cast<int>(std::uint64_t{r.packetsSent} * 100 / r.packetsTotal);
}

// Remembers each run's last percent: reports write a progress line only when it moves.
class PercentSteps {
public:
    // The percent when it moved since the last call for this run.
    std::optional<int> moved(const ModuleRun& run) {
        const std::optional<int> percent = percentOf(run.result());
        if (!percent) return std::nullopt;
        // A run seen for the first time enters with -1, so that 0 percent, as for 1 packet of 500,
        // still counts as a move. The key is the run's address, so a run must stay where it is
        // while it is reported.
        int& last = last_.try_emplace(&run, -1).first->second;
        if (*percent == last) return std::nullopt;
        last = *percent;
        return percent;
    }

private:
    std::map<const ModuleRun*, int> last_;
};

void printLine(std::FILE* to, const std::string& line) {
    std::fprintf(to, "%s\n", line.c_str());
    // Output to a pipe or file is otherwise held back in a buffer, and a reader would see progress
    // late.
    std::fflush(to);
}

// What plain and live reports share: the lines that tell a module's end, and the summary table.
class TextReport : public RunReport {
public:
    TextReport(const Options& options, bool prefixed) : options_(options), prefixed_(prefixed) {}

protected:
    std::string prefix(const ModuleResult& r) const { return prefixed_ ? printableText(r.id) + "  " : ""; }

    // The lines of a module's end: a success and what it left on standard output, a failure on
    // standard error.
    void printEnd(const ModuleResult& r) const {
        // Has to come before the kDone branch: a skipped result may carry that code too and would
        // be told as an upgrade.
        if (r.skipped) {
            printLine(stdout, prefix(r) + "skipped, version " + printableText(r.version));
            return;
        }
        if (r.code == kDone) {
            printLine(stdout, prefix(r) + r.message);
            if (options_.command == Command::Upgrade)
                printLine(stdout, prefix(r) + "version " + printableText(r.version));
            if (options_.command == Command::SetMac) printLine(stdout, prefix(r) + "MAC " + r.mac);
            return;
        }
        // The engine's messages stand as the window shows them; ours say which module.
        printLine(stderr, r.engineMessage ? prefix(r) + r.message
                                          : "modkeeper-cli: module " + printableText(r.id) + " " + r.message);
    }

    void printSummary(const std::vector<ModuleResult>& results,
                      std::optional<std::uint32_t> nextSerial) const {
        const bool upgrade = options_.command == Command::Upgrade;
        std::vector<std::vector<std::string>> rows = {
            {"ID", "ADDRESS", "RESULT", upgrade ? "VERSION" : "MAC", "SECONDS"}};
        for (const ModuleResult& r : results) {
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.1f", r.seconds);
            // A failed module shows its message in the RESULT column rather than the short name,
            // so the table alone tells why.
            rows.push_back({printableText(r.id), r.address, r.code == kDone ? resultName(r) : r.message,
                            upgrade ? printableText(r.version) : r.mac, seconds});
        }
        // Measured over the header and all rows before the first is printed, with displayWidth
        // both here and for the padding of the last column.
        std::vector<std::size_t> widths(rows[0].size(), 0);
        for (const auto& row : rows) {
            for (std::size_t c = 0; c < row.size(); ++c)
                widths[c] = std::max(widths[c], displayWidth(row[c]));
        }
        // SECONDS takes 7 columns, so "12.5" gets three blanks in front when nothing is wider. The
        // last width is the column's maximum, so the subtraction cannot go below zero.
        for (const auto& row : rows) {
            std::string line;
            for (std::size_t c = 0; c + 1 < row.size(); ++c) line += padToWidth(row[c], widths[c]) + "  ";
            // Seconds to the right.
            line += std::string(widths.back() - displayWidth(row.back()), ' ') + row.back();
            std::printf("%s\n", line.c_str());
        }
        // An empty optional is unequal to any number, so without a serial neither branch prints.
        if (nextSerial == upgrade::MacStore::kSerialsPerDay) {
            std::printf("next serial: none, the day's serial numbers are used up\n");
        } else if (nextSerial) {
            std::printf("next serial %u\n", static_cast<unsigned>(*nextSerial));
        }
        std::fflush(stdout);
    }

    // Held by reference: the options must outlive the report.
    const Options& options_;
    const bool prefixed_;
};

// Plain lines, for logs and pipes: "progress P% N/M packets" at every percent, then the end.
class PlainReport final : public TextReport {
public:
    using TextReport::TextReport;

    void progress(const ModuleRun& run) override {
        const std::optional<int> percent = steps_.moved(run);
        if (!percent) return;
        const ModuleResult& r = run.result();
        printLine(stdout, prefix(r) + "progress " + std::to_string(*percent) + "% " +
                              std::to_string(r.packetsSent) + "/" + std::to_string(r.packetsTotal) +
                              " packets");
    }
    void ended(const ModuleResult& result) override { printEnd(result); }
    // The ends were printed as they came, so only the table is left to write.
    void finish(const std::vector<ModuleResult>& results, int,
                std::optional<std::uint32_t> nextSerial) override {
        printSummary(results, nextSerial);
    }

private:
    PercentSteps steps_;
};

// One line per module redrawn in place at most ten times a second: identifier, bar, percent,
// packets and step. The ends are told below the lines once everything is over.
class LiveReport final : public TextReport {
public:
    LiveReport(const Options& options, bool prefixed, kit::SocketNotifier& loop,
               const std::vector<std::unique_ptr<ModuleRun>>& runs, std::size_t columns)
        : TextReport(options, prefixed), runs_(runs), columns_(columns), timer_(loop.createTimer([this] {
              // Changes only mark the block as dirty, and this tick draws it, so a burst of
              // packets costs one redraw.
              if (dirty_) draw();
          })) {
        // Started in the body, when dirty_ and drawn_, which are declared after timer_ and read by
        // its callback, have their values.
        timer_->start(100);
    }

    void progress(const ModuleRun&) override { dirty_ = true; }
    void ended(const ModuleResult& result) override {
        dirty_ = true;
        // Printed now, an end would move the cursor off the block and the next redraw would land
        // on the wrong lines. They are kept in the order in which they came.
        ends_.push_back(result);
    }
    void finish(const std::vector<ModuleResult>& results, int,
                std::optional<std::uint32_t> nextSerial) override {
        // The timer stops first, then one last draw shows what changed since its latest tick.
        timer_->stop();
        draw();
        for (const ModuleResult& r : ends_) {
            // Successes are not repeated here: the block and the table already show them.
            if (r.code != kDone) printEnd(r);
        }
        printSummary(results, nextSerial);
    }

private:
    std::string lineOf(const ModuleRun& run) const {
        const ModuleResult& r = run.result();
        std::string line = padToWidth(printableText(r.id), 17) + "  ";
        if (options_.command == Command::Upgrade) {
            constexpr int kBar = 20;
            // Before the first packet there is no percent, and the bar is drawn empty at 0.
            const int percent = percentOf(r).value_or(0);
            // 57 percent fills 57 * 20 / 100 = 11 of the 20 cells; the rest are blanks, so the
            // numbers after the bar keep their place.
            const int filled = percent * kBar / 100;
            char numbers[48];
            std::snprintf(numbers, sizeof numbers, "] %3d%%  %5u/%-5u  ", percent, r.packetsSent,
                          r.packetsTotal);
            line += '[';
            line.append(static_cast<std::size_t>(filled), '#')
                .append(static_cast<std::size_t>(kBar - filled), ' ');
            line += numbers;
        } else if (!r.mac.empty()) {
            line += r.mac + "  ";
        }
        line += printableText(run.step());
        // One column stays free: a line that wrapped would take two rows, and the move back up
        // counts one row per run.
        return fitToWidth(line, columns_ - 1);
    }

    void draw() {
        dirty_ = false;
        // The whole block is gathered and written in one go, which keeps half-drawn states off the
        // screen.
        std::string out;
        // Back to the first line of the block, each line rewritten whole.
        if (drawn_) out += "\x1b[" + std::to_string(runs_.size()) + "A";
        // Clearing the line first removes the tail of a longer step text. The newline after each
        // line leaves the cursor just below the block, where the next move up starts counting.
        for (const auto& run : runs_) out += "\r\x1b[2K" + lineOf(*run) + "\n";
        drawn_ = true;
        std::fputs(out.c_str(), stdout);
        std::fflush(stdout);
    }

    const std::vector<std::unique_ptr<ModuleRun>>& runs_;
    const std::size_t columns_;
    std::unique_ptr<kit::LoopTimer> timer_;
    std::vector<ModuleResult> ends_;
    bool drawn_ = false;
    // True from the start, so the first tick draws the block even before any progress.
    bool dirty_ = true;
};

// JSON lines: progress at every percent, a result per module, the summary.
class JsonReport final : public RunReport {
public:
    explicit JsonReport(const Options& options) : options_(options) {}

    void progress(const ModuleRun& run) override {
        const std::optional<int> percent = steps_.moved(run);
        if (!percent) return;
        const ModuleResult& r = run.result();
        JsonLine()
            .field("event", "progress")
            .field("id", r.id)
            .number("percent", *percent)
            .number("packets", r.packetsSent)
            .number("of", r.packetsTotal)
            .print();
    }

    // Address, version, packet counts and MAC are left out when there is nothing to give, so a
    // reader of these lines must treat them as optional.
    void ended(const ModuleResult& r) override {
        JsonLine line;
        line.field("event", "result").field("command", commandName(options_.command)).field("id", r.id);
        if (!r.address.empty()) line.field("address", r.address);
        line.field("result", resultName(r)).number("exit", r.code).field("message", r.message);
        if (options_.command == Command::Upgrade) {
            line.field("file", options_.file);
            // A module that answered with an unexpected version did not end with kDone; its
            // version is then found in the message only.
            if (r.code == kDone) line.field("version", r.version);
            if (r.packetsTotal > 0) line.number("packets", r.packetsSent).number("of", r.packetsTotal);
        } else if (!r.mac.empty()) {
            line.field("mac", r.mac);
        }
        line.decimal("seconds", r.seconds).print();
    }

    void finish(const std::vector<ModuleResult>& results, int exitCode,
                std::optional<std::uint32_t> nextSerial) override {
        // Whatever did not end with kDone counts as failed, timeouts and interruptions included: 5
        // modules with 3 done give 2 failed.
        const auto done = std::count_if(results.begin(), results.end(),
                                        [](const ModuleResult& r) { return r.code == kDone; });
        JsonLine line;
        line.field("event", "summary")
            .field("command", commandName(options_.command))
            .number("modules", static_cast<long>(results.size()))
            .number("done", done)
            .number("failed", static_cast<long>(results.size()) - done)
            .number("exit", exitCode);
        // Left out once the day's serials are used up, just as when no next serial is known.
        if (nextSerial && *nextSerial < upgrade::MacStore::kSerialsPerDay)
            line.number("next_serial", *nextSerial);
        line.print();
    }

private:
    const Options& options_;
    PercentSteps steps_;
};

// The terminal's size when standard output is one that can redraw lines.
std::optional<winsize> terminalSize() {
    const char* term = std::getenv("TERM");
    // Redrawing needs cursor movements, which a terminal of type "dumb" or of no stated type
    // cannot be expected to understand.
    if (!isatty(STDOUT_FILENO) || !term || std::strcmp(term, "dumb") == 0) return std::nullopt;
    winsize size{};
    // A terminal whose size was never set can answer with 0 rows or columns, which gives no room
    // to plan a block.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0)
        return std::nullopt;
    return size;
}

}  // namespace

std::unique_ptr<RunReport> makeRunReport(const Options& options, bool prefixed, kit::SocketNotifier& loop,
                                         const std::vector<std::unique_ptr<ModuleRun>>& runs) {
    // Checked first, so JSON is written on a terminal as well. For the live form the number of
    // runs must be strictly below the rows, which leaves one for the cursor under the block: 24
    // rows hold at most 23 runs.
    if (options.json) return std::make_unique<JsonReport>(options);
    // A block taller than the terminal cannot be redrawn in place.
    if (const std::optional<winsize> size = terminalSize();
        size && runs.size() < size->ws_row && size->ws_col > 20)
        return std::make_unique<LiveReport>(options, prefixed, loop, runs, size->ws_col);
    return std::make_unique<PlainReport>(options, prefixed);
}

}  // namespace modkeeper_cli
