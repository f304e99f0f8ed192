#pragma once
// The network side: UDP port 5000 with broadcast on, shared by every module of this process.
// Each request is parsed once and offered to every module; their replies leave from this port,
// to the sender or, with replyBroadcast, to 255.255.255.255 (through the interface the request
// came in on, so no route is needed), optionally after a delay. Requests and replies both cross
// a faulty line, which loses, duplicates and reorders them when told to.
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "delayed_calls.h"
#include "log.h"
#include "net_module.h"
#include "network_faults.h"
#include "unique_fd.h"

namespace modsim {

inline constexpr std::uint16_t kCommandPort = 5000;

struct CommandPortSetup {
    in_addr bindAddress{};  // INADDR_ANY, or 127.0.0.1 with --loopback
    std::uint16_t port = kCommandPort;
    bool replyBroadcast = false;
    std::chrono::milliseconds replyDelay{0};
    NetworkFaultRates faults;
    std::uint32_t seed = 0;
};

class CommandPort {
public:
    CommandPort(kit::SocketNotifier& loop, const Log& log, CommandPortSetup setup,
                std::vector<NetModule>& modules);
    ~CommandPort();
    CommandPort(const CommandPort&) = delete;
    CommandPort& operator=(const CommandPort&) = delete;

    // Binds and starts listening; the failure text, empty on success.
    std::string open();
    std::string where() const;

private:
    void onReadable();
    void dispatch(const Datagram& request);
    void transmit(const Datagram& reply);

    kit::SocketNotifier& loop_;
    const Log& log_;
    CommandPortSetup setup_;
    std::vector<NetModule>& modules_;
    UniqueFd socket_;
    std::vector<char> buffer_;  // holds the largest UDP datagram, so nothing is cut
    DelayedCalls delayedReplies_;
    FaultDice dice_;
    FaultyLine requests_;
    FaultyLine replies_;
};

}  // namespace modsim
