#pragma once
// The computer's table of sockets as the system's connection listing shows it: one line per TCP or
// UDP socket with its protocol, local address, foreign address and state, every address written
// "address:port" and followed by at least one space. Built from /proc/net (the sockets of this
// network namespace); no command is run and no file is written.
#include <string>
#include <string_view>

namespace platform {

enum class ProcNetTable { Tcp, Tcp6, Udp, Udp6 };

// The lines for the entries of one /proc/net table, given as its text (header line included).
// Lines that do not parse are left out.
std::string connectionLines(ProcNetTable table, std::string_view procText);

// The whole listing: a header, then the lines of /proc/net/tcp, tcp6, udp and udp6. A table that
// cannot be read adds nothing.
std::string connectionTable();

}  // namespace platform
