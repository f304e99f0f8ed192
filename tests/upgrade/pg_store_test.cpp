// The MAC store shared by the stations of a line, against a PostgreSQL server of its own: started
// in a temporary folder as the unprivileged user nobody, on a Unix socket only. Stations reserving
// at once never get one number twice, every reservation is on record with the station's name, and
// a database that cannot be reached reserves nothing.
#include <algorithm>
#include <numeric>
#include <thread>

#include "pg_mac_store.h"
#include "pg_server.h"

namespace {

class PgStoreTest : public pgtest::PgServerTest {};

std::string macOf(std::uint32_t serial) {
    return "4E:26:12:15:" + std::to_string(serial);
}

TEST_F(PgStoreTest, StationsReservingAtOnceNeverGetOneNumberTwice) {
    constexpr int kStations = 4, kReservations = 25;
    std::vector<std::vector<std::uint32_t>> taken(kStations);
    std::vector<std::thread> stations;
    for (int s = 0; s < kStations; ++s) {
        stations.emplace_back([&, s] {
            upgrade::PgMacStore store(pg.uri);
            for (int i = 0; i < kReservations; ++i) {
                const upgrade::MacReservation r = store.reserve(
                    "26-12-15", {}, {"02:00:00:00:00:0" + std::to_string(s), "192.168.1.199", {}}, macOf);
                if (r.status == upgrade::MacReservation::Status::Reserved)
                    taken[static_cast<size_t>(s)].push_back(r.serial);
            }
        });
    }
    for (std::thread& t : stations) t.join();
    std::vector<std::uint32_t> all;
    for (const auto& numbers : taken) all.insert(all.end(), numbers.begin(), numbers.end());
    std::sort(all.begin(), all.end());
    std::vector<std::uint32_t> expected(kStations * kReservations);
    std::iota(expected.begin(), expected.end(), 0u);
    EXPECT_EQ(all, expected);

    upgrade::PgMacStore store(pg.uri);
    EXPECT_EQ(store.next("26-12-15"), 100u);
    EXPECT_EQ(store.next("26-12-16"), 0u);
    // Every reservation is on record, once, with the station's name.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(pg.query("SELECT count(*), count(DISTINCT mac), min(station), max(station) FROM mac_attempt"
                       " WHERE result = 'reserved'"),
              "100|100|" + std::string(host) + "|" + host + "\n");
    // What came of an attempt is recorded after it; a number asked for past the day's last is
    // not reserved.
    EXPECT_TRUE(store.record({"02:00:00:00:00:00", "192.168.1.199", macOf(0)}, upgrade::MacAuditLog::kTaken));
    EXPECT_EQ(pg.query("SELECT result FROM mac_attempt WHERE mac = '" + macOf(0) + "' ORDER BY id"),
              "reserved\ntaken\n");
    EXPECT_EQ(store.reserve("26-12-15", 10000u, {}, macOf).status,
              upgrade::MacReservation::Status::DayUsedUp);
    EXPECT_EQ(store.reserve("26-12-15", 9999u, {}, macOf).serial, 9999u);
    EXPECT_EQ(store.next("26-12-15"), upgrade::MacStore::kSerialsPerDay);
}

TEST_F(PgStoreTest, ADatabaseThatCannotBeReachedReservesNothing) {
    upgrade::PgMacStore store(pg.uri);
    EXPECT_EQ(store.reserve("26-12-15", {}, {}, macOf).serial, 0u);
    ASSERT_EQ(pg.stop(), "");
    EXPECT_EQ(store.reserve("26-12-15", {}, {}, macOf).status, upgrade::MacReservation::Status::Unavailable);
    EXPECT_EQ(store.next("26-12-15"), std::nullopt);
    EXPECT_FALSE(store.record({}, upgrade::MacAuditLog::kTaken));
}

}  // namespace
