#pragma once
// TcmSocket: an event-driven IPv4 socket for TCP server, TCP client and UDP work (and raw modes),
// living in the thread of its event loop. Readiness from the SocketNotifier is turned into the
// notification words of the original platform (read 1, write 2, out-of-band 4, accept 8,
// connect 16, close 32, an error code in the upper half) and dispatched by OnSocketMessage to
// the events OnAccept, OnReceive, OnDiscard, OnActiveChanged and OnError.
//
// Handlers run inside the dispatch and may close, reopen or even destroy the component; after
// every event it raises, the component goes on only with what a witness of its Lifetime says
// still lives (see cmSocket_events.cpp).
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "lifetime.h"
#include "socket_notifier.h"

namespace kit {
struct DatagramInfo;
}

enum TcmSocketProtocol : std::uint8_t {
    cmICMP = 0,
    cmIGMP = 1,
    cmUDP = 2,
    cmRawIP = 3,
    cmTcpServer = 4,
    cmTcpClient = 5,
};

enum TcmCastMode : std::uint8_t {
    cmUnicast = 0,
    cmBroadcast = 1,
    cmDirect = 2,
};

// One accepted connection of a TCP server; the list keeps them in order of arrival.
struct cm_Connection {
    std::unique_ptr<cm_Connection> Next;
    int Socket = -1;
    std::uint32_t IP = 0;    // peer address, network byte order
    std::uint16_t Port = 0;  // peer port, host byte order
};

struct cm_Server_Connections {
    int Count = 0;
    std::unique_ptr<cm_Connection> Head;
    cm_Connection* Tail = nullptr;
    cm_Connection* Current = nullptr;  // cursor while Close walks the list
};

// A message as the component's message procedure receives it.
struct TMessage {
    unsigned Msg = 0;
    std::uintptr_t WParam = 0;  // WM_SOCKET_NOTIFY: the socket concerned
    std::intptr_t LParam = 0;   // WM_SOCKET_NOTIFY: event in the low 16 bits, error code in the high 16
    std::intptr_t Result = 0;
};

inline constexpr unsigned WM_QUERYENDSESSION = 17;
inline constexpr unsigned WM_ENDSESSION = 22;
inline constexpr unsigned WM_SOCKET_NOTIFY = 1035;

namespace cmNotify {
inline constexpr unsigned Read = 1;
inline constexpr unsigned Write = 2;
inline constexpr unsigned Oob = 4;
inline constexpr unsigned Accept = 8;
inline constexpr unsigned Connect = 16;
inline constexpr unsigned Close = 32;

// The halves of a notification word: the event in the low 16 bits, an error code (Winsock
// number, 0 for none) in the high 16.
constexpr unsigned eventOf(unsigned word) {
    return word & 0xFFFFu;
}
constexpr int errorOf(unsigned word) {
    return static_cast<int>(word >> 16);
}
constexpr unsigned wordOf(unsigned event, int error = 0) {
    return static_cast<unsigned>(error) << 16 | event;
}
}  // namespace cmNotify

class TcmSocket {
public:
    using TErrorEvent = std::function<void(TcmSocket* Sender, int ErroCode, const char* ErrorMsg)>;
    using TReceiveEvent = std::function<void(TcmSocket* Sender, int PeerSocket, std::uint16_t PeerPort,
                                             std::uint32_t PeerIP, const char* pBuf, int DataLen)>;
    using TPeerEvent =
        std::function<void(TcmSocket* Sender, int socket, std::uint32_t IP, std::uint16_t Port)>;
    using TNotifyEvent = std::function<void(TcmSocket* Sender)>;
    using TSentEvent = std::function<void(TcmSocket* Sender, int socket, int count)>;

    // The notifier must outlive the component.
    explicit TcmSocket(kit::SocketNotifier& notifier);
    ~TcmSocket();
    TcmSocket(const TcmSocket&) = delete;
    TcmSocket& operator=(const TcmSocket&) = delete;

    // Events, bound by the owner.
    TErrorEvent OnError;
    TReceiveEvent OnReceive;
    TPeerEvent OnAccept;
    TNotifyEvent OnActiveChanged;
    TPeerEvent OnDiscard;
    // Queued stream bytes (see Send) were handed to the system as the connection drained.
    TSentEvent OnSent;

    // Settings, read at the next Open.
    TcmSocketProtocol Protocol = cmUDP;
    bool RelayDump = false;
    int RemotePort = 0;
    std::string RemoteHost;
    int LocalPort = 0;
    std::string LocalHost = "0";
    // A TCP client connection not made within this time is given up: the attempt ends with the
    // connect notification carrying the timed-out code (10060).
    int ConnectTimeoutMs = 10000;

    int Socket() const { return FSocket; }
    int BufOffset() const { return FBufOffset; }
    int MaxBufSize() const { return FMaxBufSize; }
    bool Active() const { return FActive; }
    const cm_Server_Connections* Connections() const { return FConnections.get(); }
    // Stream bytes of a connection accepted by a send but not yet handed to the system.
    std::size_t Queued(int socket) const;

    void SetActive(bool value);
    void SetBufferSize(int size);

    int Create(TcmSocketProtocol mode);
    void Open();
    void Close();
    bool Bind(const char* host, unsigned port);
    bool Connect(const char* host, unsigned port);
    bool Listen(int backlog);
    int Accept();
    void DeclareConnect(bool connected);

    // The message procedure: socket notifications, log-off and shutdown.
    void OnSocketMessage(TMessage& message);
    void reg_connections(long socket, bool add);
    void free_connection_list(std::unique_ptr<cm_Server_Connections>& record, bool keep);

    // Data transfer. Stream sends never lose bytes: what the system does not take at once is queued
    // (up to 64 MiB per connection; beyond that a send fails with 10055 and queues nothing) and
    // written as the connection drains, each part announced by OnSent.
    bool Send(const void* data, int length);
    bool SendTo(int socket, const void* data, int length);
    bool SendTo(const char* host, unsigned short port, const void* data, int length);
    bool SendTo(std::uint32_t ip, unsigned short port, const void* data, int length);
    int Receive(char* buffer, int size, int socket, sockaddr* from);

    // Address functions; addresses are in network byte order, first octet in the lowest byte.
    static bool wsa_startup();
    static bool isValidIP(const char* text);
    static std::uint32_t IP_UnicastToBroadcast(std::uint32_t ip);
    static std::uint32_t get_ip_data(const char* name, TcmCastMode mode);
    static std::string BroadcastIP(const char* name);
    static std::string HostName();
    static std::string HostIP(std::uint32_t ip);
    // The address of a dotted text or host name as get_ip_data gives it (cmUnicast); false when a
    // name cannot be resolved (get_ip_data then gives 0, as it does for the text 0.0.0.0).
    static bool resolve(const char* name, std::uint32_t& address);

    // Error reporting.
    int ErrorCheck(int result, const char* operation);
    void ShowError(const char* text, int code);
    static const char* MapErrorCode(int code);

    // Process-wide: live instances that started the socket library, and whether it is started.
    static int InstanceCount();
    static bool WsaStarted();

private:
    // What the emulation knows of each socket handle the notifier watches for this instance.
    enum class Phase { Unconnected, Datagram, Listening, Connecting, Connected, Finished };
    struct Endpoint {
        kit::Lifetime life;  // ends when the endpoint is closed or the component destroyed
        Phase phase = Phase::Unconnected;
        bool readArmed = true;   // re-armed by every receive call
        bool oobArmed = true;    // re-armed by every receive call
        bool writeArmed = true;  // one-shot; re-armed when a send would block
        bool firstWrite = true;  // the first write notification comes before anything else
        sockaddr_in peer{};      // a connected stream's peer, known from its accept or connect
        bool peerKnown = false;
        std::string pendingOut;  // stream bytes the system has not taken yet, from pendingSent on
        size_t pendingSent = 0;
    };
    // A UDP endpoint bound to one interface address: bound to the wildcard address so that it also
    // hears limited broadcasts, filtering by the interface datagrams arrive on.
    struct InterfaceBinding {
        bool active = false;
        std::uint32_t address = 0;
        std::uint32_t broadcast = 0;
        int index = 0;
    };
    // An endpoint as a readiness step found it: the step goes on only while this very endpoint
    // (not a later socket on the same descriptor) lives, and so the component.
    struct EndpointRef {
        int fd;
        kit::Lifetime::Witness life;
        bool lives() const { return life.alive(); }
    };

    int checkResult(int result, const char* operation, int err);
    void reportFailure(const char* operation, int code);
    void connectionEnded(int socket);

    void watchEndpoint(int fd, Phase phase);
    void forgetEndpoint(int fd);
    Endpoint* endpoint(int fd);
    kit::Lifetime::Witness witnessOf(int fd);
    void applyInterest(int fd);
    void onReady(int fd, unsigned ready);
    void connectFinished(const EndpointRef& ref);
    bool writableStep(const EndpointRef& ref, unsigned ready);
    bool readableStep(const EndpointRef& ref, unsigned ready);
    void priorityStep(const EndpointRef& ref, unsigned ready);
    static bool hasUrgentData(int fd);
    void notify(int fd, unsigned word);
    void receiveLoop(int socket);
    void closeFinishedConnection(int fd);
    bool sendStream(int fd, const char* data, int length);
    void flushPending(int fd);
    long sendDatagram(int fd, const void* data, int length, const sockaddr_in* to);
    long receiveDatagram(int fd, char* buffer, int size, sockaddr* from);
    bool forBoundInterface(const kit::DatagramInfo& info) const;
    bool bindToInterface(std::uint32_t address);
    void pauseAccepting();
    void connectTimedOut();

    template <class Event, class... Args>
    void raise(const Event& event, Args... args);

    kit::SocketNotifier& FNotifier;
    kit::Lifetime FLife;
    bool FDestroying = false;
    bool FClosing = false;

    int FSocket = -1;
    bool FActive = false;
    bool FBound = false;
    int FBufOffset = 0;
    int FMaxBufSize = 2048;
    sockaddr_in FAddr{};
    std::shared_ptr<char[]> FBuffer;  // shared with a receive pass, which keeps the one it reads into
    std::unique_ptr<cm_Server_Connections> FConnections;
    std::unordered_map<int, Endpoint> FEndpoints;
    InterfaceBinding FInterface;
    std::unique_ptr<kit::LoopTimer> FAcceptPause;
    std::unique_ptr<kit::LoopTimer> FConnectTimer;
};

template <class Event, class... Args>
void TcmSocket::raise(const Event& event, Args... args) {
    if (!event) return;
    // A copy, so that a handler may rebind or clear the event while it runs.
    Event handler = event;
    handler(this, args...);
}
