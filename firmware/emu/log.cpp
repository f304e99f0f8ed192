/*
 * Formats each message into a fixed buffer behind a time stamp and hands it to stderr unbuffered.
 * Events are dropped before any formatting unless verbose is set.
 */
#include "log.h"

#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace emu {
namespace {

void writeLine(const ChipClock& clock, const char* format, va_list args) {
    // One write per line, so that lines of the emulator and of its peers never interleave.
    char line[400];
    std::int64_t since = clock.nowNs();
    // Whole seconds, then microseconds cut off rather than rounded: 1234567890 ns prints as
    // 1.234567.
    int n = std::snprintf(line, sizeof line, "hostfw-emu: [%4lld.%06lld] ",
                          static_cast<long long>(since / 1000000000),
                          static_cast<long long>(since % 1000000000 / 1000));
    // vsnprintf returns the length it wanted, or a negative value on error, so the count is
    // clamped to what fits, leaving room for the newline.
    int m = std::vsnprintf(line + n, sizeof line - static_cast<std::size_t>(n) - 1, format, args);
    std::size_t length =
        static_cast<std::size_t>(n) +
        std::min(static_cast<std::size_t>(std::max(m, 0)), sizeof line - static_cast<std::size_t>(n) - 2);
    line[length++] = '\n';
    ssize_t written = ::write(STDERR_FILENO, line, length);
    (void)written;
}

}  // namespace

void Log::event(const char* format, ...) const {
    if (!verbose_) return;
    va_list args;
    va_start(args, format);
    writeLine(clock_, format, args);
    va_end(args);
}

void Log::error(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    writeLine(clock_, format, args);
    va_end(args);
}

}  // namespace emu
