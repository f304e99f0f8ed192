#pragma once
// The module's serial configuration commands.
//
// A command is "AT", or "AT+" NAME "=" VALUE, or "AT+" NAME "=?" (a query), ended by CR LF.
// Settings and what a value must be:
//   MODEL     0 TCP server on PORT, 1 TCP client to DIP:DPORT, 2 UDP between PORT and DIP:DPORT
//   GATEWAY, MASK, IP, DIP   dotted IPv4 address
//   PORT      0..65535 (0: any free port, reported on stderr when the data side opens)
//   DPORT     1..65535
//   UART      baud,data bits,stop bits,parity: a standard rate, 5..8, 1..2, 0..2
//   LINKSTAT  query only: 3 when the network link is up, 1 before
// Replies: "OK\r\n" for a setting taken and for "AT"; "+NAME:value\r\nOK\r\n" for a query;
// "ERROR\r\n" for anything else.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace modsim {

struct ModuleConfig {
    int model = 0;
    std::string gateway = "192.168.1.1";
    std::string mask = "255.255.255.0";
    std::string ip = "192.168.1.199";
    std::uint16_t port = 12345;
    std::string dip = "192.168.1.190";
    std::uint16_t dport = 6000;
    std::string uart = "115200,8,1,0";
};

inline constexpr const char* kLinkUpState = "3";
inline constexpr const char* kLinkDownState = "1";

// Executes one command line (without its CR LF) on config; the reply, ending in CR LF.
std::string executeAt(std::string_view line, ModuleConfig& config, bool linkUp);

// Cuts the serial byte stream into command lines at CR LF.
class LineAssembler {
public:
    static constexpr std::size_t kMaxLine = 128;
    // onLine gets each line without its CR LF; a line that grows beyond kMaxLine is given once
    // to onOverlong and the rest of it, up to the next CR LF, is dropped.
    void feed(std::string_view bytes, const std::function<void(std::string_view)>& onLine,
              const std::function<void()>& onOverlong);
    void clear() {
        line_.clear();
        skipping_ = false;
        lastWasCr_ = false;
    }
    // No part of a line is held: the next byte starts one.
    bool atLineStart() const { return line_.empty() && !skipping_; }

private:
    std::string line_;
    bool skipping_ = false;
    bool lastWasCr_ = false;
};

}  // namespace modsim
