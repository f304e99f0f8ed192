/*
 * Keeps the texts set for the engine's controls and writes its progress and messages to two
 * streams. On a terminal setProgress redraws one bar in place, elsewhere it prints a line per
 * percent; showMessage ends an open bar's line before writing and returns Ok without asking
 * anyone.
 */
#include "terminal_view.h"

#include <unistd.h>

namespace modkeeper_cli {

TerminalView::TerminalView(std::FILE* out, std::FILE* err)
    : out_(out), err_(err), terminal_(isatty(fileno(out)) == 1) {}

void TerminalView::setText(upgrade::Control control, const std::string& text) {
    // Counts writes, not changes: the same version set twice counts twice.
    if (control == upgrade::Control::LaVersion) ++versionWrites_;
    texts_.insert_or_assign(control, text);
}

std::string TerminalView::text(upgrade::Control control) {
    const auto it = texts_.find(control);
    return it == texts_.end() ? std::string() : it->second;
}

void TerminalView::setProgress(std::uint32_t position) {
    if (!showProgress_ || position == 0 || progressMax_ == 0) return;
    const int percent = static_cast<int>(std::uint64_t{position} * 100 / progressMax_);
    // Many packets share a percent, and only the first of them is shown.
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    if (terminal_) {
        constexpr int kWidth = 40;
        const int filled = percent * kWidth / 100;
        std::fprintf(
            out_, "\r[%s%s] %3d%%  %u/%u packets", std::string(static_cast<size_t>(filled), '#').c_str(),
            std::string(static_cast<size_t>(kWidth - filled), ' ').c_str(), percent, position, progressMax_);
        barOpen_ = true;
    } else {
        std::fprintf(out_, "progress %d%% %u/%u packets\n", percent, position, progressMax_);
    }
    std::fflush(out_);
}

int TerminalView::showMessage(std::string_view text, std::string_view caption, unsigned) {
    if (barOpen_) {
        std::fputc('\n', out_);
        barOpen_ = false;
    }
    messages_.push_back({std::string(text), std::string(caption)});
    const bool success = text == upgrade::msg::UpgradeDone || text == upgrade::msg::MacSet;
    // The message is already in messages_, so a success kept quiet can still be looked up.
    if (success && !printSuccess_) return upgrade::id::Ok;
    std::FILE* to = success ? out_ : err_;
    // A string_view need not end in a null byte, hence the explicit length.
    std::fprintf(to, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(to);
    return upgrade::id::Ok;
}

}  // namespace modkeeper_cli
