// The MAC store shared by the stations of a line, against a PostgreSQL server of its own: started
// in a temporary folder as the unprivileged user nobody, on a Unix socket only. Stations reserving
// at once never get one number twice, every reservation is on record with the station's name, and
// a database that cannot be reached reserves nothing.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <thread>

#include "child_process.h"
#include "pg_mac_store.h"

namespace {

using namespace std::chrono_literals;
using kittest::ChildProcess;

// The server's programs of Debian's packages, or "" when they are not installed.
std::string serverBin() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        if (std::filesystem::exists(entry.path() / "bin/initdb")) return (entry.path() / "bin").string();
    }
    return {};
}

// Runs a command as nobody and waits for it; its output when it failed.
std::string asNobody(std::vector<std::string> command) {
    command.insert(command.begin(), {"runuser", "-u", "nobody", "--"});
    ChildProcess p(command);
    const std::optional<int> code = p.wait(120s);
    return code == 0 ? std::string() : "failed: " + p.stdoutText() + p.stderrText();
}

// A folder nobody can reach: in /tmp itself, since the test's own temporary folder is closed to
// other users. Removed with its scope.
class SharedTempDir {
public:
    SharedTempDir() {
        std::string name = "/tmp/kit-pg.XXXXXX";
        if (mkdtemp(name.data())) path_ = name;
    }
    ~SharedTempDir() {
        std::error_code error;
        if (!path_.empty()) std::filesystem::remove_all(path_, error);
    }
    SharedTempDir(const SharedTempDir&) = delete;
    SharedTempDir& operator=(const SharedTempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

class PgStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        bin = serverBin();
        if (bin.empty()) GTEST_SKIP() << "the PostgreSQL server is not installed (Debian package postgresql)";
        const passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        ASSERT_FALSE(dir.path().empty());
        // The folder belongs to nobody, who runs the server; its socket lives in it.
        ASSERT_EQ(chown(dir.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_exec);
        ASSERT_EQ(asNobody({bin + "/initdb", "-D", dir.file("data"), "-U", "kit", "-A", "trust", "--no-sync"}), "");
        ASSERT_EQ(asNobody({bin + "/pg_ctl", "-D", dir.file("data"), "-l", dir.file("log"), "-w", "-o",
                            "-k " + dir.path() + " -c listen_addresses= -F", "start"}),
                  "");
        started = true;
        uri = "postgresql:///postgres?host=" + dir.path() + "&user=kit";
    }
    void TearDown() override {
        if (started) asNobody({bin + "/pg_ctl", "-D", dir.file("data"), "-m", "immediate", "-w", "stop"});
    }

    // What a query prints, through psql.
    std::string query(const std::string& sql) {
        ChildProcess p({bin + "/psql", uri, "-Atc", sql});
        p.wait(60s);
        return p.stdoutText();
    }

    SharedTempDir dir;
    std::string bin;
    std::string uri;
    bool started = false;
};

const auto macOf = [](std::uint32_t serial) { return "4E:26:12:15:" + std::to_string(serial); };

TEST_F(PgStoreTest, StationsReservingAtOnceNeverGetOneNumberTwice) {
    constexpr int kStations = 4, kReservations = 25;
    std::vector<std::vector<std::uint32_t>> taken(kStations);
    std::vector<std::thread> stations;
    for (int s = 0; s < kStations; ++s) {
        stations.emplace_back([&, s] {
            upgrade::PgMacStore store(uri);
            for (int i = 0; i < kReservations; ++i) {
                const upgrade::MacReservation r =
                    store.reserve("26-12-15", {}, {"02:00:00:00:00:0" + std::to_string(s), "192.168.1.199", {}}, macOf);
                if (r.status == upgrade::MacReservation::Status::Reserved) taken[static_cast<size_t>(s)].push_back(r.serial);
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

    upgrade::PgMacStore store(uri);
    EXPECT_EQ(store.next("26-12-15"), 100u);
    EXPECT_EQ(store.next("26-12-16"), 0u);
    // Every reservation is on record, once, with the station's name.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_EQ(query("SELECT count(*), count(DISTINCT mac), min(station), max(station) FROM mac_attempt"
                    " WHERE result = 'reserved'"),
              "100|100|" + std::string(host) + "|" + host + "\n");
    // What came of an attempt is recorded after it; a number asked for past the day's last is
    // not reserved.
    EXPECT_TRUE(store.record({"02:00:00:00:00:00", "192.168.1.199", macOf(0)}, upgrade::MacAuditLog::kTaken));
    EXPECT_EQ(query("SELECT result FROM mac_attempt WHERE mac = '" + macOf(0) + "' ORDER BY id"), "reserved\ntaken\n");
    EXPECT_EQ(store.reserve("26-12-15", 10000u, {}, macOf).status, upgrade::MacReservation::Status::DayUsedUp);
    EXPECT_EQ(store.reserve("26-12-15", 9999u, {}, macOf).serial, 9999u);
    EXPECT_EQ(store.next("26-12-15"), upgrade::MacStore::kSerialsPerDay);
}

TEST_F(PgStoreTest, ADatabaseThatCannotBeReachedReservesNothing) {
    upgrade::PgMacStore store(uri);
    EXPECT_EQ(store.reserve("26-12-15", {}, {}, macOf).serial, 0u);
    ASSERT_EQ(asNobody({bin + "/pg_ctl", "-D", dir.file("data"), "-m", "immediate", "-w", "stop"}), "");
    started = false;
    EXPECT_EQ(store.reserve("26-12-15", {}, {}, macOf).status, upgrade::MacReservation::Status::Unavailable);
    EXPECT_EQ(store.next("26-12-15"), std::nullopt);
    EXPECT_FALSE(store.record({}, upgrade::MacAuditLog::kTaken));
}

}  // namespace
