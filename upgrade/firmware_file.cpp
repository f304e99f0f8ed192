#include "firmware_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace upgrade {

namespace {

// The file opened for reading without waiting for a writer (a FIFO) or taking a terminal, and
// found to be a regular file of a usable size; closed with its scope.
class FirmwareFile {
public:
    explicit FirmwareFile(const std::string& path)
        : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {
        if (fd_ >= 0 && !(stateNow(state_) && usableSize(state_.st_size))) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~FirmwareFile() {
        if (fd_ >= 0) close(fd_);
    }
    FirmwareFile(const FirmwareFile&) = delete;
    FirmwareFile& operator=(const FirmwareFile&) = delete;

    bool usable() const { return fd_ >= 0; }

    // Reads the whole file; nothing when a read fails or the file changed while it was read.
    std::optional<std::string> readWhole() const {
        std::string bytes(static_cast<std::size_t>(state_.st_size), '\0');
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            done += static_cast<std::size_t>(n);
        }
        char more;
        struct stat after {};
        if (pread(fd_, &more, 1, static_cast<off_t>(done)) != 0 || !stateNow(after) || !same(after, state_))
            return std::nullopt;
        return bytes;
    }

private:
    bool stateNow(struct stat& st) const { return fstat(fd_, &st) == 0 && S_ISREG(st.st_mode); }
    static bool usableSize(off_t size) {
        return size > 0 && static_cast<std::uint64_t>(size) <= kMaxFirmwareSize;
    }
    static bool same(const struct stat& a, const struct stat& b) {
        return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
               a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
    }

    int fd_;
    struct stat state_ {};
};

}  // namespace

bool isUsableFirmwareFile(const std::string& path) {
    return FirmwareFile(path).usable();
}

std::optional<std::string> readFirmwareFile(const std::string& path) {
    // A file written while it is read is read again, a few times at most.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const FirmwareFile file(path);
        if (!file.usable()) return std::nullopt;
        if (std::optional<std::string> bytes = file.readWhole()) return bytes;
    }
    return std::nullopt;
}

}  // namespace upgrade
