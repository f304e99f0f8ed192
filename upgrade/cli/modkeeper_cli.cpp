// modkeeper-cli: the upgrade engine from a terminal, for scripts and production lines. Each
// command does what the window's buttons do, in the same order: search, choose the module's
// line, then read its version, upgrade it or write its MAC address. Upgrades and MAC
// assignments of several modules run each on an engine of its own (ModuleRun), all over one
// shared port-5000 link, scheduled by a Tray.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cli_options.h"
#include "cli_view.h"
#include "firmware_file.h"
#include "module_ids.h"
#include "module_link.h"
#include "module_run.h"
#include "poll_notifier.h"
#include "run_report.h"
#include "sha256.h"
#include "terminal_options.h"
#include "text_output.h"
#include "tray.h"
#include "tray_report_file.h"
#include "upgrade_engine.h"

namespace modkeeper_cli {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using upgrade::UpgradeOutcome;

// The message when a stop signal ends a command before any module's part has begun; a running tray
// gets its own shorter text for each module.
constexpr const char* kStoppedByUser = "modkeeper-cli: stopped by the user";
// Modules answer a search at once: a second module with the same identifier answers within this
// time of the first.
constexpr std::chrono::milliseconds kTwinAnswerWait{300};

// SIGINT and SIGTERM arrive as a readable descriptor, so that the loop ends the run in order.
class StopSignals {
public:
    // The signals must be blocked before they can be read from the descriptor: unblocked, their
    // default action would end the process at once, with no summary and no report line.
    // SFD_NONBLOCK is what lets drain() end when nothing is left to read.
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigprocmask(SIG_BLOCK, &set_, nullptr);
        fd_ = signalfd(-1, &set_, SFD_NONBLOCK | SFD_CLOEXEC);
    }
    // The descriptor goes first, then the signals are unblocked, so that after a Session Ctrl+C
    // acts in the usual way again.
    ~StopSignals() {
        if (fd_ >= 0) close(fd_);
        sigprocmask(SIG_UNBLOCK, &set_, nullptr);
    }
    // One object owns the descriptor and the signal mask; a copy would close and unblock them
    // twice.
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    int fd() const { return fd_; }
    // Takes the signals waiting.
    void drain() const {
        signalfd_siginfo info;
        // Each read takes one signal; the loop ends when a read gives less than a whole record, as
        // it does once none is waiting. A signal left unread would keep the descriptor readable
        // and wake the loop again and again.
        while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        }
    }

private:
    sigset_t set_;
    int fd_ = -1;
};

// One run of the program: a single engine, finder_, searches and reads versions, while upgrades
// and MAC assignments go to the engines of a Tray on the same loop and link. Everything happens
// inside waitFor(), which is the one place that runs the loop and sees the deadline and the stop
// signals. Each command ends by returning the exit code, after finish(), error() or the run report
// has told the result.
class Session {
public:
    explicit Session(const Options& options)
        : options_(options),
          deadline_(Clock::now() + std::chrono::seconds(options.timeoutSeconds.value_or(
                                       defaultTimeoutSeconds(options, options.moduleIds.size())))),
          link_(loop_),
          finderLink_(link_.endpoint()),
          finder_(loop_, *finderLink_, finderView_, engineSettings()) {
        // The callback only sets a flag. waitFor() sees it and the command then ends along its
        // normal path, so the tray can be stopped and the results still printed.
        loop_.watch(signals_.fd(), kit::kReadable, [this](int, unsigned) {
            signals_.drain();
            interrupted_ = true;
        });
        // Set for the whole session, since a second module may answer during any search, whichever
        // command asked for it.
        finderView_.twin = [this](const upgrade::ModuleEntry& module, std::uint32_t other) {
            warnTwin(module, other);
        };
    }
    // This body runs before the members are destroyed, so the loop stops watching the descriptor
    // while signals_ still holds it open.
    ~Session() { loop_.unwatch(signals_.fd()); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int run() {
        finder_.startUp(options_.adapter);
        // startUp() returns nothing to test here, so the state of the link tells whether the port
        // was opened. Without it no command can do anything.
        if (!finder_.linkActive()) {
            return error(kUsage, "modkeeper-cli: cannot open UDP port " +
                                     std::to_string(upgrade::kModulePort) + " on " +
                                     finder_.values().HostIpText);
        }
        switch (options_.command) {
            case Command::Search:
                return search();
            case Command::Version:
                return version();
            case Command::Upgrade:
            case Command::SetMac:
                return runModules();
            case Command::None:
                break;
        }
        // Reached only with Command::None, when no command was given.
        return kUsage;
    }

private:
    // The same settings serve the finder and every module's own engine, so --tick, --retries and
    // --mac-store act alike in both.
    upgrade::EngineSettings engineSettings() const {
        upgrade::EngineSettings s;
        s.tickMs = options_.tickMs;
        // The last tick is ten thirds of the normal one: the default 1500 ms gives 5000 ms.
        // Multiplying before dividing keeps the precision, as 10 / 3 alone would be 3 in integers
        // and give 4500.
        s.finalTickMs = options_.tickMs * 10 / 3;
        s.retries = options_.retries;
        s.macStore = options_.macStore;
        return s;
    }

    // LimitPassed means that this wait's own limit ran out, which is the normal end of a search;
    // TimedOut means that the whole command has no time left and must end.
    enum class Wait { Done, LimitPassed, TimedOut, Interrupted };

    // Runs the loop until done holds, limit passes, the overall time runs out or a stop signal
    // comes.
    Wait waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        // The time left for the whole command, negative once the deadline has passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        // With 2 s left and a limit of 3 s the wait is cut to 2 s and its end counts as TimedOut;
        // with 10 s left it is LimitPassed after 3 s. A tie counts as the deadline.
        const bool cutByDeadline = left <= limit;
        // A deadline already passed gives a wait of 0 ms instead of a negative one.
        loop_.runUntil([&] { return interrupted_ || done(); }, std::max(std::min(limit, left), 0ms));
        // The order matters: a stop signal wins over a result that came in the same turn, and a
        // result wins over time running out, so one that arrives at the last moment is not lost.
        // done is called again here, so it must be free of side effects.
        if (interrupted_) return Wait::Interrupted;
        if (done()) return Wait::Done;
        return cutByDeadline ? Wait::TimedOut : Wait::LimitPassed;
    }

    std::chrono::milliseconds wait() const { return std::chrono::seconds(options_.waitSeconds); }

    void reportTimeout() const {
        // Counted from the start of the session, not from the option, because runModules() may
        // move the deadline: a search of 3 s followed by a fresh limit of 600 s is reported as 603
        // s. started_ is set before deadline_, so rounding down does not lose a second.
        std::fprintf(
            stderr, "modkeeper-cli: no result within %d s (--timeout)\n",
            static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(deadline_ - started_).count()));
    }

    // The result of version; for upgrade and set-mac, the end of a run in which no module's part
    // began (the file cannot be used, no module answered, out of time while searching).
    int finish(int code, const std::string& id, const std::string& message = {}) {
        // A timeout has its own text, so callers pass kTimedOut without a message.
        if (code == kTimedOut) reportTimeout();
        if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
        if (!options_.json) return code;
        JsonLine line;
        if (options_.command == Command::Version) {
            line.field("command", commandName(options_.command)).field("id", id);
            // chosenRow_ stays -1 until the module has been found, and the address is then left
            // out of the line.
            if (chosenRow_ >= 0) line.field("address", upgrade::dottedAddress(entry(chosenRow_).ModuleIP));
            line.field("result", resultName(code)).number("exit", code);
        } else {
            // No module's part has begun, so all counts are 0 and the exit code alone tells why.
            line.field("event", "summary").field("command", commandName(options_.command));
            line.number("modules", 0).number("done", 0).number("failed", 0).number("exit", code);
        }
        if (!message.empty()) line.field("message", message);
        // extra_ is empty unless version() got an answer, so failures carry no version field.
        line.append(extra_).print();
        return code;
    }

    // An error that ends the command before any module's part: on standard error and, with
    // --json, as an {"event":"error"} line.
    int error(int code, const std::string& message) const {
        // Unlike finish(), this prints no summary, so it may be called several times in one run,
        // as the dry run does for each missing module.
        std::fprintf(stderr, "%s\n", message.c_str());
        if (options_.json) {
            JsonLine()
                .field("event", "error")
                .field("command", commandName(options_.command))
                .number("exit", code)
                .field("message", message)
                .print();
        }
        return code;
    }

    // Modules beyond the search's list are never dropped silently.
    void sayNotListed() const {
        // Zero in the ordinary case, and then nothing is printed.
        const std::size_t more = finder_.modulesNotListed();
        if (more == 0) return;
        const std::string message = "modkeeper-cli: " + std::to_string(more) +
                                    " more modules answered the search than its list holds (" +
                                    std::to_string(upgrade::kModuleTableSize) + "); they are not listed";
        std::fprintf(stderr, "%s\n", message.c_str());
        if (options_.json) {
            JsonLine()
                .field("event", "warning")
                .number("not_listed", static_cast<long>(more))
                .field("message", message)
                .print();
        }
    }

    // The row must come from rowOf() and be checked against -1 first: the cast would turn -1 into
    // a huge index.
    const upgrade::ModuleEntry& entry(int row) const {
        return finder_.values().ModuleTable[static_cast<std::size_t>(row)];
    }

    // Two modules answer to one identifier: said on standard error (--json: a warning line).
    void warnTwin(const upgrade::ModuleEntry& module, std::uint32_t other) const {
        // The address already in the list comes first, then that of the module which answered
        // later.
        const std::string addresses =
            upgrade::dottedAddress(module.ModuleIP) + " " + upgrade::dottedAddress(other);
        constexpr const char* kWhy = "two modules answer to this identifier; upgrade and set-mac refuse it";
        if (options_.json) {
            JsonLine()
                .field("event", "warning")
                .field("id", module.ModuleId)
                .field("addresses", addresses)
                .field("message", kWhy)
                .print();
        } else {
            std::fprintf(stderr, "modkeeper-cli: warning: %s (from %s): %s\n",
                         printableText(module.ModuleId).c_str(), addresses.c_str(), kWhy);
        }
    }

    int search() {
        // The hook is set before the search starts, so that the first answer is printed too; each
        // module is printed as it answers, not at the end.
        finderView_.found = [this](const upgrade::ModuleEntry& found) {
            const std::string address = upgrade::dottedAddress(found.ModuleIP);
            if (options_.json) {
                JsonLine().field("address", address).field("id", found.ModuleId).print();
            } else {
                std::printf("%s  %s\n", address.c_str(), printableText(found.ModuleId).c_str());
                // Into a pipe stdout is buffered in blocks; flushing shows each module to the
                // reading script at once.
                std::fflush(stdout);
            }
        };
        finder_.search();
        // The condition never holds, so the search listens for the whole of --wait, and
        // LimitPassed is its normal end. Only a --timeout no longer than --wait makes it TimedOut.
        const Wait waited = waitFor([] { return false; }, wait());
        if (waited == Wait::Interrupted) return error(kInterrupted, kStoppedByUser);
        sayNotListed();
        if (waited == Wait::TimedOut) return error(kTimedOut, "modkeeper-cli: search cut short by --timeout");
        return kDone;
    }

    // The module's row in the search's list, or -1. Identifiers are compared as typed or
    // scanned: whatever the case and the ":" or "-" separators.
    int rowOf(const std::string& id) const {
        // Only the first ModuleCount entries of the table are in use; the search must not look at
        // those behind them. If two entries had the same key, the first would be taken.
        const auto begin = finder_.values().ModuleTable.begin();
        const auto end = begin + finder_.values().ModuleCount;
        const std::string key = identifierKey(id);
        const auto it = std::find_if(
            begin, end, [&](const upgrade::ModuleEntry& e) { return identifierKey(e.ModuleId) == key; });
        return it == end ? -1 : static_cast<int>(it - begin);
    }

    // Searches until every module named has answered (with --all: for --wait), and a moment
    // longer, so that a second module answering to a named identifier shows; then stops listing:
    // replies that come later do not count.
    Wait searchModules() {
        finder_.search();
        const auto searchStarted = Clock::now();
        Wait waited = waitFor(
            [&] {
                // With --all or --ip the number of modules is not known beforehand, so the wait
                // must run its full time. Without this test an empty list of identifiers would
                // satisfy all_of at once.
                return !options_.byFinding() &&
                       std::all_of(options_.moduleIds.begin(), options_.moduleIds.end(),
                                   [&](const std::string& id) { return rowOf(id) >= 0; });
            },
            wait());
        if (waited == Wait::Done) {
            // The extra time for twins stays within --wait. With a wait of 3 s, modules that all
            // answered after 1 s get the full 300 ms more, while an answer after 2.9 s leaves only
            // 100 ms; a negative rest becomes 0.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                wait() - (Clock::now() - searchStarted));
            const Wait twins = waitFor([] { return false; }, std::clamp(left, 0ms, kTwinAnswerWait));
            // LimitPassed is the expected end here and leaves the result at Done. A stop signal or
            // the deadline replaces it, so the caller ends the command.
            if (twins != Wait::LimitPassed) waited = twins;
        }
        finder_.toggleLink();  // its endpoint closes: the search's list stays as it is
        sayNotListed();
        // LimitPassed is no failure: some named module may not have answered, and the callers find
        // out which with rowOf().
        return waited;
    }

    int version() {
        // This command works on the first identifier only, so the list must not be empty here.
        const std::string& id = options_.moduleIds.front();
        const Wait searched = searchModules();
        if (searched == Wait::Interrupted) return finish(kInterrupted, id, kStoppedByUser);
        if (searched == Wait::TimedOut) return finish(kTimedOut, id);
        // Kept in a member because finish() takes the module's address from it.
        chosenRow_ = rowOf(id);
        if (chosenRow_ < 0)
            return finish(kNoSuchModule, id,
                          "modkeeper-cli: module " + printableText(id) + " did not answer the search");
        finder_.chooseModule(chosenRow_);
        std::optional<std::string> versionText;
        // Set before the query goes out, so the answer cannot be missed. The hook refers to a
        // local variable and is therefore cleared straight after the wait, before any return.
        finderView_.version = [&](const std::string& text) { versionText = text; };
        finder_.readVersion();
        const Wait waited = waitFor([&] { return versionText.has_value(); }, wait());
        finderView_.version = nullptr;
        if (waited == Wait::Interrupted) return finish(kInterrupted, id, kStoppedByUser);
        if (waited == Wait::TimedOut) return finish(kTimedOut, id);
        if (waited == Wait::LimitPassed) {
            return finish(kModuleFailed, id,
                          "modkeeper-cli: module " + printableText(id) + " did not answer the version query");
        }
        // With --json the version goes only into the line that finish() prints, which keeps stdout
        // to JSON lines.
        if (!options_.json) std::printf("%s\n", printableText(*versionText).c_str());
        extra_.field("version", *versionText);
        return finish(kDone, id);
    }

    // The modules --all (within --ip's range) chose, by address, then identifier.
    std::vector<upgrade::ModuleEntry> foundModules() const {
        const auto& table = finder_.values().ModuleTable;
        std::vector<upgrade::ModuleEntry> found;
        // Without --ip every listed module is taken; with it, only those whose address lies in the
        // range.
        std::copy_if(table.begin(), table.begin() + finder_.values().ModuleCount, std::back_inserter(found),
                     [&](const upgrade::ModuleEntry& e) {
                         return !options_.range || options_.range->contains(e.ModuleIP);
                     });
        std::sort(found.begin(), found.end(),
                  [](const upgrade::ModuleEntry& a, const upgrade::ModuleEntry& b) {
                      const auto key = [](const upgrade::ModuleEntry& e) {
                          return std::pair(ntohl(e.ModuleIP), e.ModuleId);
                      };
                      return key(a) < key(b);
                  });
        return found;
    }

    // The version each module answers, one module after another ("" when it did not answer
    // within --wait); nullopt when stopped.
    std::optional<std::vector<std::string>> readVersions(const std::vector<upgrade::ModuleEntry>& modules) {
        std::vector<std::string> versions;
        for (const upgrade::ModuleEntry& m : modules) {
            // The finder holds one chosen module at a time, so the queries run in turn, and in the
            // worst case take --wait for each module.
            finder_.chooseModule(rowOf(m.ModuleId));
            std::optional<std::string> text;
            // text lives for one round of the loop only, so the hook must be cleared before the
            // next round or a return.
            finderView_.version = [&](const std::string& read) { text = read; };
            finder_.readVersion();
            const Wait waited = waitFor([&] { return text.has_value(); }, wait());
            finderView_.version = nullptr;
            // Only a stop signal or the overall deadline gives up the whole list. The caller tells
            // the two apart by interrupted_.
            if (waited == Wait::Interrupted || waited == Wait::TimedOut) return std::nullopt;
            // A silent module still gets an entry, which keeps versions[k] belonging to
            // modules[k].
            versions.push_back(text.value_or(""));
        }
        finder_.toggleLink();
        return versions;
    }

    // --dry-run: each module with its version and what would be done; nothing else is sent.
    void printPlan(const std::vector<upgrade::ModuleEntry>& modules,
                   const std::vector<std::string>& versions) {
        // Held in 32 bits although the option has 16, so counting up past 65535 does not wrap to 0
        // and show a low serial again.
        std::uint32_t serial = options_.serial ? *options_.serial : finder_.daysNextSerial().value_or(0);
        for (std::size_t k = 0; k < modules.size(); ++k) {
            std::string action = "upgrade";
            std::string mac;
            if (options_.command == Command::SetMac) {
                action = "set-mac";
                upgrade::MacFields fields = finder_.macFields();
                // The serial is split into two fields: 123 gives 1 for the hundreds and 23 for the
                // units.
                fields.hundreds = upgrade::twoDigitText(serial / 100u);
                fields.units = upgrade::twoDigitText(serial % 100u);
                // From kDayUsedUp on there is no address to show, and the plan leaves the MAC out.
                mac = serial < upgrade::MacSerialStore::kDayUsedUp ? fields.address() : "";
                ++serial;
            } else if (options_.skipIfVersion && versions[k] == *options_.skipIfVersion) {
                // Only for upgrades: the test stands in the else branch of set-mac, and it is an
                // exact comparison of the texts.
                action = "skip";
            }
            const std::string address = upgrade::dottedAddress(modules[k].ModuleIP);
            if (options_.json) {
                JsonLine line;
                line.field("event", "plan").field("command", commandName(options_.command));
                line.field("id", modules[k].ModuleId).field("address", address).field("version", versions[k]);
                line.field("action", action);
                if (!mac.empty()) line.field("mac", mac);
                line.print();
            } else {
                std::printf("%s  %s  version %s  would %s%s\n", printableText(modules[k].ModuleId).c_str(),
                            address.c_str(), printableText(versions[k]).c_str(), action.c_str(),
                            mac.empty() ? "" : (" " + mac).c_str());
            }
        }
        std::fflush(stdout);
    }

    // A module's end as the report and the report file tell it.
    void recordEnd(const ModuleResult& r) {
        // Called once for each module, whether it ran, was skipped or did not answer the search,
        // so both reports cover the whole list.
        report_->ended(r);
        if (!trayReport_) return;
        // A module that did not answer the search has no entry here, and its old version is
        // written as empty.
        const auto found = std::find_if(oldVersions_.begin(), oldVersions_.end(),
                                        [&](const auto& v) { return v.first == r.id; });
        const std::string oldVersion = found == oldVersions_.end() ? "" : found->second;
        // A skipped module keeps its version, so the old one is also written as the new. A failed
        // write is reported, but the run goes on: the other modules do not depend on the report
        // file.
        if (!trayReport_->add({r.id, r.address, oldVersion, r.skipped ? oldVersion : r.version, resultName(r),
                               r.packetsSent, r.packetsTotal, r.seconds}))
            std::fprintf(stderr, "modkeeper-cli: %s\n", trayReport_->error().c_str());
    }

    // Upgrade or set-mac of every module named (or found).
    int runModules() {
        if (options_.command == Command::Upgrade) {
            // The file is read once, before anything is sent: every module gets the same bytes.
            const auto refused = [this](UpgradeOutcome outcome) {
                return finish(exitCodeOf(outcome), {}, std::string(upgrade::messageOf(outcome).text));
            };
            if (options_.file.empty()) return refused(UpgradeOutcome::NoPath);
            std::optional<std::string> read = upgrade::readFirmwareFile(options_.file);
            if (!read) return refused(UpgradeOutcome::BadFile);
            // Shared and constant: the engines all use these same bytes, even if the file on disk
            // changes during the run.
            image_ = std::make_shared<const std::string>(std::move(*read));
            imageSha256_ = sha256Hex(*image_);
        }
        const Wait searched = searchModules();
        if (searched == Wait::Interrupted) return finish(kInterrupted, {}, kStoppedByUser);
        if (searched == Wait::TimedOut) return finish(kTimedOut, {});

        // Each module named has its place in the summary, found or not.
        std::vector<upgrade::ModuleEntry> modules;
        // One place for each module in the summary: filled when its result is already known, empty
        // when it still has to run. The empty places match the entries of modules one by one, in
        // order. For A, B and C with B silent, decided is empty, result, empty, and modules is A,
        // C.
        std::vector<std::optional<ModuleResult>> decided;
        if (options_.byFinding()) {
            modules = foundModules();
            // Too few modules ends the command before any upgrade or assignment, so a
            // half-connected tray is not processed in part.
            if (modules.size() < static_cast<std::size_t>(options_.expect)) {
                return finish(kTooFewModules, {},
                              "modkeeper-cli: " + std::to_string(modules.size()) +
                                  " modules answered the search, " + std::to_string(options_.expect) +
                                  " expected (--expect); nothing was sent");
            }
            // Needed apart from --expect, whose default of 0 lets an empty list pass.
            if (modules.empty())
                return finish(kNoSuchModule, {}, "modkeeper-cli: no module answered the search");
            decided.resize(modules.size());
        } else {
            for (const std::string& id : options_.moduleIds) {
                const int row = rowOf(id);
                if (row >= 0) {
                    modules.push_back(entry(row));
                    decided.emplace_back();
                } else {
                    // A missing module does not stop the others; it becomes a failed result in its
                    // own place.
                    ModuleResult r;
                    r.id = id;
                    r.code = kNoSuchModule;
                    r.message = "did not answer the search";
                    decided.emplace_back(std::move(r));
                }
            }
        }
        // Without a reading beforehand every version stays empty, but the list has its full
        // length, so the loop below can walk it in step with modules.
        std::vector<std::string> versions(modules.size());
        if (options_.readsVersionsFirst()) {
            std::optional<std::vector<std::string>> read = readVersions(modules);
            if (!read) return interrupted_ ? finish(kInterrupted, {}, kStoppedByUser) : finish(kTimedOut, {});
            versions = std::move(*read);
        }
        if (options_.dryRun) {
            printPlan(modules, versions);
            // The plan covers the modules found; each missing one is then reported, and a single
            // one is enough to change the exit code.
            int code = kDone;
            for (const auto& d : decided) {
                if (d)
                    code = error(kNoSuchModule,
                                 "modkeeper-cli: module " + printableText(d->id) + " " + d->message);
            }
            return code;
        }
        if (!options_.report.empty()) {
            // Opened before the tray exists, so a report that cannot be written stops the command
            // while every module is still untouched.
            trayReport_ = std::make_unique<TrayReportFile>(
                options_.report,
                options_.json ? TrayReportFile::Format::JsonLines : TrayReportFile::Format::Csv,
                imageSha256_);
            if (!trayReport_->error().empty())
                return finish(kNotSent, {}, "modkeeper-cli: " + trayReport_->error() + "; nothing was sent");
        }
        // Modules already running the version --skip-if-version names are not upgraded again.
        std::vector<upgrade::ModuleEntry> toRun;
        // Moves on only for the empty places of decided, and its distance from the beginning is
        // also the index into modules. In the example of A, B and C it stays at 1 while B is
        // passed over, and then belongs to C.
        auto version = versions.begin();
        for (std::optional<ModuleResult>& d : decided) {
            if (d) continue;
            const upgrade::ModuleEntry& m = modules[static_cast<std::size_t>(version - versions.begin())];
            oldVersions_.emplace_back(m.ModuleId, *version);
            if (options_.skipIfVersion && *version == *options_.skipIfVersion) {
                ModuleResult r;
                r.id = m.ModuleId;
                r.address = upgrade::dottedAddress(m.ModuleIP);
                r.code = kDone;
                r.skipped = true;
                r.message = "skipped";
                r.version = *version;
                // Filling the place takes the module out of the run; the result loop at the end
                // then no longer expects a run for it.
                d = std::move(r);
            } else {
                toRun.push_back(m);
            }
            ++version;
        }
        if (!options_.timeoutSeconds) {
            // The first deadline was counted from the identifiers on the command line, which are
            // none with --all or --ip. Now the number to run is known and the time starts afresh.
            // By the rule in cli_options.h, 40 upgrades at 32 at once are two rounds, 1200 s. A
            // --timeout given by the user still counts from the start.
            deadline_ = Clock::now() + std::chrono::seconds(defaultTimeoutSeconds(options_, toRun.size()));
        }

        ModuleRun::Settings settings{engineSettings(), options_.adapter, wait(), options_.expectVersion};
        // One at a time is the starting value and stays so for set-mac; only an upgrade raises it
        // on the next line.
        Tray::Plan plan{options_.command, options_.file,       image_, 1, options_.serial,
                        imageSha256_,     options_.reuseSerial};
        if (options_.command == Command::Upgrade) plan.atOnce = parallelOf(options_, toRun.size());
        tray_ = std::make_unique<Tray>(loop_, link_, settings, toRun, std::move(plan));
        // With several modules, or a number not known beforehand, each output line has to say
        // which module it belongs to.
        const bool prefixed = options_.byFinding() || options_.moduleIds.size() > 1;
        report_ = makeRunReport(options_, prefixed, loop_, tray_->runs());
        // Both hooks use report_, so they are set after it is made and before start(), which may
        // already report.
        tray_->progress = [this](const ModuleRun& run) { report_->progress(run); };
        tray_->ended = [this](const ModuleResult& result) { recordEnd(result); };
        // Results already known are reported first, so the report has them even if the run is
        // stopped early.
        for (const auto& d : decided) {
            if (d) recordEnd(*d);
        }
        tray_->start();

        // A year stands for no limit of its own: the deadline is what ends this wait.
        const Wait waited = waitFor([&] { return tray_->allEnded(); }, std::chrono::hours(24 * 365));
        if (waited == Wait::TimedOut) reportTimeout();
        // Stopping gives the modules not yet finished their code and message, which the loop below
        // collects.
        if (waited == Wait::Interrupted) tray_->stop(kInterrupted, "stopped by the user");
        if (waited == Wait::TimedOut) tray_->stop(kTimedOut, "stopped by --timeout");

        std::vector<ModuleResult> results;
        auto next = tray_->runs().begin();
        // next moves on only for the empty places, so it relies on runs() keeping the order of
        // toRun. The results come out in the order of decided, skipped and missing modules
        // included.
        for (const auto& d : decided) results.push_back(d ? *d : (*next++)->result());
        // A stop by the user decides the exit code, even if some modules had finished or failed
        // before.
        const int code = waited == Wait::Interrupted ? kInterrupted : overallExitCode(results);
        report_->finish(results, code,
                        options_.command == Command::SetMac ? tray_->nextSerial() : std::nullopt);
        return code;
    }

    // A reference: the options must outlive the Session.
    const Options& options_;
    const Clock::time_point started_ = Clock::now();
    // Set from --timeout or the default, and moved once by runModules() when no --timeout was
    // given.
    Clock::time_point deadline_;
    // Declared before the loop and the link, so the signals are already blocked when those are
    // made, and unblocked only after they are gone.
    StopSignals signals_;
    bool interrupted_ = false;
    kit::PollNotifier loop_;
    // The finder and the tray use this link, so it is declared before them and destroyed after
    // them.
    upgrade::SharedModuleLink link_;
    // Searches, and reads a version.
    std::unique_ptr<upgrade::ModuleLink> finderLink_;
    // Must stand before finder_, which is given a reference to it.
    CliView finderView_;
    upgrade::UpgradeEngine finder_;
    int chosenRow_ = -1;
    JsonLine extra_;  // what the result of version adds

    // Set for upgrades only; null for set-mac.
    std::shared_ptr<const std::string> image_;
    std::string imageSha256_;
    // Declared after the loop and the link it works on, and before report_, which is given its
    // runs and so must go first.
    std::unique_ptr<Tray> tray_;
    std::unique_ptr<RunReport> report_;
    std::unique_ptr<TrayReportFile> trayReport_;
    std::vector<std::pair<std::string, std::string>> oldVersions_;  // identifier, version before
};

}  // namespace

}  // namespace modkeeper_cli

int main(int argc, char** argv) {
    const modkeeper_cli::Parsed parsed = modkeeper_cli::parseOptions(argc, argv);
    // Tested before the error, so asking for help works even on a line that was otherwise refused.
    if (parsed.options.help) {
        std::fputs(modkeeper_cli::helpText(), stdout);
        return modkeeper_cli::kDone;
    }
    if (parsed.options.version) {
        std::fputs(desktop::versionLine("modkeeper-cli").c_str(), stdout);
        return modkeeper_cli::kDone;
    }
    if (!parsed.error.empty()) {
        const std::string message = "modkeeper-cli: " + parsed.error + " (see --help)";
        std::fprintf(stderr, "%s\n", message.c_str());
        // The line may have been refused before --json was read.
        if (std::find(argv + 1, argv + argc, std::string_view("--json")) != argv + argc) {
            // There is no command field, because the command may not have been read when the line
            // was refused.
            modkeeper_cli::JsonLine()
                .field("event", "error")
                .number("exit", modkeeper_cli::kUsage)
                .field("message", message)
                .print();
        }
        return modkeeper_cli::kUsage;
    }
    // The session refers to parsed.options, which lives until main returns, longer than the
    // session.
    modkeeper_cli::Session session(parsed.options);
    return session.run();
}
