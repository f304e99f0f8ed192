// A powered simulated MCU for tests of the firmware units, with the module's end of the serial
// line and of the control socket in the test's hands. The test's thread is the CPU.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fwtest {

using namespace std::chrono_literals;

struct SimBoardOptions {
    bool manualTick = false;
    bool hseFails = false;
    std::optional<std::chrono::milliseconds> crystalStopsAfter = std::nullopt;
};

// One line written to the control socket, and the time of the change it carries.
struct ControlChange {
    std::string line;  // "RST 0" ...
    std::int64_t atUs;
};

class SimBoard {
public:
    // Powers the board on and runs the application's start-up calls before the module driver:
    // clocks, interrupt controller, time base, USART1 at 115200 baud.
    explicit SimBoard(SimBoardOptions options = {});
    ~SimBoard();
    SimBoard(const SimBoard&) = delete;
    SimBoard& operator=(const SimBoard&) = delete;

    // The module's side of the serial line.
    void moduleSends(const std::string& bytes);
    // Reads until `count` bytes came or the time ran out.
    std::string moduleReceives(std::size_t count, std::chrono::milliseconds timeout);
    int moduleFd() const { return serial_[1]; }

    // Lines written to the control socket since the last call, once it has been quiet for a while.
    std::vector<ControlChange> controlChanges(std::chrono::milliseconds quiet = 100ms);

    // Waits until the receive interrupt has taken `count` bytes since power-on.
    bool waitReceived(std::uint64_t count, std::chrono::milliseconds timeout = 5s);

private:
    int serial_[2] = {-1, -1};
    int control_[2] = {-1, -1};
};

}  // namespace fwtest
