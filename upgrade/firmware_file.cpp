#include "firmware_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace upgrade {

namespace {

constexpr std::size_t kWindowSize = 64 * 1024;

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

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::uint32_t FirmwareFileSize(const std::string& path) {
    ReadOnlyFile file(path);
    struct stat st {};
    if (file.fd() < 0 || fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint32_t>(st.st_size);
}

bool FirmwareReader::Identity::operator==(const Identity& o) const {
    return device == o.device && inode == o.inode && size == o.size && sameTime(modified, o.modified) &&
           sameTime(changed, o.changed);
}

bool FirmwareReader::ReadFirmwareChunk(const std::string& path, std::uint64_t offset, std::uint32_t length,
                                       char* buffer) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (offset + length > static_cast<std::uint64_t>(st.st_size)) return false;
    const Identity identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    const bool inWindow = path == path_ && identity == identity_ && offset >= windowOffset_ &&
                          offset + length <= windowOffset_ + window_.size();
    if (!inWindow && !fillWindow(path, identity, offset)) return false;
    // The file may have become shorter between the look and the read.
    if (offset + length > windowOffset_ + window_.size()) return false;
    std::memcpy(buffer, window_.data() + (offset - windowOffset_), length);
    return true;
}

bool FirmwareReader::fillWindow(const std::string& path, const Identity& identity, std::uint64_t offset) {
    path_.clear();
    window_.resize(kWindowSize);
    ReadOnlyFile file(path);
    if (file.fd() < 0) return false;
    std::size_t done = 0;
    while (done < window_.size()) {
        const ssize_t n =
            pread(file.fd(), window_.data() + done, window_.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    window_.resize(done);
    path_ = path;
    identity_ = identity;
    windowOffset_ = offset;
    return true;
}

}  // namespace upgrade
