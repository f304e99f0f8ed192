#include "pg_mac_store.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <array>
#include <charconv>

namespace upgrade {

namespace {

// Stations starting at once make the tables one after another (under a lock of the transaction):
// two at once would collide in the catalogue even with IF NOT EXISTS.
constexpr const char* kSchema =
    "BEGIN; SELECT pg_advisory_xact_lock(5000);"
    "CREATE TABLE IF NOT EXISTS mac_serial (day text PRIMARY KEY, next integer NOT NULL);"
    "CREATE TABLE IF NOT EXISTS mac_attempt (id bigserial PRIMARY KEY, at timestamptz NOT NULL DEFAULT now(),"
    " station text NOT NULL, module_id text NOT NULL, module_address text NOT NULL, mac text NOT NULL,"
    " result text NOT NULL); COMMIT";

std::string hostName() {
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) != 0) return "?";
    return name.data();
}

// A query's result, cleared with its scope.
class Result {
public:
    explicit Result(PGresult* r) : r_(r) {}
    ~Result() { PQclear(r_); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    bool ok() const {
        const ExecStatusType s = PQresultStatus(r_);
        return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    }
    // The first field of the first row as a number.
    std::optional<std::uint32_t> number() const {
        if (!ok() || PQntuples(r_) < 1) return std::nullopt;
        const char* text = PQgetvalue(r_, 0, 0);
        const std::string_view v(text);
        std::uint32_t n = 0;
        const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (error != std::errc() || end != v.data() + v.size()) return std::nullopt;
        return n;
    }

private:
    PGresult* r_;
};

// Every value goes as a parameter, never into the text of a statement.
Result run(pg_conn* c, const char* sql, std::initializer_list<std::string> values = {}) {
    std::vector<const char*> params;
    for (const std::string& v : values) params.push_back(v.c_str());
    return Result(
        PQexecParams(c, sql, static_cast<int>(params.size()), nullptr, params.data(), nullptr, nullptr, 0));
}

}  // namespace

PgMacStore::PgMacStore(std::string uri) : uri_(std::move(uri)), station_(hostName()) {}

PgMacStore::~PgMacStore() {
    if (conn_) PQfinish(conn_);
}

pg_conn* PgMacStore::connection() {
    if (conn_ && PQstatus(conn_) == CONNECTION_OK) return conn_;
    if (conn_) PQfinish(conn_);
    conn_ = PQconnectdb(uri_.c_str());
    // The server's notices ("relation already exists") are no news to the user.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    if (PQstatus(conn_) != CONNECTION_OK || !Result(PQexec(conn_, kSchema)).ok()) {
        PQfinish(conn_);
        conn_ = nullptr;
    }
    return conn_;
}

std::optional<std::uint32_t> PgMacStore::next(const std::string& day) {
    pg_conn* c = connection();
    if (!c) return std::nullopt;
    const Result r = run(c, "SELECT coalesce((SELECT next FROM mac_serial WHERE day = $1), 0)", {day});
    if (!r.ok()) return std::nullopt;
    return std::min(r.number().value_or(0), kSerialsPerDay);
}

MacReservation PgMacStore::reserve(const std::string& day, std::optional<std::uint32_t> serial,
                                   const MacAttempt& attempt,
                                   const std::function<std::string(std::uint32_t)>& macOf) {
    MacReservation r;
    pg_conn* c = connection();
    if (!c) return r;
    if (!Result(PQexec(c, "BEGIN")).ok()) return r;
    const auto rollback = [&] { Result(PQexec(c, "ROLLBACK")); };
    // The day's row is locked until the transaction ends: stations reserve one after another.
    const Result kept =
        run(c,
            "INSERT INTO mac_serial (day, next) VALUES ($1, 0) ON CONFLICT (day) DO UPDATE SET"
            " next = mac_serial.next RETURNING next",
            {day});
    const std::optional<std::uint32_t> next = kept.number();
    if (!next) {
        rollback();
        return r;
    }
    const std::uint32_t taken = serial.value_or(*next);
    if (taken >= kSerialsPerDay) {
        rollback();
        r.status = MacReservation::Status::DayUsedUp;
        return r;
    }
    r.serial = taken;
    r.attempt = attempt;
    r.attempt.mac = macOf(taken);
    if (!run(c, "UPDATE mac_serial SET next = greatest(next, $2::integer) WHERE day = $1",
             {day, std::to_string(taken + 1)})
             .ok() ||
        !insertAttempt(r.attempt, MacAuditLog::kReserved) || !Result(PQexec(c, "COMMIT")).ok()) {
        rollback();
        r.status = MacReservation::Status::Unavailable;
        return r;
    }
    r.status = MacReservation::Status::Reserved;
    return r;
}

bool PgMacStore::record(const MacAttempt& attempt, std::string_view result) {
    return connection() && insertAttempt(attempt, result);
}

bool PgMacStore::insertAttempt(const MacAttempt& attempt, std::string_view result) {
    return run(conn_,
               "INSERT INTO mac_attempt (station, module_id, module_address, mac, result)"
               " VALUES ($1, $2, $3, $4, $5)",
               {station_, attempt.moduleId, attempt.moduleAddress, attempt.mac, std::string(result)})
        .ok();
}

std::unique_ptr<MacStore> openMacStore(const std::string& setting, const std::string& serialFile,
                                       const std::string& auditFile) {
    if (setting.empty()) return std::make_unique<FileMacStore>(serialFile, auditFile);
    return std::make_unique<PgMacStore>(setting);
}

}  // namespace upgrade
