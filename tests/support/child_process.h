#pragma once
// A program started by a test: its output goes to files the test can read, and it is
// ended (SIGTERM, then SIGKILL) when the object goes away.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kittest {

class ChildProcess {
public:
    // Starts argv[0] (looked up in PATH when it has no slash). With ns non-empty the program
    // runs inside that lab namespace.
    explicit ChildProcess(std::vector<std::string> argv, std::string ns = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Waits for the exit; the exit code, or nullopt on timeout (the process keeps running).
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void terminate();  // SIGTERM, wait up to 2 s, then SIGKILL
    void signal(int sig);

    std::string stdoutText() const;
    std::string stderrText() const;
    // Waits until stderr (or stdout) contains text; false on timeout or early exit.
    bool waitForStderr(const std::string& text, std::chrono::milliseconds timeout);
    bool waitForStdout(const std::string& text, std::chrono::milliseconds timeout);
    // Waits until stderr holds text at least count times; false on timeout.
    bool waitForStderrCount(const std::string& text, std::size_t count, std::chrono::milliseconds timeout);
    // The port of the last stderr line that holds marker followed by " ADDRESS:PORT", as a program
    // that was given port 0 reports the port it took; 0 when none came within the timeout.
    int waitForReportedPort(const std::string& marker, std::chrono::milliseconds timeout);

private:
    bool waitForText(bool fromStderr, const std::string& text, std::chrono::milliseconds timeout);
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
    std::string logDir_, outPath_, errPath_;
};

// How many times part stands in text.
std::size_t countOf(const std::string& text, const std::string& part);

// Polls pred every few milliseconds until it holds or the timeout passes.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout);

// Path of a program built by this tree (build/bin/NAME).
std::string kitBinary(const std::string& name);

// Path of a file of this source tree, given relative to its root ("tests/upgrade/module_peer.py").
std::string kitSourceFile(const std::string& relative);

// A fresh empty directory of this user's own under $TMPDIR (or /tmp), removed with its content at
// destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace kittest
