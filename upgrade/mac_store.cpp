#include "mac_store.h"

namespace upgrade {

FileMacStore::FileMacStore(std::string serialFile, std::string auditFile)
    : serials_(std::move(serialFile)), audit_(std::move(auditFile)) {}

std::optional<std::uint32_t> FileMacStore::next(const std::string& day) {
    return serials_.next(day);
}

MacReservation FileMacStore::reserve(const std::string& day, std::optional<std::uint32_t> serial,
                                     const MacAttempt& attempt,
                                     const std::function<std::string(std::uint32_t)>& macOf) {
    MacReservation r;
    const std::optional<std::uint32_t> taken = serials_.take(day, serial);
    if (!taken) return r;
    if (*taken >= kSerialsPerDay) {
        r.status = MacReservation::Status::DayUsedUp;
        return r;
    }
    r.serial = *taken;
    r.attempt = attempt;
    r.attempt.mac = macOf(*taken);
    // The number is taken first: a record that cannot be written then leaves it unused, never
    // handed out twice.
    r.status = audit_.append(r.attempt, MacAuditLog::kReserved) ? MacReservation::Status::Reserved
                                                                : MacReservation::Status::Unrecorded;
    return r;
}

bool FileMacStore::record(const MacAttempt& attempt, std::string_view result) {
    return audit_.append(attempt, result);
}

}  // namespace upgrade
