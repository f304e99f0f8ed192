// A firmware image from its ELF file: the bytes of flash as the linker placed them (the loadable
// segments at their load addresses, the same bytes as the .bin file) and the symbol table, by
// which the emulator finds the firmware's variables.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace emu {

inline constexpr std::uint32_t kFlashBase = 0x08000000;
inline constexpr std::uint32_t kFlashSize = 64 * 1024;
inline constexpr std::uint32_t kSramBase = 0x20000000;
inline constexpr std::uint32_t kSramSize = 20 * 1024;

struct FirmwareImage {
    // Gaps between the segments hold zeros, as in the .bin file; erased flash after them reads 0xFF.
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashSize, 0);
    std::uint32_t used = 0;  // bytes from the start of flash up to the end of the last segment
    std::map<std::string, std::uint32_t> symbols;

    std::optional<std::uint32_t> symbol(const std::string& name) const;
};

// Loads an ELF32 little-endian ARM executable; on failure returns nullopt with the reason in error.
std::optional<FirmwareImage> loadElf(const std::string& path, std::string& error);

}  // namespace emu
