#pragma once
// The window under test: a fresh TFrmMain per test, shown on the offscreen platform, with every
// message recorded and answered at once, and its network side on loopback.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <memory>
#include <vector>

#include "Umain.h"
#include "Umylib.h"
#include "cmSocket.h"
#include "com_combo_box.h"
#include "file_dialog.h"
#include "input_dialog.h"
#include "message_box.h"
#include "receive_display.h"
#include "send_box.h"
#include "text_codec.h"
#include "widgets.h"

namespace duoporttest {

inline constexpr int kWaitMs = 10000;

// The line the network display puts before what a new sender (on loopback) sends.
inline QString senderHeader(int port) {
    return QStringLiteral("\r\n【Receive from 127.0.0.1 : %1】\r\n").arg(port);
}

struct Shown {
    QString text;
    QString caption;
    unsigned flags;
};

class WindowFixture {
public:
    std::unique_ptr<TFrmMain> w;
    std::vector<Shown> shown;
    QString startLocalIP, startLocalPort;  // the fields as the window started

    // A new window; with fresh, the encodings the panes remember are forgotten first.
    void start(bool fresh = true);
    void stop();

    TcmSocket& socket() { return *MyLib.NetSocket; }
    void selectMode(int index) {
        w->Cmb_TCPMode->setCurrentIndex(index);
        emit w->Cmb_TCPMode->activated(index);
    }
    void pickClientRow(int row) {
        w->Cmb_RemoteIP->setCurrentIndex(row);
        emit w->Cmb_RemoteIP->activated(row);
    }
    // Chooses a serial device by its path, as the user does through the port list's last entry.
    void choosePort(const QString& path);
    void choosePort(const std::string& path) { choosePort(QString::fromStdString(path)); }
    void pick(QComboBox* box, int index) {
        box->setCurrentIndex(index);
        emit box->activated(index);
    }
    // What a display shows, bytes that did not decode as \xHH.
    static QString shownIn(const ReceiveDisplay& display) {
        return QString::fromStdString(textcodec::withVisibleMarkers(display.text()));
    }
    QString portShown() const { return shownIn(*w->MemoPortRec); }
    // Opens the network side in the current mode; the local port actually bound.
    int openNetwork() {
        w->But_TCPCtl->click();
        return socket().LocalPort;
    }
    QString shownText() const { return shownIn(*w->MemoTCPRec); }
    // Opens the network side as a UDP endpoint whose destination is 127.0.0.1:port; its own port.
    int openUdpTo(int port) {
        selectMode(2);
        w->Edt_RemoteIP->setText(QStringLiteral("127.0.0.1"));
        w->Edt_RemotePort->setText(QString::number(port));
        return openNetwork();
    }
    bool lastShownIs(const QString& text, const QString& caption) const {
        return !shown.empty() && shown.back().text == text && shown.back().caption == caption;
    }
};

}  // namespace duoporttest
