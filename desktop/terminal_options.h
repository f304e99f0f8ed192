#pragma once
// What the two windows answer on a terminal: --help and --version are printed and end the
// program before any window is made or any display is opened, so they work over ssh, in a
// package check and for help2man. Everything else on the command line is left to Qt. The
// terminal programs print their --version with versionLine too.
#include <optional>
#include <string>
#include <string_view>

namespace desktop {

// The text of --help, and the name printed before the version by --version.
struct TerminalText {
    std::string_view program;
    std::string_view help;
};

// The kit's version (the project's version in the top-level CMakeLists.txt).
std::string_view kitVersion();
// What --version prints, for every program of the kit: "program version" and a line break.
std::string versionLine(std::string_view program);

// When the arguments ask for -h/--help or --version, prints the answer on standard output and
// returns the exit status (0; 1 when standard output cannot be written); otherwise nothing.
std::optional<int> answerTerminalOptions(int argc, const char* const* argv, const TerminalText& text);

}  // namespace desktop
