#pragma once
// The upgrade assistant as a program: one instance at a time, its window, its message loop.
#include "upgrade_engine.h"

// The name of the lock that keeps a second instance from starting.
inline constexpr const char* kModkeeperInstanceLock = "Talvo电子";

// Runs the program on the application object already made: refuses a second instance with a
// message, otherwise shows the main window and runs the message loop until it closes. SIGTERM
// (log-off, shutdown) ends it without the exit confirmation. Returns the exit code, 0.
int runModkeeper(const upgrade::EngineSettings& settings = {});
