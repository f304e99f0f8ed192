/*
 * Turns the engine's virtual calls into optional std::function hooks. A reporting override calls
 * its hook directly, so the listener runs before the engine's call returns, and an empty hook
 * means the event is dropped. Overrides for what only a window would show do nothing.
 */
#pragma once
// The engine's view in modkeeper-cli: nobody sees the controls, so only what the engine reports
// counts, handed on to whoever listens.
#include <cstdint>
#include <functional>
#include <string>

#include "engine_view.h"

namespace modkeeper_cli {

class CliView final : public upgrade::EngineView {
public:
    void setEnabled(upgrade::Control, bool) override {}
    void setText(upgrade::Control, const std::string&) override {}
    void setProgressMax(std::uint32_t) override {}
    void setProgress(std::uint32_t) override {
        if (progressed) progressed();
    }
    void clearModuleLines() override {}
    void moduleFound(const upgrade::ModuleEntry& module) override {
        if (found) found(module);
    }
    // The row number is dropped: the listener gets the listed module and the address of the second
    // one.
    void twinFound(int, const upgrade::ModuleEntry& module, std::uint32_t otherAddress) override {
        if (twin) twin(module, otherAddress);
    }
    void versionRead(const std::string& text) override {
        if (version) version(text);
    }
    void upgradeEnded(upgrade::UpgradeOutcome outcome) override {
        if (upgradeOver) upgradeOver(outcome);
    }
    void macEnded(upgrade::MacOutcome outcome) override {
        if (macOver) macOver(outcome);
    }

    // The hooks start empty and may be set or cleared between waits; what a hook captures must
    // live until it is cleared.
    std::function<void()> progressed;
    std::function<void(const upgrade::ModuleEntry&)> found;
    std::function<void(const upgrade::ModuleEntry&, std::uint32_t otherAddress)> twin;
    std::function<void(const std::string&)> version;
    std::function<void(upgrade::UpgradeOutcome)> upgradeOver;
    std::function<void(upgrade::MacOutcome)> macOver;
};

}  // namespace modkeeper_cli
