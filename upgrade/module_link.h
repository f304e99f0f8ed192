#pragma once
// The upgrade engine's link to the modules: a UDP endpoint on the modules' port through which
// its requests leave and its replies arrive. SocketLink is a link of its own, one socket for one
// engine (the window's). SharedModuleLink is one socket for many engines at once, each with an
// endpoint of its own, so that many modules are upgraded over the one port-5000 socket.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "cmSocket.h"
#include "socket_notifier.h"

namespace upgrade {

class ModuleLink {
public:
    // A datagram that arrived, with its sender.
    using Receiver =
        std::function<void(std::uint16_t peerPort, std::uint32_t peerIp, const char* data, int length)>;

    virtual ~ModuleLink() = default;
    // The local address (dotted) and port the link opens on next.
    virtual void setLocal(const std::string& host, int port) = 0;
    virtual void setActive(bool active) = 0;
    virtual bool active() const = 0;
    // The result is not examined: a lost request shows as a missing reply.
    virtual void sendTo(std::uint32_t ip, std::uint16_t port, const char* data, int length) = 0;
    // Where arriving datagrams go while the link is active.
    virtual void setReceiver(Receiver receiver) = 0;
    // Hands on at once, to the receiver, every datagram that has arrived and waits to be read:
    // what arrived before a request left cannot be its answer.
    virtual void deliverWaiting() = 0;
};

// One engine's own UDP socket, MySocket of the window: broadcasting, a 65535-byte receive buffer,
// and a kernel filter that drops what the computer sends itself, set every time it opens.
class SocketLink final : public ModuleLink {
public:
    explicit SocketLink(kit::SocketNotifier& notifier);

    void setLocal(const std::string& host, int port) override;
    void setActive(bool active) override;
    bool active() const override { return MySocket->Active(); }
    void sendTo(std::uint32_t ip, std::uint16_t port, const char* data, int length) override;
    void setReceiver(Receiver receiver) override { receiver_ = std::move(receiver); }
    void deliverWaiting() override;

private:
    Receiver receiver_;
    std::unique_ptr<TcmSocket> MySocket;
};

// One socket on the modules' port shared by many engines. Each engine gets an endpoint of its own
// (a ModuleLink): every datagram that arrives goes to each open endpoint, and each engine takes
// only the replies of the module it addresses (UpgradeEngine::acceptsReply: the sender's address
// and the identifier the reply names), so each reply reaches its module's engine alone. An
// endpoint opens and closes for its engine only: the socket opens with the first endpoint that
// opens, on the address that one asks for, and stays open while the shared link lives.
class SharedModuleLink {
public:
    explicit SharedModuleLink(kit::SocketNotifier& notifier);
    ~SharedModuleLink();
    SharedModuleLink(const SharedModuleLink&) = delete;
    SharedModuleLink& operator=(const SharedModuleLink&) = delete;

    // A new endpoint, closed until its engine opens it; it must not outlive the shared link.
    std::unique_ptr<ModuleLink> endpoint();
    bool active() const { return socket_.active(); }

private:
    class Endpoint;
    void deliver(std::uint16_t peerPort, std::uint32_t peerIp, const char* data, int length);

    SocketLink socket_;
    std::uint64_t nextKey_ = 1;
    std::map<std::uint64_t, Endpoint*> endpoints_;
};

}  // namespace upgrade
