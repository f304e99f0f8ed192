#pragma once
// The network pane: runs the window's socket as TCP server, TCP client or UDP endpoint, keeps
// the server's client list, shows what arrives (with a header whenever the sender changes),
// sends the send box once or on a timer and counts the bytes both ways.
#include <QElapsedTimer>
#include <QTimer>
#include <cstdint>
#include <string>

#include "data_pane.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class ReceiveDisplay;
class SendBox;
class StateLamp;
class StatusPane;
class TcmSocket;
class TMYCLASS;

// The window's controls of the network pane, under their names in the window.
struct NetControls {
    QGroupBox* RzGroupBox2 = nullptr;
    QComboBox* Cmb_TCPMode = nullptr;
    QLabel* Label14 = nullptr;
    QLabel* Label15 = nullptr;
    QLineEdit* Edt_LocalIP = nullptr;
    QLineEdit* Edt_LocalPort = nullptr;
    QLabel* Label_IP = nullptr;
    QLineEdit* Edt_RemoteIP = nullptr;
    QLabel* Label_Port = nullptr;
    QLineEdit* Edt_RemotePort = nullptr;
    StateLamp* TCPStateDisplay = nullptr;
    QPushButton* But_TCPCtl = nullptr;
    QComboBox* Cmb_RemoteIP = nullptr;
    QComboBox* Cmb_RemotePort = nullptr;
    QCheckBox* CB_TCPStopDis = nullptr;
    QCheckBox* CB_TCPHexDis = nullptr;
    QCheckBox* CB_TCPHexSend = nullptr;
    QCheckBox* CB_TCPTimeSend = nullptr;
    QLineEdit* Edt_TCPTime = nullptr;
    QComboBox* Cmb_TCPEncoding = nullptr;
    ReceiveDisplay* MemoTCPRec = nullptr;
    SendBox* MemoTCPSend = nullptr;
    QPushButton* But_TCPSend = nullptr;
    QPushButton* But_ClearCntTCP = nullptr;
    StatusPane* RzStatusPane_TcpRev = nullptr;
    StatusPane* RzStatusPane_TcpSend = nullptr;
};

class NetPane : public DataPane {
    Q_OBJECT
public:
    static constexpr int kConnectWaitMs = 30000;
    static constexpr int kClientWatchMs = 250;
    // How long timed sending waits for a connection's queue to drain before it gives up.
    static constexpr int kDrainLimitMs = 5000;

    // Binds the controls and the socket in lib.NetSocket to the handlers below and applies the
    // mode selected in the mode box.
    // The controls must outlive the pane.
    NetPane(const NetControls& controls, TMYCLASS& lib, QWidget* window);
    // Unbinds the socket's events: the socket may outlive the pane and still raise them.
    ~NetPane() override;

    // How long a server waits for its first client (tests shorten it).
    void setConnectWaitMs(int ms) { connectWaitMs_ = ms; }
    void setDrainLimitMs(int ms) { drainLimitMs_ = ms; }

    void sendBytes(std::string_view bytes) override;
    // UDP open, a client connected, or a server with a client.
    bool linkReady() const override;
    // Open in any mode, also a server waiting for its first client or a connection being made.
    bool isOpen() const;
    // The local address the modes not shown keep goes back to the designed one (a client's: any).
    void forgetOtherLocalAddress();

    void Cmb_TCPModeChange();
    void But_TCPCtlClick();
    void But_TCPSendClick();
    void CB_TCPHexSendClick();
    void CB_TCPTimeSendClick();
    void TimerTCPSendTimer();
    void TimerConnOutTimer();
    void Timer_CheckTCPClientTimer();
    void Cmb_RemoteIPSelect();
    void Cmb_RemotePortSelect();
    void But_ClearCntTCPClick();
    void SocketAccept(TcmSocket* socket, int peer, std::uint32_t IP, std::uint16_t Port);
    void SocketDiscard(TcmSocket* socket, int peer, std::uint32_t IP, std::uint16_t Port);
    void SocketReceive(TcmSocket* socket, int PeerSocket, std::uint16_t PeerPort, std::uint32_t PeerIP,
                       const char* pBuf, int DataLen);
    void SocketError(TcmSocket* socket, int ErroCode, const char* ErrorMsg);

    QTimer TimerTCPSend;
    QTimer TimerConnOut;
    QTimer Timer_CheckTCPClient;
    // The sender of the data shown last.
    std::uint32_t LastPeerIP = 0;
    std::uint16_t LastPeerPort = 0;

private:
    void applyMode(int index, bool setLocalLabels);
    void ShowIdleCaptions();
    void ClearClientList();
    void open();
    void close();
    void stopTimedSend();
    void showIdle();
    void send(std::string_view data);
    int streamTarget() const;
    bool waitingForDrain();
    void refuseSend(const QString& text);
    void showLocalEndpoint();
    void warn(const QString& text);
    void lookUpDestination();
    void destinationFound(unsigned lookup, std::uint32_t ip);

    const NetControls& c_;
    TcmSocket& socket_;
    int connectWaitMs_ = kConnectWaitMs;
    int drainLimitMs_ = kDrainLimitMs;
    QElapsedTimer drainClock_;      // timed sending: how long the target's queue has not drained
    bool connectFailed_ = false;    // the client connection being made has failed
    bool connectTimedOut_ = false;  // ... because it was not made in time
    QString lastFailure_;           // the socket's last failure report
    int lastFailureCode_ = 0;
    // The "电脑IP：" text of the modes not shown: a client's own (by default any address, so that
    // the system chooses the adapter that leads to the server), or the server's and UDP's.
    QString otherLocalIP_;
    // The destination field's address (0: none the user can mean), once its look-up has ended.
    struct Destination {
        std::uint32_t ip = 0;
        bool pending = false;
        unsigned lookup = 0;  // counts the field's changes; only the latest look-up counts
    };
    Destination destination_;
    std::string heldSend_;  // the send waiting for the look-up
};
