#pragma once
// The module's serial line: a new pty whose other end is linked at a path, or an existing device;
// either way raw 8N1 at 115200 baud, no echo, no line discipline: bytes pass exactly.
#include <string>

#include "frame.h"
#include "unique_fd.h"

namespace modsim {

struct SerialEndpoint {
    UniqueFd io;        // non-blocking; what modsim reads and writes
    UniqueFd keepOpen;  // a pty's other end held open, so the line survives its users coming and going
    std::string name;   // the device or pty path
};

// Makes a pty and links link at its other end (an existing symlink there is replaced).
Checked<SerialEndpoint> openPty(const std::string& link);
Checked<SerialEndpoint> openDevice(const std::string& path);

}  // namespace modsim
