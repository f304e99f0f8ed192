#pragma once
// What lasts beyond a run, shared by the window, modkeeper-cli and any number of engines at once:
// the next MAC serial number of the day, so that a restart never hands out an address again, and
// the audit logs of every set-MAC attempt and every firmware upgrade.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace upgrade {

// The next serial number of a day, kept in a small settings file. Every change is made under a
// lock and only ever moves the number forward, so engines of several processes can share it.
class MacSerialStore {
public:
    // path: the file (its folder is made when needed); the default is modkeeper-mac.ini in the
    // settings folder.
    explicit MacSerialStore(std::string path = defaultPath());
    static std::string defaultPath();

    // Past the last serial number: every number of the day is used. The serial is written as two
    // decimal pairs ("12:34"), so a day has the numbers 0 to 9999; none is handed out twice.
    static constexpr std::uint32_t kDayUsedUp = 10000;

    // The next serial number of day (any text naming the day), 0 when none is kept for it,
    // kDayUsedUp when none is left.
    std::uint32_t next(const std::string& day) const;
    // Records that the serial numbers of day below next (at most kDayUsedUp) are used: the kept
    // number becomes the larger of the two. Returns the number kept now; next itself when the file
    // cannot be written.
    std::uint32_t advanceTo(const std::string& day, std::uint32_t next);
    // Takes serial, or the day's next when none is given, in one step under the lock: the kept
    // number moves past it. Returns the number taken, kDayUsedUp when it is past the day's last,
    // nothing when the file cannot be written.
    std::optional<std::uint32_t> take(const std::string& day, std::optional<std::uint32_t> serial);

private:
    // The kept number, read without taking the lock.
    std::uint32_t readNext(const std::string& day) const;
    // Writes next as the day's kept number (the lock held); false when the file cannot be written.
    bool write(const std::string& day, std::uint32_t next);

    std::string path_;
};

// An append-only CSV file: a header line, then one line per record, each beginning with its
// time (ISO 8601, local time with its offset), appended whole under a lock and synced before
// append returns, so that several engines and processes can write at once.
class CsvLog {
public:
    // path: the file (its folder is made when needed); header: the column names after "time".
    CsvLog(std::string path, std::string header);

    // False when the line could not be written.
    bool append(std::initializer_list<std::string_view> fields) const;

private:
    std::string path_;
    std::string header_;
};

// One set-MAC attempt as the audit log records it.
struct MacAttempt {
    std::string moduleId;
    std::string moduleAddress;  // dotted; empty when no module was chosen from the list
    std::string mac;            // the six fields as sent, joined by ":"
};

// The MAC audit log: time, module identifier, module address, MAC sent and result.
class MacAuditLog {
public:
    // Results. The number is reserved before the request leaves: whatever comes of it, it is
    // never handed out again.
    static constexpr std::string_view kReserved = "reserved";  // the request is about to leave
    static constexpr std::string_view kTaken = "taken";        // the module answered "OK"
    // It answered without "OK": it kept its address, and the number stays unused.
    static constexpr std::string_view kRefused = "refused (number unused)";
    // Nothing came before the engine moved on: the module may have taken the address, so its
    // serial number is not handed out again.
    static constexpr std::string_view kNoReply = "no reply (number skipped)";

    // path: the file; the default is modkeeper-mac-log.csv in the data folder.
    explicit MacAuditLog(std::string path = defaultPath());
    static std::string defaultPath();

    bool append(const MacAttempt& attempt, std::string_view result) const;

private:
    CsvLog log_;
};

// One firmware upgrade as the audit log records it.
struct UpgradeRecord {
    std::string moduleId;
    std::string moduleAddress;  // dotted; empty when no module was chosen from the list
    std::string file;           // the firmware file's path as given
};

// The upgrade audit log: time, module identifier, module address, firmware file, result, packets
// sent of all ("12/2560"; empty before the file was read) and detail (the new version, or the
// message that ended the upgrade).
class UpgradeAuditLog {
public:
    // Results.
    static constexpr std::string_view kStarted = "started";  // before the upgrade start leaves
    static constexpr std::string_view kDone = "done";        // the new firmware answered
    static constexpr std::string_view kFailed = "failed";    // the upgrade ended with a failure
    // Every packet was taken, but no firmware other than the bootloader answered the version
    // query: the module may not run the new firmware.
    static constexpr std::string_view kNoNewFirmware = "new firmware silent";
    // Stopped by the user: the module may wait in its bootloader.
    static constexpr std::string_view kInterrupted = "interrupted";

    // path: the file; the default is modkeeper-upgrade-log.csv in the data folder.
    explicit UpgradeAuditLog(std::string path = defaultPath());
    static std::string defaultPath();

    bool append(const UpgradeRecord& record, std::string_view result, std::string_view packets,
                std::string_view detail) const;

private:
    CsvLog log_;
};

// A CSV field: quoted when it holds a comma, quote or line break, with quotes doubled; control
// characters written as \xNN so that every record is one line.
std::string csvField(std::string_view text);

}  // namespace upgrade
