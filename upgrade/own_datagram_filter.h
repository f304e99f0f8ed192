#pragma once
// A kernel filter on a UDP socket that drops the datagrams sent from one address, so that the
// computer's own broadcasts, which it hears too and ignores anyway, do not wake the loop once
// per request.
#include <cstdint>

namespace upgrade {

// address in network byte order; false when the system refuses the filter (the datagrams then
// arrive and are ignored by whoever reads them).
bool dropDatagramsFrom(int socket, std::uint32_t address);

}  // namespace upgrade
