/*
 * Keeps the day's next MAC serial number in an INI file and appends audit records to CSV files,
 * with flock ordering the processes that share them. A change of the serial locks a separate
 * ".lock" file, reads the kept number with readNext and replaces the INI file through write; the
 * lock cannot sit on the INI file itself, because the rename swaps in a new one. The CSV logs grow
 * in place, so there the log itself is locked. Both audit logs hand their fields to
 * CsvLog::append, which adds the time and escapes them with csvField.
 */
#include "records.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "settings_folders.h"

namespace upgrade {

namespace {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // At least one character is kept, so "/a.ini" gives "/" and not an empty path; "/x/a.ini"
    // gives "/x".
    return slash == std::string::npos ? "." : path.substr(0, std::max<std::size_t>(slash, 1));
}

// An open descriptor closed with its scope, optionally holding an flock.
class LockedFile {
public:
    LockedFile(const std::string& path, int flags, int lock)
        : fd_(open(path.c_str(), flags | O_CLOEXEC, 0600)) {
        // Waits until the lock is granted; a failed open or lock both leave fd_ at -1, which is
        // what callers test.
        if (fd_ >= 0 && flock(fd_, lock) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~LockedFile() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A write may take only part of the bytes, so the rest is offered again until none is
        // left.
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string readAll(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buf[512];
    ssize_t n;
    // A file that cannot be opened reads as empty, and a read error ends the text at what came
    // before it.
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

// The value of "key=" in an INI text, empty when absent.
std::string valueOf(const std::string& text, std::string_view key) {
    std::size_t at = 0;
    while (at < text.size()) {
        // The last line may lack its newline: find then gives npos, and min cuts it to the end of
        // the text.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line(text.data() + at, end - at);
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=')
            return std::string(line.substr(key.size() + 1));
        at = end + 1;
    }
    return {};
}

// The current time as ISO 8601 local time with its offset.
std::string localTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
    return text;
}

}  // namespace

// ---- MacSerialStore ----

MacSerialStore::MacSerialStore(std::string path) : path_(std::move(path)) {}

std::string MacSerialStore::defaultPath() {
    return platform::settingsFolder() + "/modkeeper-mac.ini";
}

std::uint32_t MacSerialStore::next(const std::string& day) const {
    // Without O_CREAT the lock file may not exist yet and the read goes on unlocked; it still sees
    // a whole file, since write replaces it by rename.
    LockedFile lock(path_ + ".lock", O_RDONLY, LOCK_SH);
    return readNext(day);
}

std::uint32_t MacSerialStore::readNext(const std::string& day) const {
    const std::string text = readAll(path_);
    // A file kept for another day counts as none, which restarts the numbering at 0.
    if (valueOf(text, "day") != day) return 0;
    const std::string value = valueOf(text, "next");
    unsigned n = 0;
    // The whole value must be a number: "12x" or an empty value gives 0.
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    // A number kept when a day had more serials is past the day's last now.
    return error == std::errc() && end == value.data() + value.size() ? std::min<std::uint32_t>(n, kDayUsedUp)
                                                                      : 0;
}

std::uint32_t MacSerialStore::advanceTo(const std::string& day, std::uint32_t next) {
    next = std::min(next, kDayUsedUp);
    if (!platform::makeFolders(folderOf(path_))) return next;
    LockedFile lock(path_ + ".lock", O_RDWR | O_CREAT, LOCK_EX);
    if (lock.fd() < 0) return next;
    // Read only once the lock is held, or another process's advance could be overwritten. With 57
    // kept, a next of 40 leaves 57.
    const std::uint32_t kept = std::max(readNext(day), next);
    return write(day, kept) ? kept : next;
}

std::optional<std::uint32_t> MacSerialStore::take(const std::string& day,
                                                  std::optional<std::uint32_t> serial) {
    if (!platform::makeFolders(folderOf(path_))) return std::nullopt;
    LockedFile lock(path_ + ".lock", O_RDWR | O_CREAT, LOCK_EX);
    if (lock.fd() < 0) return std::nullopt;
    const std::uint32_t kept = readNext(day);
    // With 12 kept and no serial given, 12 is taken and 13 written; a given 5 is taken while the
    // kept number stays 12, the larger of 12 and 6.
    const std::uint32_t taken = serial.value_or(kept);
    // Nothing is written for a used-up day.
    if (taken >= kDayUsedUp) return kDayUsedUp;
    if (!write(day, std::max(kept, taken + 1))) return std::nullopt;
    return taken;
}

bool MacSerialStore::write(const std::string& day, std::uint32_t next) {
    // The new content goes to a temporary file that replaces the old one whole.
    std::string temporary = path_ + ".XXXXXX";
    // mkstemp replaces the X's in the string with the name it made; being in the same folder, the
    // file can be renamed over the old one atomically.
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return false;
    const std::string content = "[MacSerial]\nday=" + day + "\nnext=" + std::to_string(next) + "\n";
    // Synced before the rename, so that a crash does not leave the new name on content that never
    // reached the disk.
    const bool written = writeAll(fd, content) && fsync(fd) == 0;
    close(fd);
    if (!written || rename(temporary.c_str(), path_.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

// ---- CsvLog ----

CsvLog::CsvLog(std::string path, std::string header) : path_(std::move(path)), header_(std::move(header)) {}

bool CsvLog::append(std::initializer_list<std::string_view> fields) const {
    if (!platform::makeFolders(folderOf(path_))) return false;
    LockedFile file(path_, O_WRONLY | O_APPEND | O_CREAT, LOCK_EX);
    if (file.fd() < 0) return false;
    std::string lines;
    struct stat st {};
    // The size is checked under the lock, so of several first writers only one adds the header; it
    // goes out together with that writer's record.
    if (fstat(file.fd(), &st) == 0 && st.st_size == 0) lines = "time," + header_ + "\n";
    lines += localTimestamp();
    for (const std::string_view field : fields) {
        // Appended one by one: GCC 12 warns falsely (-Wrestrict) about "," + a temporary at -O3.
        lines += ',';
        lines += csvField(field);
    }
    lines += "\n";
    return writeAll(file.fd(), lines) && fdatasync(file.fd()) == 0;
}

// ---- MacAuditLog ----

MacAuditLog::MacAuditLog(std::string path)
    : log_(std::move(path), "module identifier,module address,MAC sent,result") {}

std::string MacAuditLog::defaultPath() {
    return platform::dataFolder() + "/modkeeper-mac-log.csv";
}

bool MacAuditLog::append(const MacAttempt& attempt, std::string_view result) const {
    // The order must match the column names given to log_ in the constructor.
    return log_.append({attempt.moduleId, attempt.moduleAddress, attempt.mac, result});
}

// ---- UpgradeAuditLog ----

UpgradeAuditLog::UpgradeAuditLog(std::string path)
    : log_(std::move(path), "module identifier,module address,firmware file,result,packets,detail") {}

std::string UpgradeAuditLog::defaultPath() {
    return platform::dataFolder() + "/modkeeper-upgrade-log.csv";
}

bool UpgradeAuditLog::append(const UpgradeRecord& record, std::string_view result, std::string_view packets,
                             std::string_view detail) const {
    return log_.append({record.moduleId, record.moduleAddress, record.file, result, packets, detail});
}

std::string csvField(std::string_view text) {
    std::string field;
    bool quoted = false;
    for (const char c : text) {
        // Unsigned, because bytes of UTF-8 text above 0x7F could be negative as char and pass for
        // control characters.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            field += hex;
        } else if (c == '\\') {
            // Doubled so that a typed "\x0a" stays distinct from an escaped line feed.
            field += "\\\\";
        } else if (c == '"') {
            field += "\"\"";
            quoted = true;
        } else {
            quoted = quoted || c == ',';
            field += c;
        }
    }
    // A field such as a,"b becomes "a,""b". Line breaks need no quotes, as they are already
    // escaped.
    return quoted ? "\"" + field + "\"" : field;
}

}  // namespace upgrade
