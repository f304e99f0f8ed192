/*
 * Builds a flash image and a name-to-value map from an ELF file read wholly into memory. loadElf
 * checks the identification, copies the loadable segments, fills the tail of flash and then
 * collects the symbols. File headers and symbol entries pass through one bounds-checked reader
 * before use. A bad file header or segment fails the load with a reason, while a damaged symbol
 * table merely ends the symbol reading and leaves the image usable.
 */
#include "elf_image.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace emu {
namespace {

template <typename T>
bool readAt(const std::vector<char>& file, std::size_t offset, T& out) {
    // The offset is tested first so that the subtraction cannot wrap. In a 100-byte file a 52-byte
    // header fits at offset 48 but not at 49.
    if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, file.data() + offset, sizeof(T));
    return true;
}

void loadSymbols(const std::vector<char>& file, const Elf32_Ehdr& header, FirmwareImage& image) {
    for (unsigned i = 0; i < header.e_shnum; i++) {
        Elf32_Shdr section{};
        if (!readAt(file, header.e_shoff + std::size_t{i} * header.e_shentsize, section)) return;
        if (section.sh_type != SHT_SYMTAB) continue;
        Elf32_Shdr strings{};
        if (!readAt(file, header.e_shoff + std::size_t{section.sh_link} * header.e_shentsize, strings))
            return;
        // Only whole 16-byte entries are taken: a table of 40 bytes yields two, and its last 8
        // bytes are ignored.
        for (std::size_t at = section.sh_offset;
             at + sizeof(Elf32_Sym) <= section.sh_offset + section.sh_size; at += sizeof(Elf32_Sym)) {
            Elf32_Sym sym{};
            if (!readAt(file, at, sym) || sym.st_name >= strings.sh_size) return;
            std::size_t nameAt = strings.sh_offset + sym.st_name;
            if (nameAt >= file.size()) return;
            const char* name = file.data() + nameAt;
            // The length is bounded by the end of the file, so a name without a terminator cannot
            // run past the buffer. Unnamed entries are skipped, and of two symbols with the same
            // name the later one stays.
            std::size_t length = strnlen(name, file.size() - nameAt);
            if (length > 0) image.symbols[std::string(name, length)] = sym.st_value;
        }
    }
}

}  // namespace

std::optional<std::uint32_t> FirmwareImage::symbol(const std::string& name) const {
    auto it = symbols.find(name);
    if (it == symbols.end()) return std::nullopt;
    return it->second;
}

std::optional<FirmwareImage> loadElf(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot be read";
        return std::nullopt;
    }
    std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Elf32_Ehdr header{};
    if (!readAt(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_machine != EM_ARM) {
        error = "is not an ELF file for a 32-bit little-endian ARM core";
        return std::nullopt;
    }
    FirmwareImage image;
    for (unsigned i = 0; i < header.e_phnum; i++) {
        Elf32_Phdr segment{};
        if (!readAt(file, header.e_phoff + std::size_t{i} * header.e_phentsize, segment)) {
            error = "has a truncated program header";
            return std::nullopt;
        }
        // Segments without file bytes, such as zeroed data, are skipped before the range check,
        // which an SRAM address would fail.
        if (segment.p_type != PT_LOAD || segment.p_filesz == 0) continue;
        // Loadable bytes belong in flash, at their load address (initialised data included).
        if (segment.p_paddr < kFlashBase || segment.p_paddr - kFlashBase > kFlashSize ||
            kFlashSize - (segment.p_paddr - kFlashBase) < segment.p_filesz ||
            segment.p_offset > file.size() || file.size() - segment.p_offset < segment.p_filesz) {
            error = "has a loadable segment outside the 64 KiB of flash";
            return std::nullopt;
        }
        std::uint32_t at = segment.p_paddr - kFlashBase;
        std::memcpy(image.flash.data() + at, file.data() + segment.p_offset, segment.p_filesz);
        // Segments may come in any order, so the highest end counts, not the last one seen.
        image.used = std::max(image.used, at + segment.p_filesz);
    }
    if (image.used == 0) {
        error = "has nothing to load into flash";
        return std::nullopt;
    }
    std::fill(image.flash.begin() + image.used, image.flash.end(), 0xFF);
    loadSymbols(file, header, image);
    return image;
}

}  // namespace emu
