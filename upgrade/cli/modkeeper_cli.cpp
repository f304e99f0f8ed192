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
#include "upgrade_engine.h"

namespace modkeeper_cli {

namespace {

using namespace std::chrono_literals;
using upgrade::UpgradeEngine;

class Session {
public:
    explicit Session(const Options& options)
        : options_(options), view_(stdout, stderr), engine_(loop_, view_, settingsOf(options)) {}

    int run() {
        engine_.startUp(options_.adapter);
        if (!engine_.linkActive()) {
            std::fprintf(stderr, "modkeeper-cli: cannot open UDP port %u on %s\n", upgrade::kModulePort,
                         engine_.values().HostIpText.c_str());
            return 2;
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
        return 2;
    }

private:
    static upgrade::EngineSettings settingsOf(const Options& o) {
        upgrade::EngineSettings s;
        s.tickMs = o.tickMs;
        s.finalTickMs = o.tickMs * 10 / 3;
        return s;
    }

    std::chrono::milliseconds wait() const { return std::chrono::seconds(options_.waitSeconds); }

    int search() {
        view_.setPrintModuleLines(true);
        engine_.search();
        loop_.runUntil([] { return false; }, wait());
        return 0;
    }

    // The module's row in the list, or -1.
    int rowOf(const std::string& id) const {
        const auto begin = engine_.values().ModuleTable.begin();
        const auto end = begin + engine_.values().ModuleCount;
        const auto it =
            std::find_if(begin, end, [&](const upgrade::ModuleEntry& e) { return e.ModuleId == id; });
        return it == end ? -1 : static_cast<int>(it - begin);
    }

    // Searches until the module has answered and no other module has answered for a moment, so
    // that a late search reply is not taken for the answer to the request that follows; then
    // chooses the module's line, as a click on it does.
    bool chooseModule() {
        using Clock = std::chrono::steady_clock;
        constexpr auto kQuiet = 300ms;
        engine_.search();
        int listed = 0;
        auto lastListed = Clock::now();
        loop_.runUntil(
            [&] {
                if (engine_.values().ModuleCount != listed) {
                    listed = engine_.values().ModuleCount;
                    lastListed = Clock::now();
                }
                return rowOf(options_.moduleId) >= 0 && Clock::now() - lastListed >= kQuiet;
            },
            wait());
        const int row = rowOf(options_.moduleId);
        if (row < 0) {
            std::fprintf(stderr, "modkeeper-cli: module %s did not answer the search\n",
                         options_.moduleId.c_str());
            return false;
        }
        engine_.chooseModule(row);
        return true;
    }

    int version() {
        if (!chooseModule()) return 1;
        engine_.readVersion();
        const int written = view_.versionWrites();
        if (!loop_.runUntil([&] { return view_.versionWrites() > written; }, wait())) {
            std::fprintf(stderr, "modkeeper-cli: module %s did not answer the version query\n",
                         options_.moduleId.c_str());
            return 1;
        }
        std::printf("%s\n", view_.text(upgrade::Control::LaVersion).c_str());
        return 0;
    }

    // Runs the loop until the engine shows a message: every end of an upgrade or of a MAC
    // assignment shows one.
    bool runUntilMessage(std::size_t shown, std::chrono::milliseconds limit) {
        return loop_.runUntil([&] { return view_.messages().size() > shown; }, limit);
    }

    int upgradeModule() {
        if (!chooseModule()) return 1;
        view_.setText(upgrade::Control::Edt_Path, options_.file);
        view_.setShowProgress(true);
        const std::size_t shown = view_.messages().size();
        engine_.startUpgrade();
        // The engine's own timeouts end every upgrade; the loop waits for that.
        while (!runUntilMessage(shown, 1h)) {
        }
        if (view_.messages().back().text != upgrade::msg::UpgradeDone) return 1;
        std::printf("version %s\n", view_.text(upgrade::Control::LaVersion).c_str());
        return 0;
    }

    int setMac() {
        if (!chooseModule()) return 1;
        const std::uint16_t serial = options_.serial.value_or(0);
        view_.setText(upgrade::Control::Edit_Num1, upgrade::TwoDigitText(serial / 100u));
        view_.setText(upgrade::Control::Edit_Num2, upgrade::TwoDigitText(serial % 100u));
        engine_.serialFieldsChanged();
        std::string mac;
        for (upgrade::Control field :
             {upgrade::Control::Edit1, upgrade::Control::Edit_Year, upgrade::Control::Edit_Month,
              upgrade::Control::Edit_Day, upgrade::Control::Edit_Num1, upgrade::Control::Edit_Num2}) {
            mac.append(mac.empty() ? "" : ":").append(view_.text(field));
        }
        const std::size_t shown = view_.messages().size();
        engine_.setMac();
        if (!runUntilMessage(shown, wait())) {
            std::fprintf(stderr, "modkeeper-cli: module %s did not answer the MAC request\n",
                         options_.moduleId.c_str());
            return 1;
        }
        if (view_.messages().back().text != upgrade::msg::MacSet) return 1;
        std::printf("MAC %s\nnext serial %u\n", mac.c_str(), unsigned{engine_.values().MacSerial});
        return 0;
    }

    const Options& options_;
    kit::PollNotifier loop_;
    TerminalView view_;
    UpgradeEngine engine_;
};

}  // namespace

}  // namespace modkeeper_cli

int main(int argc, char** argv) {
    const modkeeper_cli::Parsed parsed = modkeeper_cli::parseOptions(argc, argv);
    if (parsed.options.help) {
        std::fputs(modkeeper_cli::helpText(), stdout);
        return 0;
    }
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "modkeeper-cli: %s (see --help)\n", parsed.error.c_str());
        return 2;
    }
    modkeeper_cli::Session session(parsed.options);
    return session.run();
}
