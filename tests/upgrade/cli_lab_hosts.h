#pragma once
// modkeeper-cli in the lab against module hosts: modsim, or module_peer.py, a module of the
// tests' own written apart from modsim.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "lab.h"
#include "peers.h"
#include "virtual_module.h"

namespace clilab {

using namespace std::chrono_literals;
using kittest::ChildProcess;
namespace lab = kittest::lab;

// A module host: modsim (logging what it does) or the peer script, with its options, in lab
// module namespace k.
struct Host {
    int k;
    bool peer;  // module_peer.py, else modsim
    std::vector<std::string> options;
};

inline Host modsim(std::vector<std::string> options, int k = 1) {
    return {k, false, std::move(options)};
}
inline Host peer(std::vector<std::string> options, int k = 1) {
    return {k, true, std::move(options)};
}

// What a Python expression over rows, the objects of JSON lines, prints.
inline std::string fromJsonLines(const std::string& lines, const std::string& expression) {
    const std::string script =
        "import json,sys\nrows=[json.loads(l) for l in sys.stdin.read().splitlines()]\nprint(" + expression +
        ")";
    kittest::TempDir dir;
    kittest::writeFile(dir.file("out.json"), lines);
    ChildProcess reader({"bash", "-c", "python3 -c \"$0\" < \"$1\"", script, dir.file("out.json")});
    reader.wait(30s);
    return reader.stdoutText() + reader.stderrText();
}

// Module hosts in the lab's module namespaces, modkeeper-cli runs in this test's own home, and
// a firmware file.
class CliLabHosts : public ::testing::Test {
public:
    void SetUp() override {
        KIT_REQUIRE_LAB();
        forgetRecords();
    }

    // No MAC serial and no audit log of an earlier run.
    static void forgetRecords() {
        std::filesystem::remove_all(std::filesystem::path(configFile("x")).parent_path());
        std::filesystem::remove_all(std::filesystem::path(dataFile("x")).parent_path());
    }

    void start(const std::vector<Host>& hosts) {
        for (const Host& h : hosts) {
            std::vector<std::string> options;
            for (const std::string& o : h.options) options.push_back(o == "IMAGE" ? image : o);
            if (!h.peer) {
                hosts_.push_back(kittest::startLabModule(h.k, options));
                continue;
            }
            options.insert(options.begin(),
                           {"python3", kittest::kitSourceFile("tests/upgrade/module_peer.py")});
            hosts_.push_back(std::make_unique<ChildProcess>(options, lab::moduleNamespace(h.k)));
            ASSERT_TRUE(hosts_.back()->waitForStderr("peer: ready", kittest::kPatience))
                << hosts_.back()->stderrText();
        }
    }
    // The hosts go; a host started next may take the port 5000 of the same namespace.
    void stopHosts() { hosts_.clear(); }
    std::string hostLog(size_t i) const { return hosts_[i]->stderrText(); }
    bool waitForHostLog(size_t i, const std::string& text) const {
        return hosts_[i]->waitForStderr(text, kittest::kPatience);
    }

    std::unique_ptr<ChildProcess> cli(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), kittest::kitBinary("modkeeper-cli"));
        for (std::string& a : arguments) {
            if (a == "FILE") a = firmware;
        }
        return std::make_unique<ChildProcess>(arguments);
    }

    struct Outcome {
        int exitCode;
        std::string out;
        std::string err;
    };
    // Runs modkeeper-cli to its end.
    Outcome run(std::vector<std::string> arguments) {
        const std::unique_ptr<ChildProcess> p = cli(std::move(arguments));
        const std::optional<int> code = p->wait(120s);
        return {code.value_or(-1), p->stdoutText(), p->stderrText()};
    }

    std::string writeFirmware(size_t size) {
        const std::string bytes = kittest::randomBytes(size, static_cast<unsigned>(size));
        kittest::writeFile(firmware, bytes);
        return bytes;
    }

    // The files the CLI keeps for the MAC assignment, in this test's own home.
    static std::string configFile(const char* name) {
        return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Talvo/" + name;
    }
    static std::string dataFile(const char* name) {
        return std::string(std::getenv("XDG_DATA_HOME")) + "/Talvo/" + name;
    }

    kittest::TempDir dir;
    const std::string firmware = dir.file("fw.bin");
    const std::string image = dir.file("image.bin");

private:
    std::vector<std::unique_ptr<ChildProcess>> hosts_;
};

}  // namespace clilab
