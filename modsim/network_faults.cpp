#include "network_faults.h"

#include "inet.h"

namespace modsim {

FaultyLine::FaultyLine(kit::SocketNotifier& loop, const Log& log, std::string what, NetworkFaultRates rates,
                       FaultDice& dice, Deliver deliver)
    : log_(log),
      what_(std::move(what)),
      rates_(rates),
      dice_(dice),
      deliver_(std::move(deliver)),
      holdLimits_(loop) {}

void FaultyLine::note(const Datagram& datagram, const char* fault) const {
    log_.event("net: " + what_ + " " + formatAddress(datagram.peer) + " " + fault);
}

void FaultyLine::pass(Datagram datagram) {
    if (!rates_.any()) {
        deliver_(datagram);
        return;
    }
    bool lost = dice_.roll(rates_.loss);
    bool duplicated = dice_.roll(rates_.duplicate);
    bool reordered = dice_.roll(rates_.reorder);
    if (lost) {
        note(datagram, "lost (--loss)");
        return;
    }
    if (duplicated) note(datagram, "duplicated (--duplicate)");
    int copies = duplicated ? 2 : 1;
    if (reordered) {
        note(datagram, "held back (--reorder)");
        for (int i = 0; i < copies; ++i) held_.push_back(datagram);
        holdLimits_.after(kReorderHold, [this] { releaseHeld(); });
        return;
    }
    for (int i = 0; i < copies; ++i) deliver_(datagram);
    releaseHeld();
}

void FaultyLine::releaseHeld() {
    // Taken out first: delivering may pass further datagrams through this line.
    std::vector<Datagram> held = std::move(held_);
    held_.clear();
    for (const Datagram& d : held) deliver_(d);
}

}  // namespace modsim
