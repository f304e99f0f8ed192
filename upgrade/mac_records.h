#pragma once
// What lasts of MAC assignment beyond a run, shared by the window, modkeeper-cli and any number
// of engines at once: the next serial number of the day, so that a restart never hands out an
// address again, and the audit log of every set-MAC attempt.
#include <cstdint>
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

    // The next serial number of day (any text naming the day), 0 when none is kept for it.
    std::uint16_t next(const std::string& day) const;
    // Records that the serial numbers of day below next are used: the kept number becomes the
    // larger of the two. Returns the number kept now; next itself when the file cannot be written.
    std::uint16_t advanceTo(const std::string& day, std::uint16_t next);

private:
    // The kept number, read without taking the lock.
    std::uint16_t readNext(const std::string& day) const;

    std::string path_;
};

// One set-MAC attempt as the audit log records it.
struct MacAttempt {
    std::string moduleId;
    std::string moduleAddress;  // dotted; empty when no module was chosen from the list
    std::string mac;            // the six fields as sent, joined by ":"
};

// The audit log: a CSV file with the columns time, module identifier, module address, MAC sent
// and result, one line per event, appended whole under a lock.
class MacAuditLog {
public:
    // Results.
    static constexpr std::string_view kSent = "sent";         // the request is about to leave
    static constexpr std::string_view kTaken = "taken";       // the module answered "OK"
    static constexpr std::string_view kRefused = "refused";   // it answered without "OK"
    static constexpr std::string_view kNoReply = "no reply";  // nothing came before the engine moved on

    // path: the file (its folder is made when needed); the default is modkeeper-mac-log.csv in
    // the data folder.
    explicit MacAuditLog(std::string path = defaultPath());
    static std::string defaultPath();

    // False when the line could not be written.
    bool append(const MacAttempt& attempt, std::string_view result) const;

private:
    std::string path_;
};

// A CSV field: quoted when it holds a comma, quote or line break, with quotes doubled; control
// characters written as \xNN so that every record is one line.
std::string CsvField(std::string_view text);

}  // namespace upgrade
