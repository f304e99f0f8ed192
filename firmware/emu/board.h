// The emulated board: the chip with its core running a firmware image, USART1 on a serial line
// (pty, serial device or socket), the module's reset (PA7) and configuration (PA8) lines reported
// on a control socket, all paced by the wall clock.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "cortex_m3.h"
#include "wall_pacer.h"

namespace emu {

struct BoardOptions {
    int serialFd = -1;   // USART1's line; the board does not own it
    int controlFd = -1;  // gets "RST 0|1" / "CFG 0|1" lines with the time of the change; -1: none
    CrystalOptions crystal;
    bool verbose = false;
};

class Board {
public:
    Board(const FirmwareImage& image, const BoardOptions& options);

    // Runs until the serial line goes away (returns 1, as the chip has nothing left to do) or the
    // emulation faults (returns 3, with the fault on stderr).
    int run();

private:
    void reportControlLine(const char* name, bool high);
    bool readLine();
    void flushLine();
    void systemReset(ResetCause cause);
    // With -v: the firmware's receive error counters and reset cause, when they changed.
    void reportFirmwareCounters();

    BoardOptions options_;
    Chip chip_;
    CortexM3 core_;
    WallPacer pacer_;
    std::string outgoing_;
    std::optional<std::uint32_t> errorCounters_;  // the firmware's Usart1_Errors, if it has them
    std::array<std::uint32_t, 3> lastCounters_{};
    std::optional<std::uint32_t> resetCause_;  // the firmware's Reset_Cause, if it has one
    std::uint8_t lastResetCause_ = 0;
};

}  // namespace emu
