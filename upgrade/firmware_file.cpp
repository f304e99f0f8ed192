#include "firmware_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace upgrade {

namespace {

// A descriptor closed with its scope.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadOnlyFile() {
        if (fd_ >= 0) close(fd_);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::uint32_t FirmwareFileSize(const std::string& path) {
    ReadOnlyFile file(path);
    struct stat st {};
    if (file.fd() < 0 || fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint32_t>(st.st_size);
}

bool ReadFirmwareChunk(const std::string& path, std::uint64_t offset, std::uint32_t length, char* buffer) {
    ReadOnlyFile file(path);
    if (file.fd() < 0) return false;
    std::uint32_t done = 0;
    while (done < length) {
        const ssize_t n = pread(file.fd(), buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::uint32_t>(n);
    }
    return true;
}

}  // namespace upgrade
