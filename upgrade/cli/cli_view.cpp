/*
 * Keeps the latest text of each control and the list of messages shown; the changed hook runs
 * after progress and messages, not after a text, and a control never written reads as an empty
 * string.
 */
#include "cli_view.h"

namespace modkeeper_cli {

void CliView::setText(upgrade::Control control, const std::string& text) {
    if (control == upgrade::Control::LaVersion) ++versionWrites_;
    texts_.insert_or_assign(control, text);
}

std::string CliView::text(upgrade::Control control) {
    const auto it = texts_.find(control);
    return it == texts_.end() ? std::string() : it->second;
}

void CliView::setProgress(std::uint32_t position) {
    progress_ = position;
    if (changed) changed();
}

int CliView::showMessage(std::string_view text, std::string_view, unsigned) {
    messages_.emplace_back(text);
    if (changed) changed();
    return upgrade::id::Ok;
}

}  // namespace modkeeper_cli
