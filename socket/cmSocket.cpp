// TcmSocket: object, lifecycle, connection list, dispatch and error reporting.
#include "cmSocket.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "winsock_errors.h"

namespace {

int gInstanceCount = 0;
bool gWsaStarted = false;

struct ModeSocket {
    int type;
    int protocol;
};

ModeSocket socketOf(TcmSocketProtocol mode) {
    switch (mode) {
        case cmICMP:
            return {SOCK_RAW, IPPROTO_ICMP};
        case cmIGMP:
            return {SOCK_RAW, IPPROTO_IGMP};
        case cmUDP:
            return {SOCK_DGRAM, IPPROTO_UDP};
        case cmRawIP:
            return {SOCK_RAW, IPPROTO_RAW};
        case cmTcpServer:
        case cmTcpClient:
            return {SOCK_STREAM, IPPROTO_TCP};
    }
    return {SOCK_DGRAM, IPPROTO_UDP};
}

}  // namespace

TcmSocket::TcmSocket(kit::SocketNotifier& notifier) : FNotifier(notifier) {
    // Starting the socket library cannot fail here (see wsa_startup), so every instance counts.
    wsa_startup();
    ++gInstanceCount;
    FConnections = std::make_unique<cm_Server_Connections>();
    FAcceptPause = FNotifier.createTimer([this] {
        FAcceptPause->stop();
        applyInterest(FSocket);
    });
    FConnectTimer = FNotifier.createTimer([this] { connectTimedOut(); });
}

TcmSocket::~TcmSocket() {
    FDestroying = true;
    FLife.end();
    Close();
    if (--gInstanceCount == 0) gWsaStarted = false;
    SetBufferSize(0);
    free_connection_list(FConnections, false);
}

int TcmSocket::InstanceCount() {
    return gInstanceCount;
}
bool TcmSocket::WsaStarted() {
    return gWsaStarted;
}

bool TcmSocket::wsa_startup() {
    // The system's sockets need no start-up; the flag keeps the designed bookkeeping.
    gWsaStarted = true;
    return gWsaStarted;
}

int TcmSocket::Create(TcmSocketProtocol mode) {
    Protocol = mode;
    const kit::Lifetime::Witness life = FLife.witness();
    Close();
    if (!life.alive()) return -1;
    const ModeSocket s = socketOf(mode);
    const int fd = socket(AF_INET, s.type | SOCK_NONBLOCK | SOCK_CLOEXEC, s.protocol);
    if (fd == -1) {
        // Reported with nothing left to do here: a handler may even have opened the component.
        checkResult(fd, "socket() failed", errno);
        return -1;
    }
    FSocket = fd;
    watchEndpoint(FSocket, s.type == SOCK_STREAM ? Phase::Unconnected : Phase::Datagram);
    return FSocket;
}

void TcmSocket::Open() {
    if (FActive) return;
    if (Create(Protocol) == -1) return;
    // Each step below may report an error whose path closes the socket, or whose handler
    // reopens or destroys the component: then this Open is over.
    const kit::Lifetime::Witness own = witnessOf(FSocket);
    auto overtaken = [&] { return !own.alive(); };

    int on = 1;
    if (Protocol == cmUDP) setsockopt(FSocket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // A server listens again on its port at once, although connections it closed are still
    // winding down there (TIME_WAIT); a port another program holds still fails to bind.
    if (Protocol == cmTcpServer) setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (LocalHost.empty() || LocalHost == "0") LocalHost = HostIP(0xFFFFFFFFu);
    const bool bound = Bind(LocalHost.c_str(), static_cast<unsigned>(LocalPort));
    if (overtaken()) return;
    FBound = bound;
    if (FBound) {
        bool active = FActive;
        switch (Protocol) {
            case cmTcpServer:
                active = Listen(SOMAXCONN);
                break;
            case cmTcpClient:
                active = Connect(RemoteHost.c_str(), static_cast<unsigned>(RemotePort));
                break;
            case cmUDP:
                active = !RemoteHost.empty() && RemotePort > 0
                             ? Connect(RemoteHost.c_str(), static_cast<unsigned>(RemotePort))
                             : true;
                break;
            default:
                active = true;
                break;
        }
        if (overtaken()) return;
        FActive = active;
    }
    if (FActive) {
        DeclareConnect(true);
        if (overtaken()) return;
    }
    FBufOffset = 0;
}

void TcmSocket::Close() {
    if (FSocket == -1 && !FActive) return;
    if (FClosing) return;  // a failure reported while closing does not start a second close
    FClosing = true;
    const kit::Lifetime::Witness life = FLife.witness();

    // Close every handle first and report failures once the component is consistently closed,
    // so that handlers never see a half-closed component.
    struct Failure {
        const char* operation;
        int err;
    };
    std::vector<Failure> failures;
    auto closeHandle = [&](int fd, const char* operation) {
        forgetEndpoint(fd);
        if (close(fd) == -1) failures.push_back({operation, errno});
    };
    if (FSocket != -1) closeHandle(FSocket, "closesocket() failed");
    // The connections go with the server socket, also when the mode was changed while it was open:
    // a list entry must never outlive its handle.
    if (FConnections) {
        for (FConnections->Current = FConnections->Head.get(); FConnections->Current;
             FConnections->Current = FConnections->Current->Next.get()) {
            closeHandle(FConnections->Current->Socket, "closesocket() failed to close remote socket");
        }
        free_connection_list(FConnections, true);
    }
    // Accepted sockets that never reached the list (or left it by a failed close) are closed too.
    while (!FEndpoints.empty())
        closeHandle(FEndpoints.begin()->first, "closesocket() failed to close remote socket");

    FSocket = -1;
    FActive = false;
    FBound = false;
    FInterface = {};
    if (FAcceptPause) FAcceptPause->stop();
    if (FConnectTimer) FConnectTimer->stop();
    for (const Failure& f : failures) {
        checkResult(-1, f.operation, f.err);
        if (!life.alive()) return;
    }
    FClosing = false;
    DeclareConnect(false);
}

bool TcmSocket::Bind(const char* host, unsigned port) {
    FAddr = {};
    FAddr.sin_family = AF_INET;
    FAddr.sin_port = htons(static_cast<std::uint16_t>(port));
    FInterface = {};
    // A host that does not resolve would bind every address of the computer.
    if (!resolve(host, FAddr.sin_addr.s_addr)) {
        reportFailure("bind() failed", kit::wsa::WSAHOST_NOT_FOUND);
        return false;
    }
    if (Protocol == cmUDP && bindToInterface(FAddr.sin_addr.s_addr)) return true;
    return ErrorCheck(bind(FSocket, reinterpret_cast<sockaddr*>(&FAddr), sizeof FAddr), "bind() failed") !=
           -1;
}

bool TcmSocket::Connect(const char* host, unsigned port) {
    if (host == nullptr || port == 0) return false;
    FAddr.sin_family = AF_INET;
    FAddr.sin_addr.s_addr = get_ip_data(host, cmUnicast);
    FAddr.sin_port = htons(static_cast<std::uint16_t>(port));
    // A host that does not resolve gives address 0, which the system takes for this computer.
    if (FAddr.sin_addr.s_addr == 0) {
        reportFailure("connect() failed", kit::wsa::WSAHOST_NOT_FOUND);
        return false;
    }
    const int fd = FSocket;
    const int r = connect(fd, reinterpret_cast<sockaddr*>(&FAddr), sizeof FAddr);
    const int err = errno;
    if (Endpoint* e = endpoint(fd); e && e->phase == Phase::Unconnected && (r == 0 || err == EINPROGRESS)) {
        // Connect and write notifications follow once the connection is made, also when it was
        // made at once.
        e->phase = Phase::Connecting;
        applyInterest(fd);
        if (ConnectTimeoutMs > 0) FConnectTimer->start(ConnectTimeoutMs);
    }
    return checkResult(r, "connect() failed", err) != -1;
}

// The system would go on trying to connect for minutes: past the bound, the attempt is
// abandoned (the handle dissolves its association and stays, as after a refused connection) and
// reported as the system reports a connection that timed out.
void TcmSocket::connectTimedOut() {
    FConnectTimer->stop();
    Endpoint* e = endpoint(FSocket);
    if (!e || e->phase != Phase::Connecting) return;
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    connect(FSocket, &unspecified, sizeof unspecified);
    e->phase = Phase::Finished;
    applyInterest(FSocket);
    notify(FSocket, cmNotify::wordOf(cmNotify::Connect, kit::wsa::WSAETIMEDOUT));
}

bool TcmSocket::Listen(int backlog) {
    if (backlog == 0) return false;
    const int fd = FSocket;
    const int r = ErrorCheck(listen(fd, backlog), "listen() failed");
    if (r != -1) {
        if (Endpoint* e = endpoint(fd)) {
            e->phase = Phase::Listening;
            applyInterest(fd);
        }
    }
    return r != -1;
}

int TcmSocket::Accept() {
    socklen_t len = sizeof FAddr;
    const int listener = FSocket;
    const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&FAddr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    const int err = errno;
    if (fd != -1) {
        // The accepted socket shares the listener's registration: its own notifications follow,
        // starting with one write.
        watchEndpoint(fd, Phase::Connected);
        Endpoint* e = endpoint(fd);
        e->peer = FAddr;
        e->peerKnown = true;
    } else if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        pauseAccepting();
    }
    return checkResult(fd, "accept() failed", err);
}

// Out of descriptors, the pending connection stays queued and the listener rests a moment
// instead of spinning on its readiness.
void TcmSocket::pauseAccepting() {
    if (Endpoint* e = endpoint(FSocket); e && e->phase == Phase::Listening) {
        FNotifier.setInterest(FSocket, 0);
        FAcceptPause->start(100);
    }
}

void TcmSocket::DeclareConnect(bool connected) {
    if (connected) {
        socklen_t len = sizeof FAddr;
        if (getsockname(FSocket, reinterpret_cast<sockaddr*>(&FAddr), &len) == 0) {
            LocalPort = ntohs(FAddr.sin_port);
            in_addr own{FInterface.active ? FInterface.address : FAddr.sin_addr.s_addr};
            LocalHost = inet_ntoa(own);
        }
        if (!FBuffer) SetBufferSize(FMaxBufSize);
    }
    raise(OnActiveChanged);
}

// A TCP client whose connection is still being made (or has failed) holds a socket while not
// active: setting false closes it, so that the attempt ends at once.
void TcmSocket::SetActive(bool value) {
    if (value == FActive && (value || FSocket == -1)) return;
    if (value) {
        Open();
    } else {
        Close();
    }
}

void TcmSocket::SetBufferSize(int size) {
    if (size == FMaxBufSize && (FBuffer != nullptr) == (size > 0)) return;
    FMaxBufSize = size;
    FBuffer.reset();
    if (size > 0 && FActive) {
        FBuffer = std::make_shared<char[]>(static_cast<size_t>(size) + 1);
        FBuffer[0] = 0;
    }
}

void TcmSocket::OnSocketMessage(TMessage& message) {
    switch (message.Msg) {
        case WM_QUERYENDSESSION:
            message.Result = 1;
            return;
        case WM_ENDSESSION:
            Close();
            return;
        case WM_SOCKET_NOTIFY:
            break;
        default:
            message.Result = 0;
            return;
    }
    const int socket = static_cast<int>(message.WParam);
    const unsigned word = static_cast<unsigned>(message.LParam);
    const kit::Lifetime::Witness life = FLife.witness();
    switch (word) {
        case cmNotify::Read:
            receiveLoop(socket);
            break;
        case cmNotify::Write:
            if (!FActive && FBound) {
                FActive = true;
                DeclareConnect(true);
                if (!life.alive()) return;
            }
            if (Protocol == cmTcpServer) reg_connections(socket, true);
            break;
        case cmNotify::Oob:
            ShowError("Message:FD_OOB", 0);
            break;
        case cmNotify::Accept:
            Accept();
            if (!life.alive()) return;
            ShowError("Message:FD_ACCEPT", 0);
            break;
        case cmNotify::Connect:
            ShowError("Message:FD_CONNECT", 0);
            break;
        case cmNotify::Close:
            connectionEnded(socket);
            break;
        default: {
            const kit::Lifetime::Witness own = witnessOf(FSocket);
            ShowError("1035", static_cast<int>(word));
            // A connection ended by a reset (a close carrying an error) is released like one
            // ended in order, unless the handler has closed or reopened the component meanwhile.
            if (cmNotify::eventOf(word) == cmNotify::Close && own.alive()) {
                connectionEnded(socket);
            }
            break;
        }
    }
}

// The peer has ended a connection: a server forgets it (OnDiscard) and releases its handle; in
// every other mode the component closes.
void TcmSocket::connectionEnded(int socket) {
    if (Protocol != cmTcpServer) return Close();
    const kit::Lifetime::Witness connection = witnessOf(socket);
    reg_connections(socket, false);
    if (!connection.alive()) return;
    closeFinishedConnection(socket);
}

// A server connection whose peer has closed is over: its handle is released after OnDiscard,
// so that clients coming and going never exhaust the process's descriptors.
void TcmSocket::closeFinishedConnection(int fd) {
    if (fd == FSocket || !endpoint(fd)) return;
    for (const cm_Connection* c = FConnections->Head.get(); c; c = c->Next.get()) {
        if (c->Socket == fd) return;  // still listed (handed over to another entry): keep it
    }
    forgetEndpoint(fd);
    close(fd);
}

void TcmSocket::reg_connections(long socket, bool add) {
    cm_Server_Connections& list = *FConnections;
    cm_Connection* previous = nullptr;
    for (cm_Connection* c = list.Head.get(); c; previous = c, c = c->Next.get()) {
        if (c->Socket != socket) continue;
        if (add) return;
        --list.Count;
        std::unique_ptr<cm_Connection>& link = previous ? previous->Next : list.Head;
        std::unique_ptr<cm_Connection> gone = std::move(link);
        link = std::move(gone->Next);
        if (list.Tail == gone.get()) list.Tail = previous;
        raise(OnDiscard, static_cast<int>(socket), gone->IP, gone->Port);
        return;
    }
    if (!add) return;

    socklen_t len = sizeof FAddr;
    const kit::Lifetime::Witness connection = witnessOf(static_cast<int>(socket));
    const int asked =
        ErrorCheck(getpeername(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&FAddr), &len),
                   "getpeername() failt!");
    if (!connection.alive()) return;
    if (asked == -1) {
        // The peer is gone already (a reset before the connection was listed), and FAddr holds
        // another connection's address: the one accept gave stands in, so that this connection
        // never takes over another's entry.
        const Endpoint* e = endpoint(static_cast<int>(socket));
        if (!e || !e->peerKnown) return;
        FAddr = e->peer;
    }
    const std::uint32_t ip = FAddr.sin_addr.s_addr;
    const std::uint16_t port = ntohs(FAddr.sin_port);
    for (cm_Connection* c = list.Head.get(); c; c = c->Next.get()) {
        if (c->IP == ip && c->Port == port) {
            c->Socket = static_cast<int>(socket);  // the same peer again: it takes over its entry
            return;
        }
    }
    auto entry = std::make_unique<cm_Connection>();
    entry->Socket = static_cast<int>(socket);
    entry->IP = ip;
    entry->Port = port;
    cm_Connection* added = entry.get();
    (list.Tail ? list.Tail->Next : list.Head) = std::move(entry);
    list.Tail = added;
    ++list.Count;
    raise(OnAccept, static_cast<int>(socket), ip, port);
}

void TcmSocket::free_connection_list(std::unique_ptr<cm_Server_Connections>& record, bool keep) {
    if (!record) return;
    // Unlinked one by one, so that a long list does not recurse through its owners.
    while (record->Head) record->Head = std::move(record->Head->Next);
    if (keep) {
        record->Count = 0;
        record->Tail = nullptr;
        record->Current = nullptr;
    } else {
        record.reset();
    }
}

int TcmSocket::ErrorCheck(int result, const char* operation) {
    return checkResult(result, operation, errno);
}

int TcmSocket::checkResult(int result, const char* operation, int err) {
    if (result != -1) return result;
    // A datagram socket learns of an unreachable port from its next receive; the platform the
    // programs were made for reports that as a reset.
    const bool datagramRefused = err == ECONNREFUSED && Protocol == cmUDP;
    reportFailure(operation, datagramRefused ? kit::wsa::WSAECONNRESET : kit::winsockCode(err));
    return result;
}

// A failed operation: while the component is being opened (or connecting) and holds a socket,
// any failure but would-block closes it first, with a notice.
void TcmSocket::reportFailure(const char* operation, int code) {
    if (code != kit::wsa::WSAEWOULDBLOCK && !FActive && FSocket != -1) {
        char notice[48];
        std::snprintf(notice, sizeof notice, "!!!!!!!!socket closed for error%04X",
                      static_cast<unsigned>(code));
        const kit::Lifetime::Witness life = FLife.witness();
        ShowError(notice, 0);
        if (!life.alive()) return;
        Close();
        if (!life.alive()) return;
    }
    ShowError(operation, code);
}

void TcmSocket::ShowError(const char* text, int code) {
    if (!OnError || FDestroying) return;
    std::string message = text;
    if (code > 0) {
        message += " : ";
        message += MapErrorCode(code);
    }
    raise(OnError, code, message.c_str());
}

const char* TcmSocket::MapErrorCode(int code) {
    return kit::winsockErrorText(code);
}
