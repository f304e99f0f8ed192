#pragma once
// What modsim tells on stderr: notices always (start-up, listening addresses, failures), events
// only with -v, one line per event. Each line goes out in one write so lines of concurrent
// programs sharing a terminal or file do not interleave.
#include <string>
#include <string_view>

namespace modsim {

class Log {
public:
    explicit Log(bool verbose = false) : verbose_(verbose) {}
    bool verbose() const { return verbose_; }
    void notice(std::string_view line) const;
    void event(std::string_view line) const {
        if (verbose_) notice(line);
    }

private:
    bool verbose_;
};

// Bytes as readable text for a log line: printable ASCII as it is, CR and LF as \r and \n,
// everything else as \xNN; cut after max input bytes with "...".
std::string printable(std::string_view bytes, std::size_t max = 64);

}  // namespace modsim
