#pragma once
// Where the day's MAC serial and the record of every set-MAC attempt are kept: a store the engine
// reserves each number in before its request leaves, so that no address is handed out twice,
// whatever becomes of the request, the program or the station. The file store (the default)
// keeps them in the user's own files and serves the engines of one computer; the database store
// (pg_mac_store.h) serves every station of a line.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "records.h"

namespace upgrade {

struct MacReservation {
    enum class Status {
        Reserved,
        DayUsedUp,    // the serial asked for (or the day's next) is past the day's last
        Unavailable,  // the store cannot be reached or written: nothing reserved
        Unrecorded,   // the number is reserved but its record could not be written
    };
    Status status = Status::Unavailable;
    std::uint32_t serial = 0;
    MacAttempt attempt;  // with the MAC of the number reserved
};

class MacStore {
public:
    // The serial is written as two decimal pairs: a day has the numbers 0 to 9999.
    static constexpr std::uint32_t kSerialsPerDay = MacSerialStore::kDayUsedUp;

    virtual ~MacStore() = default;
    // The day's next serial, kSerialsPerDay when none is left; nothing when the store cannot be
    // reached.
    virtual std::optional<std::uint32_t> next(const std::string& day) = 0;
    // Reserves serial, or the day's next when none is given, for attempt, whose MAC is
    // macOf(number): the day's next moves past the number and the attempt is recorded "reserved",
    // in one step.
    virtual MacReservation reserve(const std::string& day, std::optional<std::uint32_t> serial,
                                   const MacAttempt& attempt,
                                   const std::function<std::string(std::uint32_t)>& macOf) = 0;
    // Records what came of a reserved attempt (MacAuditLog's results); false when it could not.
    virtual bool record(const MacAttempt& attempt, std::string_view result) = 0;
};

// The serial file and the MAC audit log of this computer (MacSerialStore, MacAuditLog).
class FileMacStore final : public MacStore {
public:
    FileMacStore(std::string serialFile, std::string auditFile);

    std::optional<std::uint32_t> next(const std::string& day) override;
    MacReservation reserve(const std::string& day, std::optional<std::uint32_t> serial,
                           const MacAttempt& attempt,
                           const std::function<std::string(std::uint32_t)>& macOf) override;
    bool record(const MacAttempt& attempt, std::string_view result) override;

private:
    MacSerialStore serials_;
    MacAuditLog audit_;
};

}  // namespace upgrade
