#include "data_bridge.h"

#include <sys/socket.h>

#include <cerrno>

#include "inet.h"

namespace modsim {

namespace {

UniqueFd boundSocket(int type, const sockaddr_in& local, std::string& failure) {
    UniqueFd s(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s.valid()) {
        failure = systemError("socket");
        return s;
    }
    int on = 1;
    setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        failure = systemError("bind " + formatAddress(local));
        s.reset();
    }
    return s;
}

sockaddr_in boundAddress(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return a;
}

}  // namespace

DataBridge::DataBridge(kit::SocketNotifier& loop, const Log& log, BridgeSetup setup, SerialPort serial)
    : loop_(loop),
      log_(log),
      setup_(setup),
      serial_(std::move(serial)),
      retry_(loop),
      toNetwork_{"serial -> network", &DataBridge::toNetwork, DataFaults(setup.faults, 0), {}},
      toSerial_{"network -> serial", &DataBridge::toSerial, DataFaults(setup.faults, 1), {}},
      delayed_(loop) {}

DataBridge::~DataBridge() {
    retry_.cancelAll();
    delayed_.cancelAll();
    for (const UniqueFd* fd : {&listener_, &connecting_, &udp_}) {
        if (fd->valid()) loop_.unwatch(fd->get());
    }
    serial_.pauseReading(false);
}

std::string DataBridge::localText() const {
    return formatAddress(makeAddress(setup_.local, setup_.port));
}
std::string DataBridge::peerText() const {
    return formatAddress(makeAddress(setup_.peer, setup_.peerPort));
}

void DataBridge::start() {
    switch (setup_.model) {
        case 0:
            openListener();
            break;
        case 1:
            connectToPeer();
            break;
        default:
            openUdp();
            break;
    }
}

void DataBridge::retryLater(void (DataBridge::*step)()) {
    retry_.cancelAll();
    retry_.after(kRetryDelay, [this, step] { (this->*step)(); });
}

// The first failure of a kind is always told; repeats while retrying only with -v.
void DataBridge::reportFailure(const std::string& what) {
    if (failureReported_) {
        log_.event("data: " + what + ", retrying");
    } else {
        log_.notice("data: " + what + ", retrying every " + std::to_string(kRetryDelay.count()) + " ms");
        failureReported_ = true;
    }
}

void DataBridge::openListener() {
    std::string failure;
    UniqueFd s = boundSocket(SOCK_STREAM, makeAddress(setup_.local, setup_.port), failure);
    if (s.valid() && ::listen(s.get(), 4) != 0) {
        failure = systemError("listen " + localText());
        s.reset();
    }
    if (!s.valid()) {
        reportFailure(failure);
        retryLater(&DataBridge::openListener);
        return;
    }
    listener_ = std::move(s);
    failureReported_ = false;
    log_.notice("data: TCP server listening on " + formatAddress(boundAddress(listener_.get())));
    loop_.watch(listener_.get(), kit::kReadable, [this](int, unsigned) { onAccept(); });
}

void DataBridge::onAccept() {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    UniqueFd fd(
        ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&from), &len, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd.valid()) return;
    if (connection_)
        log_.notice("data: " + connectionPeer_ + " replaced by the newer client " + formatAddress(from));
    connection_.reset();
    adopt(std::move(fd), formatAddress(from));
}

void DataBridge::connectToPeer() {
    std::string failure;
    UniqueFd s = boundSocket(SOCK_STREAM, makeAddress(setup_.local, 0), failure);
    if (!s.valid()) {
        reportFailure(failure);
        retryLater(&DataBridge::connectToPeer);
        return;
    }
    sockaddr_in peer = makeAddress(setup_.peer, setup_.peerPort);
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0 && errno != EINPROGRESS) {
        reportFailure(systemError("connect to " + peerText()));
        retryLater(&DataBridge::connectToPeer);
        return;
    }
    connecting_ = std::move(s);
    loop_.watch(connecting_.get(), kit::kWritable, [this](int, unsigned) { onConnectDone(); });
}

void DataBridge::onConnectDone() {
    int error = 0;
    socklen_t len = sizeof error;
    getsockopt(connecting_.get(), SOL_SOCKET, SO_ERROR, &error, &len);
    loop_.unwatch(connecting_.get());
    UniqueFd fd = std::move(connecting_);
    if (error != 0) {
        errno = error;
        reportFailure(systemError("connect to " + peerText()));
        retryLater(&DataBridge::connectToPeer);
        return;
    }
    failureReported_ = false;
    adopt(std::move(fd), peerText());
}

void DataBridge::adopt(UniqueFd connection, const std::string& peer) {
    connectionPeer_ = peer;
    log_.notice("data: TCP connected with " + peer);
    Stream::Handlers handlers;
    handlers.bytes = [this](std::string_view bytes) { onNetBytes(bytes); };
    handlers.closed = [this](const std::string& why) { connectionClosed(why); };
    handlers.drained = [this] { serial_.pauseReading(false); };
    connection_ = std::make_unique<Stream>(loop_, std::move(connection), std::move(handlers));
}

void DataBridge::connectionClosed(const std::string& why) {
    log_.notice("data: " + connectionPeer_ + (why.empty() ? " closed the connection" : " lost: " + why));
    connection_.reset();
    serial_.pauseReading(false);
    if (setup_.model == 1) retryLater(&DataBridge::connectToPeer);
}

void DataBridge::openUdp() {
    std::string failure;
    UniqueFd s = boundSocket(SOCK_DGRAM, makeAddress(setup_.local, setup_.port), failure);
    if (!s.valid()) {
        reportFailure(failure);
        retryLater(&DataBridge::openUdp);
        return;
    }
    udp_ = std::move(s);
    failureReported_ = false;
    log_.notice("data: UDP on " + formatAddress(boundAddress(udp_.get())) + " with " + peerText());
    loop_.watch(udp_.get(), kit::kReadable, [this](int, unsigned) { onUdpReadable(); });
}

void DataBridge::onUdpReadable() {
    char buffer[65536];
    for (int batch = 0; batch < 64; ++batch) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n =
            ::recvfrom(udp_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return;
        if (from.sin_addr.s_addr != setup_.peer.s_addr || ntohs(from.sin_port) != setup_.peerPort) {
            log_.event("data: refused " + std::to_string(n) + "-byte datagram from " + formatAddress(from) +
                       ", not the configured peer " + peerText());
            continue;
        }
        onNetBytes(std::string_view(buffer, static_cast<std::size_t>(n)));
        if (serial_.congested()) {
            loop_.setInterest(udp_.get(), 0);
            return;
        }
    }
}

// Bytes on their way through the module suffer the faults asked for; without any they pass at once.
void DataBridge::pass(FaultyPath& path, std::string_view bytes) {
    if (!setup_.faults.any()) return (this->*path.forward)(bytes);
    std::vector<DataFaults::Fault> faults;
    std::string damaged = path.faults.apply(bytes, faults);
    for (const DataFaults::Fault& f : faults) {
        log_.notice(std::string("data: fault: ") + path.name + " byte " + std::to_string(f.position) +
                    (f.dropped ? " dropped" : " corrupted"));
    }
    if (setup_.faults.delay.count() == 0) return (this->*path.forward)(damaged);
    // Each release takes the oldest chunk, so the order stays whatever the timers do.
    path.held.push_back(std::move(damaged));
    delayed_.after(setup_.faults.delay, [this, &path] {
        std::string chunk = std::move(path.held.front());
        path.held.pop_front();
        (this->*path.forward)(chunk);
    });
}

void DataBridge::onNetBytes(std::string_view bytes) {
    pass(toSerial_, bytes);
}

void DataBridge::toSerial(std::string_view bytes) {
    if (bytes.empty()) return;
    log_.event("data: " + std::to_string(bytes.size()) + " bytes network -> serial");
    serial_.write(bytes);
    if (serial_.congested() && connection_) connection_->pauseReading(true);
}

void DataBridge::serialDrained() {
    if (connection_) connection_->pauseReading(false);
    if (udp_.valid()) loop_.setInterest(udp_.get(), kit::kReadable);
}

void DataBridge::fromSerial(std::string_view bytes) {
    pass(toNetwork_, bytes);
}

void DataBridge::toNetwork(std::string_view bytes) {
    if (bytes.empty()) return;
    if (udp_.valid()) {
        sockaddr_in peer = makeAddress(setup_.peer, setup_.peerPort);
        if (::sendto(udp_.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&peer),
                     sizeof peer) < 0) {
            log_.event("data: " + std::to_string(bytes.size()) +
                       " serial bytes lost: " + systemError("send to " + peerText()));
        } else {
            log_.event("data: " + std::to_string(bytes.size()) + " bytes serial -> network");
        }
        return;
    }
    if (!connection_) {
        log_.event("data: no TCP peer, " + std::to_string(bytes.size()) + " serial bytes dropped");
        return;
    }
    log_.event("data: " + std::to_string(bytes.size()) + " bytes serial -> network");
    connection_->write(bytes);
    if (connection_ && connection_->congested()) serial_.pauseReading(true);
}

}  // namespace modsim
