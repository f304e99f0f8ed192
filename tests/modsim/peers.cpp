#include "peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <regex>
#include <stdexcept>

namespace modsimtest {

using modsim::UniqueFd;

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

std::uint16_t localPort(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

bool waitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
}

}  // namespace

std::unique_ptr<kittest::ChildProcess> startModsim(std::vector<std::string> args, const std::string& ns) {
    args.insert(args.begin(), kittest::kitBinary("modsim"));
    auto modsim = std::make_unique<kittest::ChildProcess>(args, ns);
    if (!modsim->waitForStderr("modsim: ready", kPatience)) {
        throw std::runtime_error("modsim did not start: " + modsim->stderrText());
    }
    return modsim;
}

bool waitForCount(kittest::ChildProcess& modsim, const std::string& needle, std::size_t count) {
    return kittest::waitUntil(
        [&] {
            std::string text = modsim.stderrText();
            std::size_t found = 0;
            for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
                ++found;
            return found >= count;
        },
        kPatience);
}

std::uint16_t reportedPort(kittest::ChildProcess& modsim, const std::string& marker) {
    std::regex pattern(marker + " [0-9.]+:([0-9]+)");
    std::uint16_t port = 0;
    kittest::waitUntil(
        [&] {
            std::string text = modsim.stderrText();
            for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
                 it != std::sregex_iterator(); ++it) {
                port = static_cast<std::uint16_t>(std::stoi((*it)[1]));
            }
            return port != 0;
        },
        kPatience);
    if (port == 0)
        throw std::runtime_error("modsim did not report \"" + marker + "\": " + modsim.stderrText());
    return port;
}

std::string readUntil(int fd, const std::vector<std::string>& endings, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string got;
    while (waitReadable(fd, deadline)) {
        char buffer[4096];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
        for (const std::string& e : endings) {
            if (got.ends_with(e)) return got;
        }
    }
    return got;
}

std::string readBytes(int fd, std::size_t n, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string got;
    while (got.size() < n && waitReadable(fd, deadline)) {
        std::string buffer(n - got.size(), '\0');
        ssize_t r = ::read(fd, buffer.data(), buffer.size());
        if (r <= 0) break;
        got.append(buffer.data(), static_cast<std::size_t>(r));
    }
    return got;
}

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        check(n > 0, "write");
        done += static_cast<std::size_t>(n);
    }
}

UniqueFd openSerialPeer(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    check(fd.valid(), "open " + path);
    termios t{};
    tcgetattr(fd.get(), &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B115200);
    tcsetattr(fd.get(), TCSANOW, &t);
    return fd;
}

std::string command(int serial, const std::string& line) {
    writeAll(serial, line + "\r\n");
    return readUntil(serial, {"OK\r\n", "ERROR\r\n"});
}

UniqueFd connectUnix(const std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    check(::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "connect " + path);
    return fd;
}

UniqueFd tcpListener(std::uint16_t& port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = loopback(0);
    check(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd.get(), 4) == 0,
          "listen");
    port = localPort(fd.get());
    return fd;
}

UniqueFd acceptWithin(int listener, std::chrono::milliseconds timeout) {
    if (!waitReadable(listener, std::chrono::steady_clock::now() + timeout)) return UniqueFd();
    return UniqueFd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

UniqueFd tcpConnect(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = loopback(port);
    check(::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "connect");
    return fd;
}

UniqueFd udpSocket(std::uint16_t& port) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = loopback(0);
    check(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0, "bind");
    port = localPort(fd.get());
    return fd;
}

void sendUdp(int fd, std::uint16_t port, const std::string& bytes) {
    sockaddr_in a = loopback(port);
    check(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
              static_cast<ssize_t>(bytes.size()),
          "sendto");
}

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(random() & 0xFF);
    return s;
}

}  // namespace modsimtest
