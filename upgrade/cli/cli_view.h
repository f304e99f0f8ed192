#pragma once
// The engine's view in modkeeper-cli: control texts kept in memory, the progress and every
// message recorded; whoever reports is called when something a person would see changes.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine_view.h"

namespace modkeeper_cli {

class CliView final : public upgrade::EngineView {
public:
    void setEnabled(upgrade::Control, bool) override {}
    void setText(upgrade::Control control, const std::string& text) override;
    std::string text(upgrade::Control control) override;
    void setProgressMax(std::uint32_t max) override { progressMax_ = max; }
    void setProgress(std::uint32_t position) override;
    void clearModuleLines() override {}
    void addModuleLine(const std::string&) override {
        if (moduleListed) moduleListed();
    }
    // Recorded and answered OK at once: nobody is there to answer.
    int showMessage(std::string_view text, std::string_view caption, unsigned flags) override;

    // Called for every module the search lists.
    std::function<void()> moduleListed;
    // Called when the progress moved or a message was shown.
    std::function<void()> changed;

    const std::vector<std::string>& messages() const { return messages_; }
    std::uint32_t progress() const { return progress_; }
    std::uint32_t progressMax() const { return progressMax_; }
    // Times the version label was written.
    int versionWrites() const { return versionWrites_; }

private:
    std::map<upgrade::Control, std::string> texts_;
    std::vector<std::string> messages_;
    std::uint32_t progress_ = 0;
    std::uint32_t progressMax_ = 0;
    int versionWrites_ = 0;
};

}  // namespace modkeeper_cli
