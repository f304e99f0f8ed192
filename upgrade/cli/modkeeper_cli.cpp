// modkeeper-cli: the upgrade engine from a terminal, for scripts and production lines. Each
// command does what the window's buttons do, in the same order: search, choose the module's
// line, then read its version, upgrade it or write its MAC address.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cli_options.h"
#include "mac_fields.h"
#include "poll_notifier.h"
#include "terminal_view.h"
#include "text_output.h"
#include "upgrade_engine.h"

namespace modkeeper_cli {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using upgrade::Control;
using upgrade::UpgradeEngine;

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

const char* resultName(int exitCode) {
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
        default:
            return "error";
    }
}

// The exit code that goes with a message of the engine.
int exitCodeOf(std::string_view message) {
    namespace msg = upgrade::msg;
    if (message == msg::UpgradeDone || message == msg::MacSet) return kDone;
    if (message == msg::ChoosePath || message == msg::BadPath) return kBadFile;
    if (message == msg::IdTooLong || message == msg::MacLogUnwritable) return kNotSent;
    return kModuleFailed;
}

// One JSON object on a line, built field by field.
class JsonLine {
public:
    JsonLine& field(std::string_view key, std::string_view text) { return raw(key, JsonString(text)); }
    JsonLine& number(std::string_view key, long value) { return raw(key, std::to_string(value)); }
    JsonLine& append(const JsonLine& other) {
        if (!other.text_.empty()) text_ += (text_.empty() ? "" : ",") + other.text_;
        return *this;
    }
    void print() const {
        std::printf("{%s}\n", text_.c_str());
        std::fflush(stdout);
    }

private:
    JsonLine& raw(std::string_view key, const std::string& value) {
        if (!text_.empty()) text_ += ",";
        text_ += JsonString(key) + ":" + value;
        return *this;
    }
    std::string text_;
};

class Session {
public:
    explicit Session(const Options& options)
        : options_(options),
          deadline_(Clock::now() + std::chrono::seconds(options.timeoutSeconds.value_or(
                                       defaultTimeoutSeconds(options.command)))),
          view_(stdout, stderr),
          engine_(loop_, view_, settingsOf(options)) {
        view_.setPrintSuccess(!options.json);
    }

    int run() {
        engine_.startUp(options_.adapter);
        if (!engine_.linkActive()) {
            std::fprintf(stderr, "modkeeper-cli: cannot open UDP port %u on %s\n", upgrade::kModulePort,
                         engine_.values().HostIpText.c_str());
            return kUsage;
        }
        switch (options_.command) {
            case Command::Search:
                return search();
            case Command::Version:
                return version();
            case Command::Upgrade:
                return upgradeModule();
            case Command::SetMac:
                return setMac();
            case Command::None:
                break;
        }
        return kUsage;
    }

private:
    static upgrade::EngineSettings settingsOf(const Options& o) {
        upgrade::EngineSettings s;
        s.tickMs = o.tickMs;
        s.finalTickMs = o.tickMs * 10 / 3;
        return s;
    }

    enum class Wait { Done, LimitPassed, TimedOut };

    // Runs the loop until done holds, limit passes or the overall time runs out.
    Wait waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        const bool cutByDeadline = left <= limit;
        if (loop_.runUntil(done, std::max(std::min(limit, left), 0ms))) return Wait::Done;
        return cutByDeadline ? Wait::TimedOut : Wait::LimitPassed;
    }

    std::chrono::milliseconds wait() const { return std::chrono::seconds(options_.waitSeconds); }

    // The result of a command other than search, printed as the options ask, and its exit code.
    int finish(int code) {
        if (code == kTimedOut) {
            std::fprintf(stderr, "modkeeper-cli: no result within %d s (--timeout)\n",
                         options_.timeoutSeconds.value_or(defaultTimeoutSeconds(options_.command)));
        }
        if (options_.json) {
            JsonLine line;
            line.field("command", commandName(options_.command)).field("id", options_.moduleId);
            if (chosenRow_ >= 0) {
                line.field("address",
                           upgrade::DottedAddress(
                               engine_.values().ModuleTable[static_cast<std::size_t>(chosenRow_)].ModuleIP));
            }
            line.field("result", resultName(code)).number("exit", code);
            if (!view_.messages().empty()) line.field("message", view_.messages().back().text);
            line.append(extra_);
            line.print();
        }
        return code;
    }

    int search() {
        view_.moduleListed = [this] {
            const upgrade::ExchangeValues& v = engine_.values();
            const upgrade::ModuleEntry& entry = v.ModuleTable[static_cast<std::size_t>(v.ModuleCount - 1)];
            const std::string address = upgrade::DottedAddress(entry.ModuleIP);
            if (options_.json) {
                JsonLine().field("address", address).field("id", entry.ModuleId).print();
            } else {
                std::printf("%s  %s\n", address.c_str(), PrintableText(entry.ModuleId).c_str());
                std::fflush(stdout);
            }
        };
        engine_.search();
        if (waitFor([] { return false; }, wait()) == Wait::TimedOut) {
            std::fprintf(stderr, "modkeeper-cli: search cut short by --timeout\n");
            return kTimedOut;
        }
        return kDone;
    }

    // The module's row in the list, or -1.
    int rowOf(const std::string& id) const {
        const auto begin = engine_.values().ModuleTable.begin();
        const auto end = begin + engine_.values().ModuleCount;
        const auto it =
            std::find_if(begin, end, [&](const upgrade::ModuleEntry& e) { return e.ModuleId == id; });
        return it == end ? -1 : static_cast<int>(it - begin);
    }

    // Searches until the module has answered, then chooses its line, as a click on it does.
    // Other modules' replies that come later do not count: only the chosen module's do.
    int chooseModule() {
        engine_.search();
        const Wait waited = waitFor([&] { return rowOf(options_.moduleId) >= 0; }, wait());
        if (waited == Wait::TimedOut) return kTimedOut;
        if (waited == Wait::LimitPassed) {
            std::fprintf(stderr, "modkeeper-cli: module %s did not answer the search\n",
                         PrintableText(options_.moduleId).c_str());
            return kNoSuchModule;
        }
        chosenRow_ = rowOf(options_.moduleId);
        engine_.chooseModule(chosenRow_);
        return kDone;
    }

    int version() {
        if (const int chosen = chooseModule(); chosen != kDone) return finish(chosen);
        engine_.readVersion();
        const int written = view_.versionWrites();
        const Wait waited = waitFor([&] { return view_.versionWrites() > written; }, wait());
        if (waited == Wait::TimedOut) return finish(kTimedOut);
        if (waited == Wait::LimitPassed) {
            std::fprintf(stderr, "modkeeper-cli: module %s did not answer the version query\n",
                         PrintableText(options_.moduleId).c_str());
            return finish(kModuleFailed);
        }
        const std::string versionText = view_.text(Control::LaVersion);
        if (!options_.json) std::printf("%s\n", PrintableText(versionText).c_str());
        extra_.field("version", versionText);
        return finish(kDone);
    }

    // Runs the loop until the engine shows a message: every end of an upgrade or of a MAC
    // assignment shows one.
    Wait waitForMessage(std::size_t shown, std::chrono::milliseconds limit) {
        return waitFor([&] { return view_.messages().size() > shown; }, limit);
    }

    int upgradeModule() {
        if (const int chosen = chooseModule(); chosen != kDone) return finish(chosen);
        view_.setText(Control::Edt_Path, options_.file);
        view_.setShowProgress(!options_.json);
        extra_.field("file", options_.file);
        const std::size_t shown = view_.messages().size();
        engine_.startUpgrade();
        // The engine's own timeouts end every upgrade it can end; --timeout ends the rest (a
        // module that keeps refusing the upgrade start is asked again and again).
        if (waitForMessage(shown, std::chrono::hours(24)) == Wait::TimedOut) return finish(kTimedOut);
        const int code = exitCodeOf(view_.messages().back().text);
        if (code != kDone) return finish(code);
        const std::string versionText = view_.text(Control::LaVersion);
        if (!options_.json) std::printf("version %s\n", PrintableText(versionText).c_str());
        extra_.field("version", versionText);
        return finish(kDone);
    }

    int setMac() {
        if (const int chosen = chooseModule(); chosen != kDone) return finish(chosen);
        if (options_.serial) {
            view_.setText(Control::Edit_Num1, upgrade::TwoDigitText(*options_.serial / 100u));
            view_.setText(Control::Edit_Num2, upgrade::TwoDigitText(*options_.serial % 100u));
            engine_.serialFieldsChanged();
        }
        const std::size_t shown = view_.messages().size();
        engine_.setMac();
        std::string mac;
        for (Control field : {Control::Edit1, Control::Edit_Year, Control::Edit_Month, Control::Edit_Day,
                              Control::Edit_Num1, Control::Edit_Num2}) {
            mac.append(mac.empty() ? "" : ":").append(view_.text(field));
        }
        extra_.field("mac", mac);
        if (view_.messages().size() > shown) return finish(exitCodeOf(view_.messages().back().text));
        const Wait waited = waitForMessage(shown, wait());
        if (waited == Wait::TimedOut) return finish(kTimedOut);
        if (waited == Wait::LimitPassed) {
            std::fprintf(stderr, "modkeeper-cli: module %s did not answer the MAC request\n",
                         PrintableText(options_.moduleId).c_str());
            return finish(kModuleFailed);
        }
        const int code = exitCodeOf(view_.messages().back().text);
        if (code != kDone) return finish(code);
        const unsigned next = engine_.values().MacSerial;
        if (!options_.json) std::printf("MAC %s\nnext serial %u\n", mac.c_str(), next);
        extra_.number("next_serial", next);
        return finish(kDone);
    }

    const Options& options_;
    const Clock::time_point deadline_;
    kit::PollNotifier loop_;
    TerminalView view_;
    UpgradeEngine engine_;
    int chosenRow_ = -1;
    JsonLine extra_;  // what the result of the command adds
};

}  // namespace

}  // namespace modkeeper_cli

int main(int argc, char** argv) {
    const modkeeper_cli::Parsed parsed = modkeeper_cli::parseOptions(argc, argv);
    if (parsed.options.help) {
        std::fputs(modkeeper_cli::helpText(), stdout);
        return modkeeper_cli::kDone;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "modkeeper-cli: %s (see --help)\n", parsed.error.c_str());
        return modkeeper_cli::kUsage;
    }
    modkeeper_cli::Session session(parsed.options);
    return session.run();
}
