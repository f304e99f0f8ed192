#pragma once
// IPv4 address helpers shared by the command port and the data bridge.
#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace modsim {

// Dotted decimal text, four fields of 1..3 digits each up to 255; nothing else.
std::optional<in_addr> parseIpv4(std::string_view text);

sockaddr_in makeAddress(in_addr address, std::uint16_t port);
std::string formatAddress(const sockaddr_in& address);  // "a.b.c.d:port"
std::string formatIpv4(in_addr address);

// The failure text of the last system call: "what: strerror(errno)".
std::string systemError(const std::string& what);

}  // namespace modsim
