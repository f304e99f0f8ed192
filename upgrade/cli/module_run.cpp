/*
 * Carries one module through an upgrade or a MAC request and condenses what the engine reports
 * into a ModuleResult with an exit code. A start method builds the engine on its own endpoint; the
 * callbacks set on view_ then bring progress, version and outcome. Each ending goes through end,
 * which keeps the first and ignores later ones. The result's code doubles as the state: it is
 * negative until end sets it.
 */
#include "module_run.h"

#include "cli_options.h"
#include "mac_fields.h"
#include "records.h"
#include "text_output.h"

namespace modkeeper_cli {

using upgrade::MacOutcome;
using upgrade::UpgradeOutcome;

int exitCodeOf(UpgradeOutcome outcome) {
    // Without a default label, a compiler that checks enum switches can point out an outcome added
    // later; until it gets a case it counts as kModuleFailed.
    switch (outcome) {
        case UpgradeOutcome::Done:
            return kDone;
        case UpgradeOutcome::NoPath:
        case UpgradeOutcome::BadFile:
            return kBadFile;
        case UpgradeOutcome::IdTooLong:
        case UpgradeOutcome::LogUnwritable:
        case UpgradeOutcome::TwinIdentifier:
            return kNotSent;
        case UpgradeOutcome::NoNewFirmware:
            return kNoNewFirmware;
        case UpgradeOutcome::NoBootloader:
        case UpgradeOutcome::ReplyTimeout:
        case UpgradeOutcome::Refused:
            break;
    }
    return kModuleFailed;
}

int exitCodeOf(MacOutcome outcome) {
    switch (outcome) {
        case MacOutcome::Taken:
            return kDone;
        case MacOutcome::DuringUpgrade:
        case MacOutcome::LogUnwritable:
        case MacOutcome::SerialsUsedUp:
        case MacOutcome::StoreUnavailable:
        case MacOutcome::TwinIdentifier:
            return kNotSent;
        case MacOutcome::Refused:
            break;
    }
    return kModuleFailed;
}

ModuleRun::ModuleRun(kit::SocketNotifier& loop, upgrade::SharedModuleLink& link, Settings settings,
                     const upgrade::ModuleEntry& module)
    : loop_(loop), link_(link), settings_(std::move(settings)), module_(module) {
    // Filled in before any start, so that a run stopped while waiting still names its module.
    result_.id = module.ModuleId;
    result_.address = upgrade::dottedAddress(module.ModuleIP);
}

// Members go in reverse order of declaration: the timer and the engine before the view and the
// endpoint the engine was built on.
ModuleRun::~ModuleRun() = default;

void ModuleRun::makeEngine() {
    started_ = true;
    startedAt_ = std::chrono::steady_clock::now();
    endpoint_ = link_.endpoint();
    engine_ = std::make_unique<upgrade::UpgradeEngine>(loop_, *endpoint_, view_, settings_.engine);
    engine_->startUp(settings_.adapter);
    engine_->chooseFoundModule(module_);
    // Set after startUp and chooseFoundModule, so nothing those two report reaches result_.
    view_.progressed = [this] { onProgress(); };
    view_.version = [this](const std::string& text) { result_.version = text; };
    view_.upgradeOver = [this](UpgradeOutcome outcome) { onUpgradeEnded(outcome); };
    view_.macOver = [this](MacOutcome outcome) { onMacEnded(outcome); };
    macWait_ = loop_.createTimer(
        [this] { stop(kModuleFailed, "did not answer the MAC request; its number is skipped"); });
}

std::optional<std::uint32_t> ModuleRun::nextSerial() const {
    if (!engine_) return std::nullopt;
    return engine_->daysNextSerial();
}

void ModuleRun::startUpgrade(const std::string& file, std::shared_ptr<const std::string> image,
                             const std::string& imageSha256) {
    makeEngine();
    // Tells stop and step which of the two jobs is under way.
    upgrading_ = true;
    engine_->useFirmwareImage(std::move(image), imageSha256);
    engine_->startUpgrade(file);
}

void ModuleRun::startSetMac(std::optional<std::uint32_t> serial, bool reuse) {
    // Serial numbers given with --serial run out after 9999.
    if (serial && *serial >= upgrade::MacStore::kSerialsPerDay) {
        // Ends before makeEngine: started_ stays false, the seconds stay 0 and nextSerial has
        // nothing to give.
        endWith(kNotSent, upgrade::messageOf(MacOutcome::SerialsUsedUp));
        return;
    }
    makeEngine();
    // The day's next serial comes from the engine, hence the check after makeEngine. With 12 as
    // the next, 11 is refused and 12 passes; without a known next there is no lower limit.
    if (const std::optional<std::uint32_t> next = engine_->daysNextSerial();
        serial && !reuse && next && *serial < *next) {
        end(kNotSent, "serial " + std::to_string(*serial) + " is below the day's next, " +
                          std::to_string(*next) + ": it may have been handed out (--reuse-serial sends it)");
        return;
    }
    upgrade::MacFields fields = engine_->macFields();
    // Serial 1234 is split into 12 and 34. Without a serial the engine's own fields are sent
    // unchanged.
    if (serial) {
        fields.hundreds = upgrade::twoDigitText(*serial / 100u);
        fields.units = upgrade::twoDigitText(*serial % 100u);
    }
    engine_->setMac(fields);
    result_.mac = engine_->macSent();
    // The outcome may already have come through macOver during setMac; the wait starts only for a
    // run still open.
    if (!ended()) macWait_->start(static_cast<int>(settings_.macWait.count()));
}

void ModuleRun::stop(int code, const std::string& message) {
    if (ended()) return;
    // Before the start there is no timer or endpoint to shut down either, so the code and message
    // are enough.
    if (!engine_) {
        end(code, message);
        return;
    }
    if (engine_->transferRunning()) {
        engine_->abandonUpgrade();
    } else if (started_ && !upgrading_) {
        // A MAC request without its answer is recorded as such, and its number skipped.
        engine_->abandonMacRequest();
        result_.serialUsed = true;
    }
    updatePackets();
    end(code, message);
}

void ModuleRun::onProgress() {
    // After its end the engine may still reset the progress: nothing more to tell.
    if (ended()) return;
    updatePackets();
    if (changed) changed(*this);
}

void ModuleRun::onUpgradeEnded(UpgradeOutcome outcome) {
    // Relies on the version callback having run before this one. Without it the version is an
    // empty string, which fails against any non-empty expected one.
    if (outcome == UpgradeOutcome::Done && settings_.expectVersion &&
        result_.version != *settings_.expectVersion) {
        updatePackets();
        end(kModuleFailed, "answered with the new version \"" + printableText(result_.version) +
                               "\", not the expected \"" + printableText(*settings_.expectVersion) + "\"");
        return;
    }
    endWith(exitCodeOf(outcome), upgrade::messageOf(outcome));
}

void ModuleRun::onMacEnded(MacOutcome outcome) {
    // Taken or refused, the number was reserved: the next module gets the next one.
    result_.serialUsed = outcome == MacOutcome::Taken || outcome == MacOutcome::Refused;
    // serialUsed is set before this call because end passes the result on through changed.
    endWith(exitCodeOf(outcome), upgrade::messageOf(outcome));
}

void ModuleRun::endWith(int code, const upgrade::Message& message) {
    if (ended()) return;
    if (engine_) updatePackets();
    // Must precede end: whoever is called through changed may choose the wording by this flag.
    result_.engineMessage = true;
    end(code, std::string(message.text));
}

void ModuleRun::updatePackets() {
    // Needs the engine, so callers check for it or run after makeEngine. The total rounds up: with
    // chunks of 100 bytes, 250 bytes would make 3 packets and 200 would make 2.
    const upgrade::UpgradeCounters& c = engine_->counters();
    result_.packetsSent = c.PacketIndex;
    result_.packetsTotal =
        c.FirmwareSize == 0 ? 0 : (c.FirmwareSize + upgrade::kChunkSize - 1) / upgrade::kChunkSize;
}

void ModuleRun::end(int code, std::string message) {
    if (ended()) return;
    if (engine_) {
        macWait_->stop();
        // From now on the engine hears nothing: a late reply must not carry an ended run on.
        endpoint_->setActive(false);
    }
    // The code must be 0 or more, since ended() tests for that. It is set before changed is
    // called, so the listener already sees the run as over.
    result_.code = code;
    result_.message = std::move(message);
    if (started_)
        result_.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt_).count();
    if (changed) changed(*this);
}

std::string ModuleRun::step() const {
    if (ended()) return result_.code == kDone ? "done" : result_.message;
    if (!started_) return "waiting";
    if (!upgrading_) return "MAC sent";
    // The engine exists here, because makeEngine sets started_ and creates it.
    switch (engine_->values().ExchangeState) {
        case upgrade::esStartPending:
        case upgrade::esStartWait:
            return "starting";
        case upgrade::esBootQuery:
        case upgrade::esBootWait:
            return "bootloader";
        case upgrade::esFinalVersion:
            return "new version";
        default:
            return "sending";
    }
}

}  // namespace modkeeper_cli
