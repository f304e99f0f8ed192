#include "net_pane.h"

#include <arpa/inet.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <thread>
#include <utility>

#include "Umylib.h"
#include "cmSocket.h"
#include "fields.h"
#include "local_address_menu.h"
#include "message_box.h"
#include "receive_display.h"
#include "widgets.h"
#include "winsock_errors.h"

namespace {

const QString kBadDestination = QStringLiteral("请输入正确的目标IP及目标端口号!");
const QString kBadLocalEndpoint = QStringLiteral("请输入正确的电脑IP及电脑端口号!");
const QString kDatagramTooLarge = QStringLiteral("UDP数据包最多65507字节，发送内容过长！");
const QString kQueueFull = QStringLiteral("发送队列已满（对端接收太慢），本次数据未发送！");
// The most one UDP datagram over IPv4 carries.
constexpr size_t kMaxDatagram = 65507;

// A port number the user may give: 1..65535, or from 0 where 0 asks for any free port.
bool isPort(int port, int lowest) {
    return port >= lowest && port <= 65535;
}

// The address of a destination the user can mean: a host name that resolves, or an address
// written as four numbers. Not empty, not address 0 (both are this computer to the system), and
// not a shortened numeric form such as 1.2.3, which the system would take for 1.2.0.3.
bool destinationOf(const std::string& host, std::uint32_t& ip) {
    const bool numeric = host.find_first_not_of("0123456789.") == std::string::npos;
    in_addr dotted{};
    if (host.empty() || (numeric && inet_pton(AF_INET, host.c_str(), &dotted) != 1)) return false;
    ip = TcmSocket::get_ip_data(host.c_str(), cmUnicast);
    return ip != 0;
}

TcmSocketProtocol protocolOfMode(int index) {
    static constexpr TcmSocketProtocol kModes[] = {cmTcpServer, cmTcpClient, cmUDP};
    return kModes[index];
}

}  // namespace

NetPane::NetPane(const NetControls& controls, TMYCLASS& lib, QWidget* window)
    : DataPane(Side::Network,
               {controls.CB_TCPStopDis, controls.CB_TCPHexDis, controls.CB_TCPHexSend,
                controls.CB_TCPTimeSend, controls.Edt_TCPTime, controls.MemoTCPRec, controls.MemoTCPSend,
                controls.RzStatusPane_TcpRev, controls.RzStatusPane_TcpSend, controls.Cmb_TCPEncoding},
               lib, window),
      c_(controls),
      socket_(*lib.NetSocket),
      otherLocalIP_(localaddress::kAny) {
    using platform::runGuarded;
    connect(c_.Cmb_TCPMode, &QComboBox::activated, this, [this] { Cmb_TCPModeChange(); });
    connect(c_.But_TCPCtl, &QPushButton::clicked, this,
            [this] { runGuarded([this] { But_TCPCtlClick(); }); });
    connect(c_.But_TCPSend, &QPushButton::clicked, this,
            [this] { runGuarded([this] { But_TCPSendClick(); }); });
    connect(c_.CB_TCPHexSend, &QCheckBox::toggled, this, [this] { CB_TCPHexSendClick(); });
    connect(c_.CB_TCPTimeSend, &QCheckBox::toggled, this,
            [this] { runGuarded([this] { CB_TCPTimeSendClick(); }); });
    connect(c_.Cmb_RemoteIP, &QComboBox::activated, this, [this] { Cmb_RemoteIPSelect(); });
    connect(c_.Cmb_RemotePort, &QComboBox::activated, this, [this] { Cmb_RemotePortSelect(); });
    connect(c_.But_ClearCntTCP, &QPushButton::clicked, this, [this] { But_ClearCntTCPClick(); });
    connect(c_.Edt_RemoteIP, &QLineEdit::textChanged, this, [this] { lookUpDestination(); });
    connect(&TimerTCPSend, &QTimer::timeout, this, [this] { runGuarded([this] { TimerTCPSendTimer(); }); });
    connect(&TimerConnOut, &QTimer::timeout, this, [this] { TimerConnOutTimer(); });
    connect(&Timer_CheckTCPClient, &QTimer::timeout, this, [this] { Timer_CheckTCPClientTimer(); });
    Timer_CheckTCPClient.setInterval(kClientWatchMs);

    // Socket failures are not shown as they come; SocketError
    // notes a client connection that failed and the reason an endpoint could not be opened.
    socket_.OnError = [this](TcmSocket* s, int code, const char* text) { SocketError(s, code, text); };
    socket_.OnAccept = [this](TcmSocket* s, int peer, std::uint32_t ip, std::uint16_t port) {
        SocketAccept(s, peer, ip, port);
    };
    socket_.OnDiscard = [this](TcmSocket* s, int peer, std::uint32_t ip, std::uint16_t port) {
        SocketDiscard(s, peer, ip, port);
    };
    socket_.OnActiveChanged = [this](TcmSocket*) { showLocalEndpoint(); };
    socket_.OnSent = [this](TcmSocket*, int, int count) { countSent(count); };
    socket_.OnReceive = [this](TcmSocket* s, int peer, std::uint16_t port, std::uint32_t ip, const char* data,
                               int length) { SocketReceive(s, peer, port, ip, data, length); };
    applyMode(c_.Cmb_TCPMode->currentIndex(), false);
    lookUpDestination();
}

NetPane::~NetPane() {
    socket_.OnError = nullptr;
    socket_.OnAccept = nullptr;
    socket_.OnDiscard = nullptr;
    socket_.OnActiveChanged = nullptr;
    socket_.OnSent = nullptr;
    socket_.OnReceive = nullptr;
}

// Protocol and remote fields of a mode; in server mode the client lists cover the remote fields.
void NetPane::applyMode(int index, bool setLocalLabels) {
    if (index < 0) return;
    const bool wasClient = socket_.Protocol == cmTcpClient;
    socket_.Protocol = protocolOfMode(index);
    if (wasClient != (socket_.Protocol == cmTcpClient)) {
        const QString shown = c_.Edt_LocalIP->text();
        c_.Edt_LocalIP->setText(otherLocalIP_);
        otherLocalIP_ = shown;
    }
    const bool server = socket_.Protocol == cmTcpServer;
    if (server) {
        c_.Cmb_RemoteIP->move(c_.Edt_RemoteIP->pos());
        c_.Cmb_RemotePort->move(c_.Edt_RemotePort->pos());
        c_.Cmb_RemoteIP->raise();
        c_.Cmb_RemotePort->raise();
    } else {
        c_.Edt_RemoteIP->setVisible(true);
    }
    c_.Cmb_RemoteIP->setVisible(server);
    c_.Cmb_RemotePort->setVisible(server);
    if (setLocalLabels && socket_.Protocol != cmTcpClient) {
        c_.Label14->setText(QStringLiteral("电脑IP:"));
        c_.Label15->setText(QStringLiteral("电脑端口："));
    }
    ShowIdleCaptions();
}

void NetPane::Cmb_TCPModeChange() {
    applyMode(c_.Cmb_TCPMode->currentIndex(), true);
}

void NetPane::ShowIdleCaptions() {
    if (socket_.Protocol == cmTcpClient) {
        c_.But_TCPCtl->setText(QStringLiteral("连接"));
        return;
    }
    c_.Label_IP->setText(QStringLiteral("目的IP："));
    c_.Label_Port->setText(QStringLiteral("目的端口："));
    for (QWidget* w : {static_cast<QWidget*>(c_.Label_IP), static_cast<QWidget*>(c_.Label_Port),
                       static_cast<QWidget*>(c_.Edt_RemoteIP), static_cast<QWidget*>(c_.Edt_RemotePort)}) {
        w->setVisible(true);
    }
    c_.But_TCPCtl->setText(QStringLiteral("建立"));
}

void NetPane::ClearClientList() {
    for (int row = c_.Cmb_RemoteIP->count() - 1; row >= 1; --row) c_.Cmb_RemoteIP->removeItem(row);
    for (int row = c_.Cmb_RemotePort->count() - 1; row >= 1; --row) c_.Cmb_RemotePort->removeItem(row);
}

// A client connection still being made is cancelled like an open one is closed.
void NetPane::But_TCPCtlClick() {
    if (isOpen()) {
        close();
    } else {
        open();
    }
}

bool NetPane::isOpen() const {
    return socket_.Active() || Timer_CheckTCPClient.isActive();
}

void NetPane::forgetOtherLocalAddress() {
    otherLocalIP_ = localaddress::kAny;
}

void NetPane::close() {
    socket_.SetActive(false);
    Timer_CheckTCPClient.stop();
    showIdle();
}

// What closing and a lost client connection share: timed sending stops and the pane is idle.
void NetPane::showIdle() {
    stopTimedSend();
    c_.But_TCPSend->setEnabled(false);
    c_.CB_TCPTimeSend->setEnabled(false);
    ShowIdleCaptions();
    ClearClientList();
    c_.TCPStateDisplay->setBrushColor(StateLamp::kSilver);
}

void NetPane::stopTimedSend() {
    TimerTCPSend.stop();
    c_.CB_TCPTimeSend->setChecked(false);
}

void NetPane::warn(const QString& text) {
    platform::messageBox(window_, text, QStringLiteral("Warning"), platform::mb::IconError);
}

// Opens in the selected mode. Fields that name no endpoint are refused with a message (a host that
// does not resolve, a port outside 1..65535; a local port of 0 asks for any free port); an
// endpoint that cannot be made (its port held by another program) is reported at once with the
// reason, and the pane stays idle.
void NetPane::open() {
    const std::string localHost = c_.Edt_LocalIP->text().toStdString();
    std::uint32_t localAddress;
    switch (socket_.Protocol) {
        case cmTcpServer:
        case cmUDP: {
            const int port = StrToInt(c_.Edt_LocalPort->text());
            if (!isPort(port, 0) || !TcmSocket::resolve(localHost.c_str(), localAddress))
                return warn(kBadLocalEndpoint);
            socket_.LocalHost = localHost;
            socket_.LocalPort = port;
            // Whole strings, not literals assigned: GCC 12 warns falsely (-Wrestrict) about the
            // latter once inlined at -O3.
            socket_.RemoteHost = std::string("0");
            socket_.RemotePort = 0;
            break;
        }
        default: {
            if (c_.Edt_RemoteIP->text().isEmpty()) return warn(kBadDestination);
            const std::string host = c_.Edt_RemoteIP->text().toStdString();
            const int port = StrToInt(c_.Edt_RemotePort->text());
            std::uint32_t ip;
            if (!isPort(port, 1) || !destinationOf(host, ip)) return warn(kBadDestination);
            if (!TcmSocket::resolve(localHost.c_str(), localAddress)) return warn(kBadLocalEndpoint);
            socket_.LocalHost = localHost;  // any address (0.0.0.0): the route decides
            socket_.LocalPort = 0;
            socket_.RemoteHost = host;
            socket_.RemotePort = port;
            break;
        }
    }
    connectFailed_ = false;
    connectTimedOut_ = false;
    lastFailure_.clear();
    socket_.SetActive(true);
    if (socket_.Protocol != cmTcpClient && !socket_.Active()) {
        return warn(QStringLiteral("建立失败！\n") + lastFailure_);
    }
    if (socket_.Protocol == cmTcpServer) {
        TimerConnOut.stop();
        TimerConnOut.setInterval(connectWaitMs_);
        TimerConnOut.start();
        c_.But_TCPCtl->setEnabled(false);  // until the first client arrives or the wait ends
        return;
    }
    c_.But_TCPCtl->setText(QStringLiteral("断开"));
    c_.But_TCPSend->setEnabled(true);
    c_.CB_TCPTimeSend->setEnabled(true);
    if (socket_.Protocol == cmTcpClient) Timer_CheckTCPClient.start();
    if (socket_.Protocol == cmUDP) c_.TCPStateDisplay->setBrushColor(StateLamp::kRed);
}

void NetPane::TimerConnOutTimer() {
    TimerConnOut.stop();
    socket_.SetActive(false);
    c_.But_TCPCtl->setEnabled(true);
    platform::messageBox(window_, QStringLiteral("等待客户端超时!"), QStringLiteral("Warning"),
                         platform::mb::IconError);
}

void NetPane::SocketAccept(TcmSocket*, int, std::uint32_t IP, std::uint16_t Port) {
    TimerConnOut.stop();
    c_.Cmb_RemoteIP->addItem(QString::fromStdString(TMYCLASS::IPToStr(IP)));
    c_.Cmb_RemotePort->addItem(QString::number(Port));
    if (c_.Cmb_RemoteIP->currentIndex() < 1) {  // a client the user chose stays chosen
        c_.Cmb_RemoteIP->setCurrentIndex(1);
        c_.Cmb_RemotePort->setCurrentIndex(1);
    }
    c_.But_TCPCtl->setEnabled(true);
    c_.But_TCPSend->setEnabled(true);
    c_.CB_TCPTimeSend->setEnabled(true);
    c_.TCPStateDisplay->setBrushColor(StateLamp::kRed);
    c_.But_TCPCtl->setText(QStringLiteral("断开"));
}

// The row of the client that left: the first with its address and port. The chosen client stays
// chosen while others come and go; when the chosen one leaves, NoConnect is shown and timed
// sending stops, so that nothing goes to a client the user did not choose.
void NetPane::SocketDiscard(TcmSocket*, int, std::uint32_t IP, std::uint16_t Port) {
    const QString address = QString::fromStdString(TMYCLASS::IPToStr(IP));
    const QString port = QString::number(Port);
    for (int row = 1; row < c_.Cmb_RemoteIP->count(); ++row) {
        if (c_.Cmb_RemoteIP->itemText(row) != address || c_.Cmb_RemotePort->itemText(row) != port) continue;
        const bool chosen = row == c_.Cmb_RemoteIP->currentIndex();
        c_.Cmb_RemoteIP->removeItem(row);
        c_.Cmb_RemotePort->removeItem(row);
        if (!chosen) return;
        c_.Cmb_RemoteIP->setCurrentIndex(0);
        c_.Cmb_RemotePort->setCurrentIndex(0);
        if (!c_.CB_TCPTimeSend->isChecked()) return;
        stopTimedSend();
        warn(QStringLiteral("所选客户端 %1 : %2 已断开，定时循环发送已停止！").arg(address, port));
        return;
    }
}

// The destination field's address for sending datagrams. An address written as four numbers is
// taken at once; a host name is looked up on a thread of its own (a silent name server would
// freeze the window), and its result, delivered to the window's thread, is used unless the field
// has changed meanwhile.
void NetPane::lookUpDestination() {
    const std::string host = c_.Edt_RemoteIP->text().toStdString();
    const unsigned lookup = ++destination_.lookup;
    destination_.pending = host.find_first_not_of("0123456789.") != std::string::npos;
    if (!destination_.pending) {
        if (!destinationOf(host, destination_.ip)) destination_.ip = 0;
        return;
    }
    std::thread([host, lookup, pane = QPointer<NetPane>(this)] {
        std::uint32_t ip = 0;
        if (!destinationOf(host, ip)) ip = 0;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [pane, lookup, ip] {
                if (pane) pane->destinationFound(lookup, ip);
            },
            Qt::QueuedConnection);
    }).detach();
}

// A send that waited for the look-up goes now (or is refused).
void NetPane::destinationFound(unsigned lookup, std::uint32_t ip) {
    if (lookup != destination_.lookup) return;
    destination_.ip = ip;
    destination_.pending = false;
    if (heldSend_.empty()) return;
    const std::string held = std::exchange(heldSend_, {});
    if (socket_.Protocol == cmUDP && socket_.Active()) platform::runGuarded([this, &held] { send(held); });
}

void NetPane::Cmb_RemoteIPSelect() {
    c_.Cmb_RemotePort->setCurrentIndex(c_.Cmb_RemoteIP->currentIndex());
}

void NetPane::Cmb_RemotePortSelect() {
    c_.Cmb_RemoteIP->setCurrentIndex(c_.Cmb_RemotePort->currentIndex());
}

// A client connection that is made turns the lamp red; one that ended, or failed to be made,
// returns the pane to idle. One still being made (the socket is there and no failure came) is
// waited for until the socket gives up on it, which a timeout says with a message.
void NetPane::Timer_CheckTCPClientTimer() {
    if (socket_.Active()) {
        c_.TCPStateDisplay->setBrushColor(StateLamp::kRed);
        return;
    }
    if (socket_.Socket() != -1 && !connectFailed_) return;
    Timer_CheckTCPClient.stop();
    socket_.SetActive(false);  // releases a failed attempt's socket
    showIdle();
    if (connectTimedOut_) {
        connectTimedOut_ = false;
        warn(QStringLiteral("连接超时：%1秒内未能连接到 %2 : %3！")
                 .arg(socket_.ConnectTimeoutMs / 1000.0)
                 .arg(QString::fromStdString(socket_.RemoteHost))
                 .arg(socket_.RemotePort));
    }
}

// Socket errors are not shown as they come. A failed connection attempt (the connect
// notification with an error code in its upper half) ends the client's wait; the last failure
// report says why an endpoint could not be opened.
void NetPane::SocketError(TcmSocket*, int ErroCode, const char* ErrorMsg) {
    const auto word = static_cast<unsigned>(ErroCode);
    if (cmNotify::errorOf(word) != 0) {
        if (cmNotify::eventOf(word) != cmNotify::Connect) return;
        connectFailed_ = true;
        connectTimedOut_ = cmNotify::errorOf(word) == kit::wsa::WSAETIMEDOUT;
    } else if (ErroCode > 0) {
        lastFailure_ = QString::fromUtf8(ErrorMsg);
        lastFailureCode_ = ErroCode;
    }
}

void NetPane::SocketReceive(TcmSocket*, int, std::uint16_t PeerPort, std::uint32_t PeerIP, const char* pBuf,
                            int DataLen) {
    emit arrived(QByteArray(pBuf, DataLen));
    countReceived(DataLen);
    if (!displayPaused() && (PeerIP != LastPeerIP || PeerPort != LastPeerPort)) {
        endReceivedText();
        LastPeerIP = PeerIP;
        LastPeerPort = PeerPort;
        c_.MemoTCPRec->append("\r\n【Receive from " + TMYCLASS::IPToStr(PeerIP) + " : " +
                              std::to_string(PeerPort) + "】\r\n");
    }
    showReceived(std::string_view(pBuf, static_cast<size_t>(DataLen)));
}

void NetPane::sendBytes(std::string_view bytes) {
    send(bytes);
}

bool NetPane::linkReady() const {
    if (socket_.Protocol == cmTcpServer) return socket_.Connections() && socket_.Connections()->Head;
    return socket_.Active();
}

void NetPane::But_TCPSendClick() {
    if (const auto data = sendPayload()) send(*data);
}

// Sends by mode: UDP to the destination fields as they are now (a send while the destination's
// name is being looked up waits for it, the last one only), a server to the client of the
// selected row (row 0 or none: the first client), a client to its server. Only bytes the socket
// takes are counted: what a connection queues is counted as the system takes it (OnSent). A
// datagram to no valid destination, one larger than a datagram can carry, and a send that does
// not fit into a connection's full queue are refused with a message (and timed sending stops).
void NetPane::send(std::string_view data) {
    std::uint32_t ip = 0;
    int port = 0;
    if (socket_.Protocol == cmUDP) {
        if (destination_.pending) {
            heldSend_.assign(data);
            return;
        }
        ip = destination_.ip;
        port = StrToInt(c_.Edt_RemotePort->text());
        if (!isPort(port, 1) || ip == 0) return refuseSend(kBadDestination);
        if (data.size() > kMaxDatagram) return refuseSend(kDatagramTooLarge);
    }
    if (data.empty()) return;
    const int length = static_cast<int>(data.size());
    if (socket_.Protocol == cmUDP) {
        if (socket_.SendTo(ip, static_cast<unsigned short>(port), data.data(), length)) countSent(length);
        return;
    }
    const int target = streamTarget();
    if (target == -1) return;
    const std::size_t queuedBefore = socket_.Queued(target);
    lastFailureCode_ = 0;
    if (!socket_.SendTo(target, data.data(), length)) {
        if (lastFailureCode_ == kit::wsa::WSAENOBUFS) refuseSend(kQueueFull);
        return;
    }
    const std::size_t queuedNow = socket_.Queued(target);
    countSent(length - static_cast<std::int64_t>(queuedNow - queuedBefore));
}

// The connection a send goes to: a client's own, or the server's client of the selected row;
// -1 for none.
int NetPane::streamTarget() const {
    if (socket_.Protocol == cmTcpClient) return socket_.Socket();
    const cm_Connection* client = socket_.Connections()->Head.get();
    for (int row = c_.Cmb_RemoteIP->currentIndex(); client && row >= 2; --row) client = client->Next.get();
    return client ? client->Socket : -1;
}

// While open, the box's title says where this side is: the address it is bound to (or any
// address) and its port, also one the system picked.
void NetPane::showLocalEndpoint() {
    QString title = QStringLiteral("TCP/IP：");
    if (socket_.Active()) {
        const QString address = socket_.LocalHost == localaddress::kAny.toStdString()
                                    ? QStringLiteral("任意地址")
                                    : QString::fromStdString(socket_.LocalHost);
        title += QStringLiteral("本机 %1 : %2").arg(address).arg(socket_.LocalPort);
    }
    c_.RzGroupBox2->setTitle(title);
}

void NetPane::refuseSend(const QString& text) {
    stopTimedSend();
    warn(text);
}

void NetPane::CB_TCPHexSendClick() {
    switchHexSend();
}

void NetPane::CB_TCPTimeSendClick() {
    switchTimedSend(TimerTCPSend);
}

void NetPane::TimerTCPSendTimer() {
    if (!waitingForDrain()) But_TCPSendClick();
}

// Timed sending sends again only once the connection has handed everything queued to the system;
// a connection that does not drain within the limit stops it with a message.
bool NetPane::waitingForDrain() {
    const int target = socket_.Protocol == cmUDP ? -1 : streamTarget();
    if (target == -1 || socket_.Queued(target) == 0) {
        drainClock_.invalidate();
        return false;
    }
    if (!drainClock_.isValid()) drainClock_.start();
    if (drainClock_.elapsed() < drainLimitMs_) return true;
    drainClock_.invalidate();
    stopTimedSend();
    warn(QStringLiteral("网络数据%1秒内未能发出（对端接收太慢），定时循环发送已停止！")
             .arg(drainLimitMs_ / 1000.0));
    return true;
}

void NetPane::But_ClearCntTCPClick() {
    clearCounters();
}
