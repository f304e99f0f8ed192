/*
 * Builds a simulated MCU around two socket pairs, one for the serial line and one for control
 * changes. End 0 of each pair goes to the simulator and end 1 stays with the test. The constructor
 * powers the board on before running the firmware's own set-up calls, and both reading methods
 * share one helper with a deadline.
 */
#include "sim_board.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "board.h"
#include "child_process.h"

extern "C" {
#include "main.h"
#include "usart.h"
}

namespace fwtest {

SimBoard::SimBoard(SimBoardOptions options) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, serial_) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control_) != 0) {
        throw std::runtime_error("socketpair");
    }
    hostsim::BoardOptions board;
    board.serialFd = serial_[0];
    board.controlFd = control_[0];
    board.manualTick = options.manualTick;
    board.hseFails = options.hseFails;
    board.crystalStopsAfter = options.crystalStopsAfter;
    hostsim::powerOn(board);
    // These counters are globals that outlive a board, so a later test in the same process would
    // otherwise inherit old counts.
    Timer2_Counter = 0;
    Send_Delay_Counter = 0;
    RCC_Configuration();
    NVIC_Configuration();
    Timer2_Init_Config();
    USART1_Init_Config(115200);
}

SimBoard::~SimBoard() {
    hostsim::powerOff();
    // All four ends are owned here; the simulator's two stay open until it is powered off.
    for (int fd : {serial_[0], serial_[1], control_[0], control_[1]}) close(fd);
}

void SimBoard::moduleSends(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = write(serial_[1], bytes.data() + sent, bytes.size() - sent);
        if (n <= 0) throw std::runtime_error("module side write");
        sent += static_cast<std::size_t>(n);
    }
}

namespace {
std::string readFor(int fd, std::size_t count, std::chrono::milliseconds timeout) {
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // A negative timeout would make poll wait forever, so a passed deadline ends the loop
        // first; whatever came so far is returned.
        if (left.count() < 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[4096];
        // Capped at what is still wanted, so surplus bytes stay in the socket for the next call.
        ssize_t n = read(fd, buf, std::min(sizeof buf, count - got.size()));
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}
}  // namespace

std::string SimBoard::moduleReceives(std::size_t count, std::chrono::milliseconds timeout) {
    return readFor(serial_[1], count, timeout);
}

std::vector<ControlChange> SimBoard::controlChanges(std::chrono::milliseconds quiet) {
    std::string all;
    // An empty round means a whole quiet interval passed without a byte.
    for (std::string more; !(more = readFor(control_[1], 4096, quiet)).empty();) all += more;
    // "RST 0 @123456\n": the line, then the time of the change.
    std::vector<ControlChange> changes;
    std::istringstream lines(all);
    for (std::string line; std::getline(lines, line);) {
        std::size_t at = line.find(" @");
        if (at == std::string::npos) throw std::runtime_error("control line without its time: " + line);
        // For "RST 0 @123456", at is 5: the line is "RST 0" and the number starts at index 7.
        changes.push_back({line.substr(0, at), std::stoll(line.substr(at + 2))});
    }
    return changes;
}

bool SimBoard::waitReceived(std::uint64_t count, std::chrono::milliseconds timeout) {
    return kittest::waitUntil([&] { return hostsim::bytesReceived() >= count; }, timeout);
}

}  // namespace fwtest
