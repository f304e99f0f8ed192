#pragma once
// Faults of the network between the computer and the modules, on modsim's own UDP side so that
// tests need no relay: datagrams lost, duplicated or overtaken, each with its own probability, on
// what arrives (requests) and on what leaves (replies). One generator seeded by --seed decides
// every fault, three draws per datagram whatever they decide, so a seed repeats the same faults
// for the same traffic.
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "delayed_calls.h"
#include "log.h"

namespace modsim {

struct NetworkFaultRates {
    double loss = 0;       // --loss P: a datagram is dropped (probability 0..1)
    double duplicate = 0;  // --duplicate P: a datagram is passed on twice, back to back
    double reorder = 0;    // --reorder P: a datagram is held back until the next one of its
                           // direction has gone past it, or kReorderHold has passed
    bool any() const { return loss > 0 || duplicate > 0 || reorder > 0; }
};

// The longest a held-back datagram waits for one to overtake it.
inline constexpr std::chrono::milliseconds kReorderHold{10};

struct Datagram {
    std::string bytes;
    sockaddr_in peer{};  // sender of a request, destination of a reply
    int ifindex = 0;
};

// The decisions: uniform draws in [0, 1) from a Mersenne twister, whose sequence the standard
// fixes, so a seed means the same on every build.
class FaultDice {
public:
    explicit FaultDice(std::uint32_t seed) : engine_(seed) {}
    bool roll(double probability) { return engine_() / 4294967296.0 < probability; }

private:
    std::mt19937 engine_;
};

// One direction of the faulty network: every datagram passed in reaches deliver zero, one or two
// times, possibly after the datagram that follows it. Without faults it reaches deliver at once.
class FaultyLine {
public:
    using Deliver = std::function<void(const Datagram&)>;
    // what names the datagrams in the log ("request from", "reply to").
    FaultyLine(kit::SocketNotifier& loop, const Log& log, std::string what, NetworkFaultRates rates,
               FaultDice& dice, Deliver deliver);

    void pass(Datagram datagram);
    std::size_t heldBack() const { return held_.size(); }

private:
    void releaseHeld();
    void note(const Datagram& datagram, const char* fault) const;

    const Log& log_;
    std::string what_;
    NetworkFaultRates rates_;
    FaultDice& dice_;
    Deliver deliver_;
    std::vector<Datagram> held_;
    DelayedCalls holdLimits_;
};

}  // namespace modsim
