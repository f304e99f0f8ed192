/*
 * Turns the serial byte stream into command lines and runs them on a configuration. LineAssembler
 * keeps its state between feed() calls, so a command may arrive in pieces; each finished line goes
 * to the caller's callback. executeAt() splits a line into name and value and looks the name up in
 * the settings() table, whose functions show or take the value. Each take function checks the
 * whole value before it writes, so a refused command leaves the configuration as it was.
 */
#include "at_commands.h"

#include <array>
#include <optional>

#include "inet.h"

namespace modsim {

namespace {

constexpr std::string_view kOk = "OK\r\n";
constexpr std::string_view kError = "ERROR\r\n";

// Takes decimal digits only, no sign or space. Six characters at most keep the value below
// 1000000, so the sum cannot overflow; leading zeros count, so "000080" is 80 but "0000080" is
// refused.
std::optional<unsigned> parseNumber(std::string_view text, unsigned low, unsigned high) {
    if (text.empty() || text.size() > 6) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < low || value > high) return std::nullopt;
    return value;
}

// "+NAME:value\r\nOK\r\n". Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) about a
// literal placed before a temporary string.
std::string queryReply(std::string_view name, std::string_view value) {
    std::string reply = "+";
    reply.append(name).append(":").append(value).append("\r\n").append(kOk);
    return reply;
}

bool validUart(std::string_view text) {
    static constexpr std::array<unsigned, 11> kRates = {1200,  2400,   4800,   9600,   19200, 38400,
                                                        57600, 115200, 230400, 460800, 921600};
    std::array<std::string_view, 4> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        std::size_t comma = text.find(',', start);
        // The first three fields must be followed by a comma and the fourth must not. "115200,8,1"
        // fails at i = 2, and a fifth field makes i = 3 fail.
        if ((i < 3) == (comma == std::string_view::npos)) return false;
        fields[i] = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
        // After the last field comma is npos and this wraps to 0, but the loop ends there and
        // start is not used again.
        start = comma + 1;
    }
    // The range is only a first bound; the list decides, so 9601 parses but is refused.
    auto rate = parseNumber(fields[0], 1, 921600);
    bool rateOk = false;
    for (unsigned r : kRates) rateOk = rateOk || (rate && *rate == r);
    return rateOk && parseNumber(fields[1], 5, 8) && parseNumber(fields[2], 1, 2) &&
           parseNumber(fields[3], 0, 2);
}

// One setting: how to show it and how to take a new value (false: refused).
struct Setting {
    std::string_view name;
    std::function<std::string(const ModuleConfig&)> show;
    std::function<bool(ModuleConfig&, std::string_view)> take;
};

// The pointer to member lets one function serve all four address settings. The text is stored as
// it was given, and a query returns it unchanged.
std::function<bool(ModuleConfig&, std::string_view)> takeAddress(std::string ModuleConfig::*field) {
    return [field](ModuleConfig& c, std::string_view v) {
        if (!parseIpv4(v)) return false;
        c.*field = std::string(v);
        return true;
    };
}

std::function<bool(ModuleConfig&, std::string_view)> takePort(std::uint16_t ModuleConfig::*field,
                                                              unsigned low) {
    return [field, low](ModuleConfig& c, std::string_view v) {
        auto port = parseNumber(v, low, 65535);
        // The upper limit of 65535 makes the narrowing to 16 bits lossless.
        if (port) c.*field = static_cast<std::uint16_t>(*port);
        return port.has_value();
    };
}

const std::array<Setting, 8>& settings() {
    // Built on the first call and kept, so later commands only search it.
    static const std::array<Setting, 8> table = {{
        {"MODEL", [](const ModuleConfig& c) { return std::to_string(c.model); },
         [](ModuleConfig& c, std::string_view v) {
             auto model = parseNumber(v, 0, 2);
             if (model) c.model = static_cast<int>(*model);
             return model.has_value();
         }},
        {"GATEWAY", [](const ModuleConfig& c) { return c.gateway; }, takeAddress(&ModuleConfig::gateway)},
        {"MASK", [](const ModuleConfig& c) { return c.mask; }, takeAddress(&ModuleConfig::mask)},
        {"IP", [](const ModuleConfig& c) { return c.ip; }, takeAddress(&ModuleConfig::ip)},
        {"PORT", [](const ModuleConfig& c) { return std::to_string(c.port); },
         takePort(&ModuleConfig::port, 0)},
        {"DIP", [](const ModuleConfig& c) { return c.dip; }, takeAddress(&ModuleConfig::dip)},
        {"DPORT", [](const ModuleConfig& c) { return std::to_string(c.dport); },
         takePort(&ModuleConfig::dport, 1)},
        {"UART", [](const ModuleConfig& c) { return c.uart; },
         [](ModuleConfig& c, std::string_view v) {
             if (!validUart(v)) return false;
             c.uart = std::string(v);
             return true;
         }},
    }};
    return table;
}

}  // namespace

std::string executeAt(std::string_view line, ModuleConfig& config, bool linkUp) {
    if (line == "AT") return std::string(kOk);
    if (!line.starts_with("AT+")) return std::string(kError);
    std::string_view rest = line.substr(3);
    // The first "=" splits: "AT+IP=?" gives the name "IP" and the value "?". A later "=" stays in
    // the value.
    std::size_t equals = rest.find('=');
    if (equals == std::string_view::npos) return std::string(kError);
    std::string_view name = rest.substr(0, equals);
    std::string_view value = rest.substr(equals + 1);
    bool query = value == "?";

    // Handled ahead of the table because its value comes from linkUp, not from the configuration.
    if (name == "LINKSTAT") {
        if (!query) return std::string(kError);
        return queryReply(name, linkUp ? kLinkUpState : kLinkDownState);
    }
    for (const Setting& s : settings()) {
        if (s.name != name) continue;
        if (query) return queryReply(name, s.show(config));
        return std::string(s.take(config, value) ? kOk : kError);
    }
    return std::string(kError);
}

void LineAssembler::feed(std::string_view bytes, const std::function<void(std::string_view)>& onLine,
                         const std::function<void()>& onOverlong) {
    for (char c : bytes) {
        if (!skipping_) line_.push_back(c);
        // A lone LF does not end a line. While collecting, the CR is looked for in line_; while
        // skipping nothing is stored there, so lastWasCr_ stands in for it.
        bool ended =
            c == '\n' && (skipping_ ? lastWasCr_ : line_.size() >= 2 && line_[line_.size() - 2] == '\r');
        // Set after the test above, which needs the byte before c. It is kept while collecting
        // too, so a CR that itself makes the line overlong still pairs with the LF after it.
        lastWasCr_ = c == '\r';
        if (ended) {
            if (!skipping_) {
                line_.resize(line_.size() - 2);
                // The view points into line_, which is cleared right afterwards, so onLine must
                // copy what it wants to keep.
                onLine(line_);
            }
            clear();
        } else if (!skipping_ && line_.size() > kMaxLine) {
            // The CR counts towards kMaxLine: 127 characters and CR make 128 bytes and still pass,
            // while with 128 characters the CR is byte 129 and the line is given up.
            line_.clear();
            skipping_ = true;
            onOverlong();
        }
    }
}

}  // namespace modsim
