#include "serial_faults.h"

#include <charconv>

namespace modsim {

std::string_view commandName(std::string_view line) {
    return line.substr(0, line.find('='));
}

bool isCommandName(std::string_view name) {
    if (name == "*" || name == "AT") return true;
    if (!name.starts_with("AT+") || name.size() == 3) return false;
    for (char c : name.substr(3)) {
        if (c < 'A' || c > 'Z') return false;
    }
    return true;
}

std::optional<NamedCommandFault> parseLateCommand(std::string_view text) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || !isCommandName(text.substr(0, colon))) return std::nullopt;
    std::string_view digits = text.substr(colon + 1);
    long ms = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), ms);
    if (ec != std::errc() || end != digits.data() + digits.size() || ms < 1 || ms > 600000)
        return std::nullopt;
    NamedCommandFault named;
    named.name = std::string(text.substr(0, colon));
    named.fault.late = std::chrono::milliseconds(ms);
    return named;
}

CommandFault SerialFaults::forCommand(std::string_view line) const {
    std::string_view name = commandName(line);
    CommandFault merged;
    for (const NamedCommandFault& named : commands) {
        if (named.name != "*" && named.name != name) continue;
        merged.error = merged.error || named.fault.error;
        merged.silent = merged.silent || named.fault.silent;
        merged.late = std::max(merged.late, named.fault.late);
    }
    return merged;
}

}  // namespace modsim
