#include "tray.h"

#include <algorithm>

namespace modkeeper_cli {

Tray::Tray(kit::SocketNotifier& loop, upgrade::SharedModuleLink& link, const ModuleRun::Settings& settings,
           const std::vector<upgrade::ModuleEntry>& modules, Plan plan)
    : plan_(std::move(plan)), serial_(plan_.serial) {
    for (const upgrade::ModuleEntry& module : modules) {
        auto& run = runs_.emplace_back(std::make_unique<ModuleRun>(loop, link, settings, module));
        run->changed = [this](const ModuleRun& changed) { onRunChanged(changed); };
    }
    scheduler_ = loop.createTimer([this] {
        scheduler_->stop();
        startWaiting();
    });
}

void Tray::start() {
    startWaiting();
}

bool Tray::allEnded() const {
    return std::all_of(runs_.begin(), runs_.end(), [](const auto& run) { return run->ended(); });
}

void Tray::stop(int code, const std::string& why) {
    stopped_ = true;
    scheduler_->stop();
    for (const auto& run : runs_) run->stop(code, run->started() ? why : "not started: " + why);
}

std::optional<std::uint32_t> Tray::nextSerial() const {
    std::optional<std::uint32_t> next;
    for (const auto& run : runs_) {
        if (run->nextSerial()) next = run->nextSerial();
    }
    return next;
}

void Tray::startWaiting() {
    while (!stopped_ && nextToStart_ < runs_.size()) {
        const auto running = std::count_if(runs_.begin(), runs_.end(),
                                           [](const auto& r) { return r->started() && !r->ended(); });
        if (running >= plan_.atOnce) return;
        ModuleRun& run = *runs_[nextToStart_++];
        if (plan_.command == Command::Upgrade) {
            run.startUpgrade(plan_.file, plan_.image, plan_.imageSha256);
        } else {
            run.startSetMac(serial_, plan_.reuseSerial);
        }
    }
}

void Tray::onRunChanged(const ModuleRun& run) {
    if (!run.ended()) {
        if (progress) progress(run);
        return;
    }
    if (ended) ended(run.result());
    // Serial numbers given with --serial go on from the last one used.
    if (serial_ && run.result().serialUsed) ++*serial_;
    // The next module starts from the loop, not from inside this engine's call.
    if (!stopped_) scheduler_->start(0);
}

int overallExitCode(const std::vector<ModuleResult>& results) {
    int code = kDone;
    for (const ModuleResult& r : results) {
        if (r.code == kDone) continue;
        code = code == kDone || code == r.code ? r.code : kModuleFailed;
    }
    return code;
}

}  // namespace modkeeper_cli
