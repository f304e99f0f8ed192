/*
 * Carries datagrams between one UDP socket and the modules. Once open() has succeeded, the event
 * loop calls onReadable(), which hands each datagram to requests_; what that line lets through
 * reaches dispatch(), and the modules' replies go through replies_ to transmit(). Both lines draw
 * on the one dice_, seeded from the setup.
 */
#include "command_port.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>

#include "datagram_io.h"
#include "inet.h"

namespace modsim {

// Members are initialized in the order of their declaration, so dice_ must stay declared ahead of
// requests_ and replies_, which are given it here.
CommandPort::CommandPort(kit::SocketNotifier& loop, const Log& log, CommandPortSetup setup,
                         std::vector<NetModule>& modules)
    : loop_(loop),
      log_(log),
      setup_(setup),
      modules_(modules),
      buffer_(65536),
      delayedReplies_(loop),
      dice_(setup.seed),
      requests_(loop, log, "request from", setup.faults, dice_, [this](const Datagram& d) { dispatch(d); }),
      replies_(loop, log, "reply to", setup.faults, dice_, [this](const Datagram& d) { transmit(d); }) {}

CommandPort::~CommandPort() {
    // The socket is valid only after open() succeeded, and only then is it being watched.
    if (socket_.valid()) loop_.unwatch(socket_.get());
}

std::string CommandPort::where() const {
    return formatAddress(makeAddress(setup_.bindAddress, setup_.port));
}

std::string CommandPort::open() {
    UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s.valid()) return systemError("socket");
    int on = 1;
    // Without this option the kernel refuses to send to 255.255.255.255.
    setsockopt(s.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // Asks the kernel to report the interface each datagram came in on, which a broadcast reply
    // needs.
    setsockopt(s.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in local = makeAddress(setup_.bindAddress, setup_.port);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        return systemError("bind " + where());
    }
    socket_ = std::move(s);
    loop_.watch(socket_.get(), kit::kReadable, [this](int, unsigned) { onReadable(); });
    return {};
}

void CommandPort::onReadable() {
    // A bounded batch per wake-up keeps the serial side responsive under a flood.
    for (int batch = 0; batch < 64; ++batch) {
        kit::DatagramInfo info;
        ssize_t n = kit::receiveDatagram(socket_.get(), buffer_.data(), buffer_.size(), info);
        // An empty datagram gives 0 and is passed on like any other; only a negative result ends
        // the batch.
        if (n < 0) {
            // These mean that nothing is waiting or that a signal interrupted the call, so they
            // are not logged.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                log_.notice(systemError("receive"));
            return;
        }
        requests_.pass({std::string(buffer_.data(), static_cast<std::size_t>(n)), info.from, info.ifindex});
    }
}

void CommandPort::dispatch(const Datagram& request) {
    std::string_view datagram = request.bytes;
    std::string sender = formatAddress(request.peer);
    Checked<Frame> frame = parseFrame(datagram);
    if (!frame.ok()) {
        log_.event("net: refused " + std::to_string(datagram.size()) + "-byte datagram from " + sender +
                   ": " + frame.refusal + " [" + printable(datagram) + "]");
        return;
    }
    // Taken once, so that every module handles the request at the same instant.
    auto now = NetModule::Clock::now();
    for (NetModule& module : modules_) {
        NetModule::Outcome out = module.handle(datagram, frame.value, now);
        log_.event(module.name() + " " + module.id() + ": " + out.what + " (from " + sender + ")");
        // Modules may stay silent, and several may answer the same request, each with its own
        // datagram.
        if (!out.reply) continue;
        Datagram reply{std::move(*out.reply), request.peer, 0};
        // A broadcast reply leaves through the interface the request came in on.
        if (setup_.replyBroadcast) {
            reply.peer.sin_addr.s_addr = htonl(INADDR_BROADCAST);
            reply.ifindex = request.ifindex;
        }
        if (setup_.replyDelay.count() > 0) {
            // The reply is moved into the callback because the local one is gone by the time the
            // delay ends.
            delayedReplies_.after(setup_.replyDelay,
                                  [this, reply = std::move(reply)] { replies_.pass(reply); });
        } else {
            replies_.pass(std::move(reply));
        }
    }
}

void CommandPort::transmit(const Datagram& reply) {
    // A failed send is logged and not repeated; later replies are still tried.
    if (kit::sendDatagram(socket_.get(), reply.bytes.data(), reply.bytes.size(), &reply.peer, 0,
                          reply.ifindex) < 0)
        log_.notice(systemError("reply to " + formatAddress(reply.peer)));
}

}  // namespace modsim
