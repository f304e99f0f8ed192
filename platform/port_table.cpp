#include "port_table.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <utility>

namespace platform {

namespace {

struct Endpoint {
    std::string address;  // dotted IPv4, or IPv6 in brackets
    unsigned port = 0;
};

std::optional<std::uint32_t> hexWord(std::string_view text) {
    if (text.empty() || text.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            return std::nullopt;
        }
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

// "0100007F:1388" or the 32-digit IPv6 form. The kernel prints each 32-bit word of the address as
// it lies in its memory, so the words are stored back the same way.
std::optional<Endpoint> endpointOf(std::string_view text, bool v6) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view hexAddress = text.substr(0, colon);
    const auto port = hexWord(text.substr(colon + 1));
    if (!port || *port > 0xFFFF || hexAddress.size() != (v6 ? 32u : 8u)) return std::nullopt;

    std::array<unsigned char, 16> bytes{};
    for (std::size_t w = 0; w < hexAddress.size() / 8; ++w) {
        const auto word = hexWord(hexAddress.substr(w * 8, 8));
        if (!word) return std::nullopt;
        std::memcpy(bytes.data() + w * 4, &*word, 4);
    }
    char dotted[INET6_ADDRSTRLEN];
    if (!inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), dotted, sizeof dotted)) return std::nullopt;
    // Bracketed by appends: GCC 12 warns falsely (-Wrestrict) about "[" + a temporary at -O3.
    std::string address = v6 ? "[" : "";
    address.append(dotted).append(v6 ? "]" : "");
    return Endpoint{std::move(address), *port};
}

// TCP states by the kernel's number, named as the connection listing names them.
std::string_view tcpStateName(std::uint32_t state) {
    static constexpr std::array<std::string_view, 12> names = {
        "",          "ESTABLISHED", "SYN_SENT",   "SYN_RECEIVED", "FIN_WAIT_1", "FIN_WAIT_2",
        "TIME_WAIT", "CLOSED",      "CLOSE_WAIT", "LAST_ACK",     "LISTENING",  "CLOSING"};
    return state < names.size() ? names[state] : std::string_view{};
}

// A column padded to width, always followed by at least one space.
void appendColumn(std::string& line, std::string_view text, std::size_t width) {
    line.append(text);
    line.append(text.size() < width ? width - text.size() : 1, ' ');
}

std::string lineOf(std::string_view proto, const std::string& local, const std::string& foreign,
                   std::string_view state) {
    std::string line = "  ";
    appendColumn(line, proto, 7);
    appendColumn(line, local, 23);
    appendColumn(line, foreign, 23);
    line.append(state);
    line.push_back('\n');
    return line;
}

std::string withPort(const Endpoint& e) {
    return e.address + ":" + std::to_string(e.port);
}

}  // namespace

std::string connectionLines(ProcNetTable table, std::string_view procText) {
    const bool v6 = table == ProcNetTable::Tcp6 || table == ProcNetTable::Udp6;
    const bool tcp = table == ProcNetTable::Tcp || table == ProcNetTable::Tcp6;
    std::istringstream in{std::string(procText)};
    std::string row;
    std::getline(in, row);  // the column titles
    std::string lines;
    while (std::getline(in, row)) {
        std::istringstream fields(row);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state)) continue;
        const auto l = endpointOf(local, v6);
        const auto r = endpointOf(remote, v6);
        const auto st = hexWord(state);
        if (!l || !r || !st) continue;
        if (tcp) {
            lines += lineOf("TCP", withPort(*l), withPort(*r), tcpStateName(*st));
        } else {
            // Datagram sockets have no foreign address in the listing.
            lines += lineOf("UDP", withPort(*l), "*:*", {});
        }
    }
    return lines;
}

std::string connectionTable() {
    static constexpr std::array<std::pair<ProcNetTable, const char*>, 4> tables = {{
        {ProcNetTable::Tcp, "/proc/net/tcp"},
        {ProcNetTable::Tcp6, "/proc/net/tcp6"},
        {ProcNetTable::Udp, "/proc/net/udp"},
        {ProcNetTable::Udp6, "/proc/net/udp6"},
    }};
    std::string text =
        "\nActive Connections\n\n" + lineOf("Proto", "Local Address", "Foreign Address", "State");
    for (const auto& [table, path] : tables) {
        std::ifstream file(path);
        if (!file) continue;
        const std::string procText{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        text += connectionLines(table, procText);
    }
    return text;
}

}  // namespace platform
