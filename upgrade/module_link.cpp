#include "module_link.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <vector>

#include "own_datagram_filter.h"

namespace upgrade {

// ---- SocketLink ----

SocketLink::SocketLink(kit::SocketNotifier& notifier) : MySocket(std::make_unique<TcmSocket>(notifier)) {
    MySocket->Protocol = cmUDP;
    // A whole string, not a literal assigned: GCC 12 warns falsely (-Wrestrict) about the latter
    // once inlined at -O3.
    MySocket->RemoteHost = std::string("0");
    MySocket->RemotePort = 0;
    MySocket->OnReceive = [this](TcmSocket*, int, std::uint16_t port, std::uint32_t ip, const char* data,
                                 int length) {
        if (receiver_) receiver_(port, ip, data, length);
    };
    // Every time the link opens, the kernel is told to drop what the computer sends itself; the
    // engine ignores those datagrams anyway.
    MySocket->OnActiveChanged = [](TcmSocket* socket) {
        if (socket->Active()) dropDatagramsFrom(socket->Socket(), inet_addr(socket->LocalHost.c_str()));
    };
    MySocket->SetBufferSize(65535);
}

void SocketLink::setLocal(const std::string& host, int port) {
    MySocket->LocalHost = host;
    MySocket->LocalPort = port;
}

void SocketLink::setActive(bool active) {
    MySocket->SetActive(active);
}

void SocketLink::sendTo(std::uint32_t ip, std::uint16_t port, const char* data, int length) {
    MySocket->SendTo(ip, port, data, length);
}

void SocketLink::deliverWaiting() {
    if (!MySocket->Active()) return;
    // The socket does not block: the loop ends with the last datagram waiting.
    char data[2048];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n;
    while ((n = recvfrom(MySocket->Socket(), data, sizeof data - 1, MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &length)) >= 0) {
        data[n] = 0;
        if (receiver_) receiver_(ntohs(from.sin_port), from.sin_addr.s_addr, data, static_cast<int>(n));
        length = sizeof from;
    }
}

// ---- SharedModuleLink ----

class SharedModuleLink::Endpoint final : public ModuleLink {
public:
    Endpoint(SharedModuleLink& shared, std::uint64_t key) : shared_(shared), key_(key) {
        shared_.endpoints_.emplace(key_, this);
    }
    ~Endpoint() override { shared_.endpoints_.erase(key_); }
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    void setLocal(const std::string& host, int port) override {
        // The socket is bound once, for every endpoint.
        if (!shared_.socket_.active()) shared_.socket_.setLocal(host, port);
    }
    void setActive(bool active) override {
        open_ = active;
        if (open_ && !shared_.socket_.active()) shared_.socket_.setActive(true);
    }
    bool active() const override { return open_ && shared_.socket_.active(); }
    void sendTo(std::uint32_t ip, std::uint16_t port, const char* data, int length) override {
        if (active()) shared_.socket_.sendTo(ip, port, data, length);
    }
    void setReceiver(Receiver receiver) override { receiver_ = std::move(receiver); }
    // To every endpoint, as everything the shared socket receives.
    void deliverWaiting() override { shared_.socket_.deliverWaiting(); }

    void deliver(std::uint16_t peerPort, std::uint32_t peerIp, const char* data, int length) const {
        if (open_ && receiver_) receiver_(peerPort, peerIp, data, length);
    }

private:
    SharedModuleLink& shared_;
    const std::uint64_t key_;
    bool open_ = false;
    Receiver receiver_;
};

SharedModuleLink::SharedModuleLink(kit::SocketNotifier& notifier) : socket_(notifier) {
    socket_.setReceiver([this](std::uint16_t port, std::uint32_t ip, const char* data, int length) {
        deliver(port, ip, data, length);
    });
}

SharedModuleLink::~SharedModuleLink() {
    socket_.setActive(false);
}

std::unique_ptr<ModuleLink> SharedModuleLink::endpoint() {
    return std::make_unique<Endpoint>(*this, nextKey_++);
}

void SharedModuleLink::deliver(std::uint16_t peerPort, std::uint32_t peerIp, const char* data, int length) {
    // An engine may close or drop endpoints while it handles a reply: each endpoint is looked up
    // again before its turn.
    std::vector<std::uint64_t> keys;
    keys.reserve(endpoints_.size());
    for (const auto& entry : endpoints_) keys.push_back(entry.first);
    for (const std::uint64_t key : keys) {
        const auto it = endpoints_.find(key);
        if (it != endpoints_.end()) it->second->deliver(peerPort, peerIp, data, length);
    }
}

}  // namespace upgrade
