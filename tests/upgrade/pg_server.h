#pragma once
// A PostgreSQL server of its own for a test: Debian's server programs, started in a folder of
// /tmp as the unprivileged user nobody when the tests run as root (the server refuses root),
// else as the user running them, on a Unix socket in that folder only; stopped at once with the
// test.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace pgtest {

using namespace std::chrono_literals;
using kittest::ChildProcess;

// The server's programs of Debian's packages, or "" when they are not installed.
inline std::string serverBin() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        if (std::filesystem::exists(entry.path() / "bin/initdb")) return (entry.path() / "bin").string();
    }
    return {};
}

// Runs a command as the server's user (nobody in place of root) and waits for it; its output when
// it failed.
inline std::string asServerUser(std::vector<std::string> command) {
    if (geteuid() == 0) command.insert(command.begin(), {"runuser", "-u", "nobody", "--"});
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

// The server: start() makes and starts it ("" when it runs, else why not), the destructor stops it.
class PgServer {
public:
    PgServer() : bin(serverBin()) {}
    ~PgServer() { stop(); }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    bool installed() const { return !bin.empty(); }
    std::string start() {
        if (dir.path().empty()) return "no folder in /tmp";
        // The folder belongs to the server's user; its socket lives in it.
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (!nobody) return "no user nobody";
            if (chown(dir.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return "chown failed";
        }
        std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_exec);
        std::string error =
            asServerUser({bin + "/initdb", "-D", dir.file("data"), "-U", "kit", "-A", "trust", "--no-sync"});
        if (error.empty())
            error = asServerUser({bin + "/pg_ctl", "-D", dir.file("data"), "-l", dir.file("log"), "-w", "-o",
                                  "-k " + dir.path() + " -c listen_addresses= -F", "start"});
        running_ = error.empty();
        return error;
    }
    std::string stop() {
        if (!running_) return {};
        running_ = false;
        return asServerUser({bin + "/pg_ctl", "-D", dir.file("data"), "-m", "immediate", "-w", "stop"});
    }
    // What a query prints, through psql.
    std::string query(const std::string& sql) const {
        ChildProcess p({bin + "/psql", uri, "-Atc", sql});
        p.wait(60s);
        return p.stdoutText();
    }

    const std::string bin;
    SharedTempDir dir;
    const std::string uri = "postgresql:///postgres?host=" + dir.path() + "&user=kit";

private:
    bool running_ = false;
};

class PgServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pg.installed())
            GTEST_SKIP() << "the PostgreSQL server is not installed (Debian package postgresql)";
        ASSERT_EQ(pg.start(), "");
    }

    PgServer pg;
};

}  // namespace pgtest
