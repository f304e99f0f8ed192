#pragma once
// The engine's view on a terminal: control texts kept in memory, messages printed as they come,
// the upgrade's progress as a bar on a terminal or as plain lines.
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine_view.h"

namespace modkeeper_cli {

class TerminalView final : public upgrade::EngineView {
public:
    struct Message {
        std::string text;
        std::string caption;
    };

    // Notices go to out, failures to err; progress goes to out, as a bar when out is a terminal.
    TerminalView(std::FILE* out, std::FILE* err);

    void setEnabled(upgrade::Control, bool) override {}
    void setText(upgrade::Control control, const std::string& text) override;
    std::string text(upgrade::Control control) override;
    void setProgressMax(std::uint32_t max) override { progressMax_ = max; }
    void setProgress(std::uint32_t position) override;
    void clearModuleLines() override {}
    void addModuleLine(const std::string&) override {
        if (moduleListed) moduleListed();
    }
    int showMessage(std::string_view text, std::string_view caption, unsigned flags) override;

    // Called for every module the search lists.
    std::function<void()> moduleListed;
    void setShowProgress(bool on) { showProgress_ = on; }
    // Messages of success are printed too (failures always are, on err).
    void setPrintSuccess(bool on) { printSuccess_ = on; }
    const std::vector<Message>& messages() const { return messages_; }
    // Times the version label was written.
    int versionWrites() const { return versionWrites_; }

private:
    std::FILE* out_;
    std::FILE* err_;
    bool terminal_;
    bool showProgress_ = false;
    bool printSuccess_ = true;
    bool barOpen_ = false;
    std::uint32_t progressMax_ = 0;
    int lastPercent_ = -1;
    int versionWrites_ = 0;
    std::map<upgrade::Control, std::string> texts_;
    std::vector<Message> messages_;
};

}  // namespace modkeeper_cli
