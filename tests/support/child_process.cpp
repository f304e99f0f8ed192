/*
 * Starts a program with its output redirected to two files in a private temporary folder, then
 * polls those files and the process state. running() reaps the child and stores its exit code
 * once; wait(), signal() and terminate() all rely on it. The waits for output read the whole file
 * again on each round of waitUntil().
 */
#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kittest {

namespace {

// mkdtemp replaces the six X in place, hence the writable data(), and creates the folder for this
// user only. An empty TMPDIR counts as unset.
std::string makeTempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kittest-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

}  // namespace

// The output goes to a folder of the test's own, never to a name another user could plant.
ChildProcess::ChildProcess(std::vector<std::string> argv, std::string ns)
    : logDir_(makeTempDir()), outPath_(logDir_ + "/out"), errPath_(logDir_ + "/err") {
    if (!ns.empty()) {
        argv.insert(argv.begin(), {KIT_NETLAB, "run", ns});
    }
    // The pointers refer into the strings of argv, so argv must not change from here until the
    // spawn; the list has to end with a null pointer.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // No destructor runs for a constructor that throws, so the folder has to go here.
        std::filesystem::remove_all(logDir_);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::to_string(rc));
    }
}

ChildProcess::~ChildProcess() {
    terminate();
    std::error_code ec;
    std::filesystem::remove_all(logDir_, ec);
}

bool ChildProcess::running() {
    if (exitCode_ || pid_ <= 0) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        // A death by signal is reported as a shell does it: SIGKILL (9) gives 137, SIGTERM (15)
        // gives 143. Once the code is stored, the pid is neither waited for nor signalled again,
        // as the system may give the number to another process.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
    waitUntil([this] { return !running(); }, timeout);
    return exitCode_;
}

void ChildProcess::signal(int sig) {
    // A child that has not been reaped keeps its pid, so the number cannot pass to another process
    // between this check and kill().
    if (running()) kill(pid_, sig);
}

void ChildProcess::terminate() {
    if (!running()) return;
    kill(pid_, SIGTERM);
    if (!wait(std::chrono::seconds(2))) {
        kill(pid_, SIGKILL);
        wait(std::chrono::seconds(2));
    }
}

std::string ChildProcess::stdoutText() const {
    return readFile(outPath_);
}
std::string ChildProcess::stderrText() const {
    return readFile(errPath_);
}

bool ChildProcess::waitForText(bool fromStderr, const std::string& text, std::chrono::milliseconds timeout) {
    return waitUntil(
               [&] {
                   // The file is read before running() is asked, so the program may write the text
                   // and exit in between; the second read, after the wait, catches that output.
                   std::string all = fromStderr ? stderrText() : stdoutText();
                   return all.find(text) != std::string::npos || !running();
               },
               timeout) &&
           (fromStderr ? stderrText() : stdoutText()).find(text) != std::string::npos;
}

bool ChildProcess::waitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
    return waitForText(true, text, timeout);
}

bool ChildProcess::waitForStdout(const std::string& text, std::chrono::milliseconds timeout) {
    return waitForText(false, text, timeout);
}

bool ChildProcess::waitForStderrCount(const std::string& text, std::size_t count,
                                      std::chrono::milliseconds timeout) {
    return waitUntil([&] { return countOf(stderrText(), text) >= count; }, timeout);
}

int ChildProcess::waitForReportedPort(const std::string& marker, std::chrono::milliseconds timeout) {
    const std::regex pattern(marker + " [0-9.]+:([0-9]+)");
    int port = 0;
    waitUntil(
        [&] {
            const std::string text = stderrText();
            for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
                 it != std::sregex_iterator(); ++it) {
                // Later matches overwrite earlier ones: port 4000 and then 4001 gives 4001.
                port = std::stoi((*it)[1]);
            }
            return port != 0;
        },
        timeout);
    return port;
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Moves on by one character, so overlapping matches count: "aa" stands twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition comes before the clock, so even a zero timeout tests it once, and it is tested
    // again after the last sleep.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::string kitBinary(const std::string& name) {
    return std::string(KIT_BIN_DIR) + "/" + name;
}

std::string kitSourceFile(const std::string& relative) {
    return std::string(KIT_SOURCE_DIR) + "/" + relative;
}

TempDir::TempDir() : path_(makeTempDir()) {}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened gives an empty string, so polling callers simply try again.
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kittest
