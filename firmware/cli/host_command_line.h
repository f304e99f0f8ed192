// The command line that hostfw-sim and hostfw-emu share, and their control socket.
#pragma once

#include <chrono>
#include <optional>
#include <string>

struct HostCommandLine {
    std::string serialPath;
    std::string controlPath;
    std::string imagePath;  // hostfw-emu only
    bool hseFails = false;
    std::optional<std::chrono::milliseconds> hseFailsAfter;
    bool verbose = false;
    bool help = false;
    bool version = false;  // print the program's version
};

// Parses the options; --image FILE only with imageOption. False on a usage error.
bool parseHostCommandLine(int argc, char** argv, bool imageOption, HostCommandLine& out);

// Connects to the Unix socket at path, retrying for 5 s while nothing listens there yet; the
// socket, or -1 with errno set.
int connectControlSocket(const std::string& path);
