#pragma once
// The peers a test puts around a running modsim: the far end of its serial line, a client of
// its control socket, and plain TCP/UDP sockets. Reads wait with a generous timeout and return
// what arrived, so a failing check shows what was there instead.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "unique_fd.h"

namespace modsimtest {

using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds kPatience = 10s;

// Starts modsim with args (in lab namespace ns when given) and waits for "modsim: ready".
std::unique_ptr<kittest::ChildProcess> startModsim(std::vector<std::string> args, const std::string& ns = {});

// Waits until modsim's stderr holds needle at least count times.
bool waitForCount(kittest::ChildProcess& modsim, const std::string& needle, std::size_t count);

// The last port modsim reported in a stderr line containing marker followed by "ADDR:PORT".
std::uint16_t reportedPort(kittest::ChildProcess& modsim, const std::string& marker);

// Reads from fd until the bytes read end with one of the endings, or n bytes arrived (n > 0),
// or the timeout passes; returns what was read.
std::string readUntil(int fd, const std::vector<std::string>& endings,
                      std::chrono::milliseconds timeout = kPatience);
std::string readBytes(int fd, std::size_t n, std::chrono::milliseconds timeout = kPatience);
void writeAll(int fd, const std::string& bytes);

// The far end of modsim's serial line, raw.
modsim::UniqueFd openSerialPeer(const std::string& path);
// Sends a command line and returns the reply up to its final "OK\r\n" or "ERROR\r\n".
std::string command(int serial, const std::string& line);

modsim::UniqueFd connectUnix(const std::string& path);
modsim::UniqueFd tcpListener(std::uint16_t& port);  // on 127.0.0.1, any free port
modsim::UniqueFd acceptWithin(int listener, std::chrono::milliseconds timeout = kPatience);
modsim::UniqueFd tcpConnect(std::uint16_t port);                     // to 127.0.0.1
modsim::UniqueFd udpSocket(std::uint16_t& port);                     // on 127.0.0.1, any free port
void sendUdp(int fd, std::uint16_t port, const std::string& bytes);  // to 127.0.0.1

std::string randomBytes(std::size_t n, unsigned seed);

}  // namespace modsimtest
