#pragma once
// The firmware file: any file, sent as its raw bytes. It is opened afresh for every use, so a
// file chosen or changed during a transfer is what the next packet reads.
#include <cstdint>
#include <string>

namespace upgrade {

// The file's size in bytes (its low 32 bits); 0 when it cannot be opened.
std::uint32_t FirmwareFileSize(const std::string& path);

// Reads length bytes at offset into buffer. False when the file cannot be opened or holds fewer
// bytes there (it was removed or has become shorter): the caller must not send what the buffer
// holds then.
bool ReadFirmwareChunk(const std::string& path, std::uint64_t offset, std::uint32_t length, char* buffer);

}  // namespace upgrade
