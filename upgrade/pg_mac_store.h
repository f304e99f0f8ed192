#pragma once
// The MAC store of a production line: the day's serial and the record of every set-MAC attempt in
// a PostgreSQL database that every station uses. A reservation is one transaction (the day's
// next moves past the number and the "reserved" record is written together); records carry the
// station's host name; when the database cannot be reached nothing is reserved, never a number
// guessed locally. The tables are made on first use:
//   mac_serial(day text primary key, next integer)
//   mac_attempt(id bigserial primary key, at timestamptz, station text, module_id text,
//               module_address text, mac text, result text)
#include <memory>
#include <string>

#include "mac_store.h"

struct pg_conn;

namespace upgrade {

class PgMacStore final : public MacStore {
public:
    // uri: a libpq connection URI ("postgresql:///kit?host=/run/pg"); the connection is made when
    // first needed and made again after it broke.
    explicit PgMacStore(std::string uri);
    ~PgMacStore() override;
    PgMacStore(const PgMacStore&) = delete;
    PgMacStore& operator=(const PgMacStore&) = delete;

    std::optional<std::uint32_t> next(const std::string& day) override;
    MacReservation reserve(const std::string& day, std::optional<std::uint32_t> serial,
                           const MacAttempt& attempt,
                           const std::function<std::string(std::uint32_t)>& macOf) override;
    bool record(const MacAttempt& attempt, std::string_view result) override;

private:
    // The open connection with the tables made, or null.
    pg_conn* connection();
    bool insertAttempt(const MacAttempt& attempt, std::string_view result);

    const std::string uri_;
    const std::string station_;
    pg_conn* conn_ = nullptr;
};

// The store a setting names: empty for the file store of this computer (serialFile, auditFile),
// else a PostgreSQL connection URI.
std::unique_ptr<MacStore> openMacStore(const std::string& setting, const std::string& serialFile,
                                       const std::string& auditFile);

}  // namespace upgrade
