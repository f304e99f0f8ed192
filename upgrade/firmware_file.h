#pragma once
// The firmware file: any file, sent as its raw bytes. It is checked when the upgrade is asked for
// and read whole once when the transfer begins, so that what the module receives is the file as
// it was then, whatever happens to the file or the path afterwards.
#include <cstdint>
#include <optional>
#include <string>

#include "module_protocol.h"

namespace upgrade {

// The largest file the packets can carry: their 16-bit count of packets to follow tells the
// module the last packet only for up to 65536 packets of 40 bytes.
inline constexpr std::uint64_t kMaxFirmwareSize = std::uint64_t{65536} * kChunkSize;

// True when path names a regular file that can be opened for reading, holding 1 to
// kMaxFirmwareSize bytes. Special files are never opened in a way that can block.
bool isUsableFirmwareFile(const std::string& path);

// The whole file, under the same conditions; nothing when it is not usable or kept changing
// while it was read.
std::optional<std::string> readFirmwareFile(const std::string& path);

}  // namespace upgrade
