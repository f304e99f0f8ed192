#pragma once
// CRC-32 as used by zip and Ethernet (reflected polynomial 0xEDB88320, initial and final
// value 0xFFFFFFFF): the fingerprint of a received firmware image.
#include <cstdint>
#include <string_view>

namespace modsim {

std::uint32_t crc32(std::string_view bytes);

}  // namespace modsim
