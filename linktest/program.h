#pragma once
// The program's start: one instance at a time, then the window until it closes.

// Name of the lock that keeps a second copy from starting.
inline constexpr const char* kInstanceLockName = "Talvo电子测试软件";

// Runs the program in an application object that exists; returns the exit code (always 0).
int runDuoport();
