// TcmSocket: readiness from the notifier turned into the notification words of the original
// platform, and the receive loop they start.
//
//   SocketNotifier (epoll loop or Qt)
//     |  readiness of one watched descriptor
//     v
//   onReady(fd) -- by the endpoint's phase --> connectFinished | writableStep, readableStep,
//     |                                        priorityStep (in this order, each may end the report)
//     |  one notification word per event
//     v
//   notify(fd, word) -> OnSocketMessage
//     |  read    -> receiveLoop -> Receive -> OnReceive, again while reads fill the room
//     |  write   -> a client/UDP declares itself active (OnActiveChanged); a server lists the
//     |             connection (OnAccept)
//     |  accept  -> Accept: the new connection becomes an endpoint of its own
//     |  close   -> a server drops the connection (OnDiscard) and releases it; others Close
//     |  other   -> OnError with the notice
//     v
//   the owner's handlers: they may send, Close, Open again, or destroy the component
//
// Whatever raises an event takes a witness of the endpoint's (or the component's) Lifetime first
// and goes on only while it is alive. An endpoint's life ends when it is closed, when a new
// socket takes its place, and with the component, so that one check covers each of these.
//
// Readiness and the words it becomes:
//   listening socket readable            -> accept (8)
//   connect finished (writable, SO_ERROR) -> connect (16) then write (2); failure: connect with the
//                                           error in the upper 16 bits
//   stream readable: data -> read (1); at its end (peeked) 0 -> close (32), error -> close with
//                    the error in the upper 16 bits
//   datagram readable                    -> read (1)
//   writable                             -> write (2), one-shot: re-armed when a send would block
//   exceptional condition                -> out-of-band (4)
//
// Read and out-of-band are re-armed by the next receive call, as on the original platform: data
// that nobody reads raises no further notifications.
#include <sys/socket.h>

#include <cerrno>

#include "cmSocket.h"
#include "winsock_errors.h"

void TcmSocket::watchEndpoint(int fd, Phase phase) {
    FEndpoints.erase(fd);
    Endpoint& e = FEndpoints.try_emplace(fd).first->second;
    e.phase = phase;
    FNotifier.watch(fd, 0, [this](int readyFd, unsigned ready) { onReady(readyFd, ready); });
    applyInterest(fd);
}

void TcmSocket::forgetEndpoint(int fd) {
    FNotifier.unwatch(fd);
    FEndpoints.erase(fd);
}

TcmSocket::Endpoint* TcmSocket::endpoint(int fd) {
    auto it = FEndpoints.find(fd);
    return it == FEndpoints.end() ? nullptr : &it->second;
}

kit::Lifetime::Witness TcmSocket::witnessOf(int fd) {
    const Endpoint* e = endpoint(fd);
    return e ? e->life.witness() : kit::Lifetime::Witness{};
}

void TcmSocket::applyInterest(int fd) {
    const Endpoint* e = endpoint(fd);
    if (!e) return;
    unsigned interest = 0;
    switch (e->phase) {
        case Phase::Unconnected:
        case Phase::Finished:
            break;
        case Phase::Listening:
            if (!FAcceptPause->isActive()) interest = kit::kReadable;
            break;
        case Phase::Connecting:
            interest = kit::kWritable;
            break;
        case Phase::Datagram:
        case Phase::Connected:
            if (e->readArmed) interest |= kit::kReadable;
            if (e->oobArmed && e->phase == Phase::Connected) interest |= kit::kPriority;
            if (e->writeArmed || !e->pendingOut.empty()) interest |= kit::kWritable;
            break;
    }
    FNotifier.setInterest(fd, interest);
}

void TcmSocket::notify(int fd, unsigned word) {
    TMessage m;
    m.Msg = WM_SOCKET_NOTIFY;
    m.WParam = static_cast<std::uintptr_t>(fd);
    m.LParam = static_cast<std::intptr_t>(word);
    OnSocketMessage(m);
}

// One readiness report of an endpoint, one step per event, in the order the original platform
// delivers them; a step that ends the endpoint ends the report.
void TcmSocket::onReady(int fd, unsigned ready) {
    Endpoint* e = endpoint(fd);
    if (!e) return;
    const EndpointRef ref{fd, e->life.witness()};
    switch (e->phase) {
        case Phase::Unconnected:
        case Phase::Finished:
            return;
        case Phase::Listening:
            if (ready & kit::kReadable) notify(fd, cmNotify::Accept);
            return;
        case Phase::Connecting:
            return connectFinished(ref);
        case Phase::Datagram:
        case Phase::Connected:
            break;
    }
    if (!writableStep(ref, ready)) return;
    if (!readableStep(ref, ready)) return;
    priorityStep(ref, ready);
}

// A non-blocking connect has finished (the socket became writable): connect, then the first
// write; a failure is the connect notification with its error and ends the endpoint's events.
void TcmSocket::connectFinished(const EndpointRef& ref) {
    Endpoint* e = endpoint(ref.fd);
    int err = 0;
    socklen_t len = sizeof err;
    getsockopt(ref.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    FConnectTimer->stop();
    if (err != 0) {
        e->phase = Phase::Finished;
        applyInterest(ref.fd);
        notify(ref.fd, cmNotify::wordOf(cmNotify::Connect, kit::winsockCode(err)));
        return;
    }
    e->phase = Phase::Connected;
    e->writeArmed = false;
    e->firstWrite = false;
    socklen_t peerLength = sizeof e->peer;
    e->peerKnown = getpeername(ref.fd, reinterpret_cast<sockaddr*>(&e->peer), &peerLength) == 0;
    applyInterest(ref.fd);
    notify(ref.fd, cmNotify::Connect);
    if (!ref.lives()) return;
    notify(ref.fd, cmNotify::Write);
}

// Writable: queued stream bytes go out first; the one-shot write notification follows once
// nothing is queued. A new socket's first write notification precedes its first read, whichever
// readiness the loop reports first.
bool TcmSocket::writableStep(const EndpointRef& ref, unsigned ready) {
    Endpoint* e = endpoint(ref.fd);
    if (!(ready & kit::kWritable) && !e->firstWrite) return true;
    e->firstWrite = false;
    if (!e->pendingOut.empty()) {
        flushPending(ref.fd);
        if (!ref.lives()) return false;
        e = endpoint(ref.fd);
    }
    if (!e->pendingOut.empty() || !e->writeArmed) return true;
    e->writeArmed = false;
    applyInterest(ref.fd);
    notify(ref.fd, cmNotify::Write);
    return ref.lives();
}

// Readable: data (read), or on a stream that may have ended a look at what is waiting: its end
// (close) or an error (close with the error). The close is told once.
bool TcmSocket::readableStep(const EndpointRef& ref, unsigned ready) {
    Endpoint* e = endpoint(ref.fd);
    if (!(ready & kit::kReadable) || !e->readArmed) return true;
    unsigned word = cmNotify::Read;
    if (e->phase == Phase::Connected && (ready & kit::kMaybeClosed)) {
        char probe;
        const long n = recv(ref.fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
        if (n == 0) word = cmNotify::Close;
        if (n < 0) word = cmNotify::wordOf(cmNotify::Close, kit::winsockCode(errno));
        if (n <= 0) e->phase = Phase::Finished;
    }
    e->readArmed = false;
    notify(ref.fd, word);
    if (!ref.lives()) return false;
    applyInterest(ref.fd);  // stays silent unless the handlers received
    return true;
}

// Out-of-band data is announced, not read; the next receive call re-arms the announcement. An
// error or hang-up is reported as every readiness: only urgent data that is really there (or on
// its way) is announced, so a reset arriving with data raises no out-of-band notification.
void TcmSocket::priorityStep(const EndpointRef& ref, unsigned ready) {
    Endpoint* e = endpoint(ref.fd);
    if (!(ready & kit::kPriority) || !e->oobArmed || e->phase != Phase::Connected) return;
    e->oobArmed = false;
    applyInterest(ref.fd);
    if (hasUrgentData(ref.fd)) notify(ref.fd, cmNotify::Oob);
}

bool TcmSocket::hasUrgentData(int fd) {
    char urgent;
    const long n = recv(fd, &urgent, 1, MSG_OOB | MSG_PEEK | MSG_DONTWAIT);
    return n > 0 || (n < 0 && errno == EAGAIN);
}

void TcmSocket::receiveLoop(int socket) {
    if (!OnReceive) return;
    const kit::Lifetime::Witness life = witnessOf(socket);
    // A peer that sends faster than the handlers take the data would keep this loop going for
    // as long as it sends: after a bounded number of full reads the loop returns to the event
    // loop, and the data still waiting raises the next read notification.
    constexpr int kMaxFullReads = 16;
    int reads = 0;
    int n = 0;
    int room = 0;
    do {
        // A handler may replace the buffer: this pass keeps the one it reads into.
        const std::shared_ptr<char[]> buffer = FBuffer;
        if (!buffer) return;
        if (!RelayDump || FBufOffset >= FMaxBufSize) FBufOffset = 0;
        room = FMaxBufSize - FBufOffset;
        n = Receive(buffer.get() + FBufOffset, room, socket, reinterpret_cast<sockaddr*>(&FAddr));
        if (!life.alive()) return;
        if (n > 0) {
            FBufOffset += n;
            buffer[FBufOffset] = 0;
            raise(OnReceive, socket, ntohs(FAddr.sin_port), FAddr.sin_addr.s_addr,
                  static_cast<const char*>(buffer.get() + FBufOffset - n), n);
            if (!life.alive()) return;
        }
    } while (n > 0 && n == room && ++reads < kMaxFullReads);
}
