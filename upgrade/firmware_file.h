#pragma once
// The firmware file: any file, sent as its raw bytes. Every use looks at the file the path names
// at that moment, so a file chosen, replaced or changed during a transfer is what the next packet
// reads.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace upgrade {

// The file's size in bytes (its low 32 bits); 0 when it cannot be opened.
std::uint32_t FirmwareFileSize(const std::string& path);

// Reads the chunks of the packets. While the path names the same unchanged file, chunks come
// from a window read ahead of them, so that a packet costs one look at the file instead of
// opening, reading and closing it.
class FirmwareReader {
public:
    // Reads length bytes at offset into buffer. False when the file cannot be read or holds fewer
    // bytes there (it was removed or has become shorter): the caller must not send what the
    // buffer holds then.
    bool ReadFirmwareChunk(const std::string& path, std::uint64_t offset, std::uint32_t length, char* buffer);

private:
    // What tells one state of a file from another.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        timespec changed{};
        bool operator==(const Identity& o) const;
    };

    bool fillWindow(const std::string& path, const Identity& identity, std::uint64_t offset);

    std::string path_;
    Identity identity_;
    std::uint64_t windowOffset_ = 0;
    std::vector<char> window_;
};

}  // namespace upgrade
