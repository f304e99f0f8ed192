#pragma once
// The serial pane: opens the serial port with the chosen parameters, shows what arrives (as text
// or hexadecimal codes), sends the send box once or on a timer measured from the moment the data
// has left the port, sets CTS flow control and the RTS line, and counts the bytes both ways.
#include <QElapsedTimer>
#include <QTimer>
#include <string>

#include "data_pane.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class ReceiveDisplay;
class SendBox;
class StateLamp;
class StatusPane;
class TComComboBox;
class TMYCLASS;
namespace platform {
class TComPort;
}

// The window's controls of the serial pane, under their names in the window.
struct PortControls {
    QLabel* Label16 = nullptr;
    QLabel* Label17 = nullptr;
    QLabel* Label18 = nullptr;
    QLabel* Label19 = nullptr;
    QLabel* Label24 = nullptr;
    TComComboBox* Cmb_PortNo = nullptr;
    TComComboBox* Cmb_BaudRate = nullptr;
    TComComboBox* Cmb_DataBits = nullptr;
    TComComboBox* Cmb_StopBits = nullptr;
    TComComboBox* Cmb_Parity = nullptr;
    QCheckBox* CB_CTS = nullptr;
    QCheckBox* CB_RTS = nullptr;
    QPushButton* But_PortCtl = nullptr;
    StateLamp* PortStateDisplay = nullptr;
    QCheckBox* CB_PortStopDis = nullptr;
    QCheckBox* CB_PortHexDis = nullptr;
    QCheckBox* CB_PortHexSend = nullptr;
    QCheckBox* CB_PortTimeSend = nullptr;
    QLineEdit* Edt_PortTime = nullptr;
    QComboBox* Cmb_PortEncoding = nullptr;
    ReceiveDisplay* MemoPortRec = nullptr;
    SendBox* MemoPortSend = nullptr;
    QPushButton* But_PortSend = nullptr;
    QPushButton* But_ClearCntPort = nullptr;
    StatusPane* RzStatusPane_PortRev = nullptr;
    StatusPane* RzStatusPane_PortSend = nullptr;
};

class PortPane : public DataPane {
    Q_OBJECT
public:
    // How long timed sending waits for the port to send what it was given before it gives up.
    static constexpr int kDrainLimitMs = 5000;

    // Binds the controls (which must all exist and outlive the pane) and the port's events to the
    // handlers below.
    PortPane(const PortControls& controls, TMYCLASS& lib, platform::TComPort& port, QWidget* window);

    void setDrainLimitMs(int ms) { drainLimitMs_ = ms; }

    void sendBytes(std::string_view bytes) override;
    bool linkReady() const override;

    void But_PortCtlClick();
    void But_PortSendClick();
    void ComPortRxChar(int Count);
    void CB_PortHexSendClick();
    void CB_PortTimeSendClick();
    void TimerPortSendTimer();
    void But_ClearCntPortClick();
    void CB_CTSClick();
    void CB_RTSClick();

    QTimer TimerPortSend;

private:
    void EnablePortSelectors(bool enabled);
    void open();
    void close();
    void showClosed();
    void portLost(const QString& reason);
    void waitForDrain();
    void drainTick();

    const PortControls& c_;
    platform::TComPort& port_;
    QTimer drainWatch_;  // timed sending: waits for the port to send everything before re-arming
    QElapsedTimer drainClock_;
    int drainLimitMs_ = kDrainLimitMs;
    std::string received_;
};
