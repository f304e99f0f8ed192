// The network pane, driven through the window's controls, with real peers on loopback.
#include "net_pane_test.h"

#include <QLabel>
#include <QProcess>
#include <atomic>
#include <thread>

#include "peers.h"
#include "widgets.h"

using namespace duoporttest;

namespace {

QString header(int port) {
    return QStringLiteral("\r\n【Receive from 127.0.0.1 : %1】\r\n").arg(port);
}

// A free port on loopback for a program that must be told its port.
int freePort() {
    return Peer::tcpListener().port();
}

}  // namespace

void NetPaneTest::init() {
    f.start();
}
void NetPaneTest::cleanup() {
    f.stop();
}

void NetPaneTest::startUpIsAnIdleServer() {
    TFrmMain& w = *f.w;
    QCOMPARE(w.windowTitle(), QStringLiteral("Duoport V1.11   Talvo-Team"));
    QCOMPARE(w.size(), QSize(847, 465));
    QCOMPARE(f.socket().Protocol, cmTcpServer);
    QCOMPARE(w.But_TCPCtl->text(), QStringLiteral("建立"));
    QVERIFY(w.But_TCPCtl->isEnabled());
    QVERIFY(!w.But_TCPSend->isEnabled());
    QVERIFY(!w.CB_TCPTimeSend->isEnabled());
    QCOMPARE(w.TCPStateDisplay->brushColor(), StateLamp::kSilver);
    // The client lists lie over the remote fields and show NoConnect.
    QVERIFY(w.Cmb_RemoteIP->isVisible() && w.Cmb_RemotePort->isVisible());
    QCOMPARE(w.Cmb_RemoteIP->geometry(), w.Edt_RemoteIP->geometry());
    QCOMPARE(w.Cmb_RemotePort->geometry(), w.Edt_RemotePort->geometry());
    QCOMPARE(w.Cmb_RemoteIP->currentText(), QStringLiteral("NoConnect"));
    QCOMPARE(w.Label14->text(), QStringLiteral("电脑IP："));
    QCOMPARE(w.MemoTCPSend->toPlainText(), QStringLiteral("Duoport V1.00   Talvo-Team"));
    QCOMPARE(w.RzStatusPane_TcpRev->text(), QStringLiteral("0Byte"));
    QCOMPARE(f.startLocalPort, QStringLiteral("6000"));
    QCOMPARE(w.Edt_RemoteIP->text(), QStringLiteral("192.168.1.199"));
    QCOMPARE(w.Edt_RemotePort->text(), QStringLiteral("12345"));
    QCOMPARE(w.Edt_TCPTime->text(), QStringLiteral("1000"));
    QVERIFY(f.startLocalIP != QStringLiteral("255.255.255.255"));
    QCOMPARE(f.startLocalIP,
             QString::fromStdString(TMYCLASS::IPToStr(TcmSocket::get_ip_data(nullptr, cmUnicast))));
}

void NetPaneTest::modesSetTheRemoteFieldsAndCaptions() {
    TFrmMain& w = *f.w;
    f.selectMode(1);
    QCOMPARE(f.socket().Protocol, cmTcpClient);
    QCOMPARE(w.But_TCPCtl->text(), QStringLiteral("连接"));
    QVERIFY(!w.Cmb_RemoteIP->isVisible() && w.Edt_RemoteIP->isVisible());
    QCOMPARE(w.Label14->text(), QStringLiteral("电脑IP："));
    f.selectMode(2);
    QCOMPARE(f.socket().Protocol, cmUDP);
    QCOMPARE(w.But_TCPCtl->text(), QStringLiteral("建立"));
    QCOMPARE(w.Label14->text(), QStringLiteral("电脑IP:"));
    QCOMPARE(w.Label15->text(), QStringLiteral("电脑端口："));
    f.selectMode(0);
    QVERIFY(w.Cmb_RemoteIP->isVisible());
    QCOMPARE(w.Cmb_RemoteIP->geometry(), w.Edt_RemoteIP->geometry());
}

void NetPaneTest::serverServesTwoClients() {
    TFrmMain& w = *f.w;
    const int port = f.openNetwork();
    QVERIFY(port > 0);
    QVERIFY(f.socket().Active());
    QVERIFY(!w.But_TCPCtl->isEnabled());  // until the first client arrives

    Peer first = Peer::tcpClient(port);
    QTRY_COMPARE_WITH_TIMEOUT(w.Cmb_RemoteIP->count(), 2, kWaitMs);
    QCOMPARE(w.Cmb_RemoteIP->itemText(1), QStringLiteral("127.0.0.1"));
    QCOMPARE(w.Cmb_RemotePort->itemText(1), QString::number(first.port()));
    QCOMPARE(w.Cmb_RemoteIP->currentIndex(), 1);
    QVERIFY(w.But_TCPCtl->isEnabled() && w.But_TCPSend->isEnabled() && w.CB_TCPTimeSend->isEnabled());
    QCOMPARE(w.But_TCPCtl->text(), QStringLiteral("断开"));
    QCOMPARE(w.TCPStateDisplay->brushColor(), StateLamp::kRed);

    Peer second = Peer::tcpClient(port);
    QTRY_COMPARE_WITH_TIMEOUT(w.Cmb_RemoteIP->count(), 3, kWaitMs);
    QCOMPARE(w.Cmb_RemotePort->itemText(2), QString::number(second.port()));
    QCOMPARE(w.Cmb_RemoteIP->currentIndex(), 1);  // the selection goes back to the first client

    w.MemoTCPSend->setPlainText(QStringLiteral("to first"));
    w.But_TCPSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(first.received(), std::string("to first"), kWaitMs);
    f.pickClientRow(2);
    QCOMPARE(w.Cmb_RemotePort->currentIndex(), 2);
    w.MemoTCPSend->setPlainText(QStringLiteral("to second"));
    w.But_TCPSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(second.received(), std::string("to second"), kWaitMs);
    f.pickClientRow(0);  // NoConnect addresses the first client
    w.MemoTCPSend->setPlainText(QStringLiteral("!"));
    w.But_TCPSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(first.received(), std::string("to first!"), kWaitMs);
    QCOMPARE(w.RzStatusPane_TcpSend->text(), QStringLiteral("18Byte"));

    // Both come from 127.0.0.1: the row of the one that left goes, not the first with its address.
    const int secondPort = second.port();
    first.close();
    QTRY_COMPARE_WITH_TIMEOUT(w.Cmb_RemoteIP->count(), 2, kWaitMs);
    QCOMPARE(w.Cmb_RemotePort->itemText(1), QString::number(secondPort));
    QCOMPARE(w.Cmb_RemoteIP->currentIndex(), 1);
    w.MemoTCPSend->setPlainText(QStringLiteral("left one"));
    w.But_TCPSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(second.received(), std::string("to secondleft one"), kWaitMs);
    QCOMPARE(w.But_TCPCtl->text(), QStringLiteral("断开"));  // the server stays open

    w.But_TCPCtl->click();
    QTRY_VERIFY_WITH_TIMEOUT(second.closedByPeer(), kWaitMs);
    QVERIFY(!f.socket().Active());
    QCOMPARE(w.Cmb_RemoteIP->count(), 1);
    QCOMPARE(w.But_TCPCtl->text(), QStringLiteral("建立"));
    QCOMPARE(w.TCPStateDisplay->brushColor(), StateLamp::kSilver);
    QVERIFY(!w.But_TCPSend->isEnabled());
}

void NetPaneTest::serverGivesUpWaitingForAClient() {
    TFrmMain& w = *f.w;
    w.netPane().setConnectWaitMs(300);
    f.openNetwork();
    QVERIFY(!w.But_TCPCtl->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(f.lastShownIs(QStringLiteral("等待客户端超时!"), QStringLiteral("Warning")),
                             kWaitMs);
    QCOMPARE(f.shown.back().flags, platform::mb::IconError);
    QVERIFY(w.But_TCPCtl->isEnabled());
    QVERIFY(!f.socket().Active());
    QCOMPARE(w.But_TCPCtl->text(), QStringLiteral("建立"));
}

void NetPaneTest::clientTalksToAnEchoAndReturnsToIdleWhenItGoes() {
    TFrmMain& w = *f.w;
    const int port = freePort();
    QProcess echo;
    echo.start(QStringLiteral("socat"),
               {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(port), QStringLiteral("PIPE")});
    QVERIFY(echo.waitForStarted());
    f.selectMode(1);
    w.Edt_RemoteIP->setText(QStringLiteral("127.0.0.1"));
    w.Edt_RemotePort->setText(QString::number(port));
    // socat may need a moment before it listens: try until the connection is made.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            if (w.But_TCPCtl->text() != QStringLiteral("断开")) w.But_TCPCtl->click();
            QTest::qWait(100);
            return f.socket().Active();
        }(),
        kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(w.TCPStateDisplay->brushColor(), StateLamp::kRed, kWaitMs);
    w.MemoTCPSend->setPlainText(QStringLiteral("ping"));
    w.But_TCPSend->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.shownText().endsWith(QStringLiteral("】\r\nping")), kWaitMs);
    QCOMPARE(f.shownText(), header(port) + QStringLiteral("ping"));

    w.Edt_TCPTime->setText(QStringLiteral("50"));
    w.CB_TCPTimeSend->click();
    QVERIFY(w.netPane().TimerTCPSend.isActive());
    QVERIFY(!w.Edt_TCPTime->isEnabled());
    echo.kill();  // the server goes: the watch returns the pane to idle and timed sending stops
    echo.waitForFinished();
    QTRY_COMPARE_WITH_TIMEOUT(w.But_TCPCtl->text(), QStringLiteral("连接"), kWaitMs);
    QVERIFY(!w.CB_TCPTimeSend->isChecked());
    QVERIFY(!w.netPane().TimerTCPSend.isActive());
    QVERIFY(w.Edt_TCPTime->isEnabled());
    QVERIFY(!w.But_TCPSend->isEnabled());
    QCOMPARE(w.TCPStateDisplay->brushColor(), StateLamp::kSilver);
    QVERIFY(f.shown.empty());
}

void NetPaneTest::clientModeNeedsARemoteAddress() {
    TFrmMain& w = *f.w;
    f.selectMode(1);
    w.Edt_RemoteIP->clear();
    w.But_TCPCtl->click();
    QVERIFY(f.lastShownIs(QStringLiteral("请输入正确的目标IP及目标端口号!"), QStringLiteral("Warning")));
    QCOMPARE(w.But_TCPCtl->text(), QStringLiteral("连接"));
    QVERIFY(!f.socket().Active());
}

// A server whose queue of connections is full drops the client's first attempt; the system tries
// again a second later. The pane keeps waiting meanwhile instead of taking it for failed.
void NetPaneTest::aSlowClientConnectionIsWaitedFor() {
    TFrmMain& w = *f.w;
    Peer server = Peer::tcpListener(0);
    Peer queued = Peer::tcpClient(server.port());  // fills the queue
    f.selectMode(1);
    w.Edt_RemoteIP->setText(QStringLiteral("127.0.0.1"));
    w.Edt_RemotePort->setText(QString::number(server.port()));
    w.But_TCPCtl->click();
    QTest::qWait(3 * NetPane::kClientWatchMs);
    QCOMPARE(w.But_TCPCtl->text(), QStringLiteral("断开"));
    QVERIFY(!f.socket().Active());
    Peer first;
    QVERIFY(server.accept(first));  // room again: the next attempt gets through
    QTRY_COMPARE_WITH_TIMEOUT(w.TCPStateDisplay->brushColor(), StateLamp::kRed, kWaitMs);
    QVERIFY(f.socket().Active());
    QCOMPARE(w.But_TCPCtl->text(), QStringLiteral("断开"));
    Peer second;
    bool accepted = false;
    QTRY_VERIFY_WITH_TIMEOUT(accepted || (accepted = server.accept(second)), kWaitMs);
    w.MemoTCPSend->setPlainText(QStringLiteral("made it"));
    w.But_TCPSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(second.received(), std::string("made it"), kWaitMs);
}

void NetPaneTest::aRefusedConnectionReturnsToIdle() {
    TFrmMain& w = *f.w;
    f.selectMode(1);
    w.Edt_RemoteIP->setText(QStringLiteral("127.0.0.1"));
    w.Edt_RemotePort->setText(QString::number(freePort()));  // nothing listens there
    w.But_TCPCtl->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.But_TCPCtl->text(), QStringLiteral("连接"), kWaitMs);
    QVERIFY(!w.netPane().Timer_CheckTCPClient.isActive());
    QVERIFY(!w.But_TCPSend->isEnabled());
    QVERIFY(f.shown.empty());  // socket failures are not shown
}

void NetPaneTest::udpSendsToTheFieldsAndHeadsEachSender() {
    TFrmMain& w = *f.w;
    f.selectMode(2);
    const int port = f.openNetwork();
    QVERIFY(f.socket().Active());
    QCOMPARE(w.But_TCPCtl->text(), QStringLiteral("断开"));
    QCOMPARE(w.TCPStateDisplay->brushColor(), StateLamp::kRed);

    Peer a = Peer::udp(), b = Peer::udp();
    QVERIFY(a.sendTo(port, "hello"));
    QTRY_VERIFY_WITH_TIMEOUT(f.shownText().endsWith(QStringLiteral("hello")), kWaitMs);
    QVERIFY(a.sendTo(port, "world"));
    QTRY_VERIFY_WITH_TIMEOUT(f.shownText().endsWith(QStringLiteral("world")), kWaitMs);
    QVERIFY(b.sendTo(port, "other"));
    QTRY_VERIFY_WITH_TIMEOUT(f.shownText().endsWith(QStringLiteral("other")), kWaitMs);
    QCOMPARE(f.shownText(), header(a.port()) + "helloworld" + header(b.port()) + "other");
    QTRY_COMPARE(w.RzStatusPane_TcpRev->text(), QStringLiteral("15Byte"));
    // After clearing the display the same sender comes without a header.
    w.Label5Click();
    QVERIFY(b.sendTo(port, "again"));
    QTRY_COMPARE_WITH_TIMEOUT(f.shownText(), QStringLiteral("again"), kWaitMs);

    // The destination is read at every send.
    w.Edt_RemoteIP->setText(QStringLiteral("127.0.0.1"));
    w.Edt_RemotePort->setText(QString::number(a.port()));
    w.MemoTCPSend->setPlainText(QStringLiteral("line1\nline2"));
    w.But_TCPSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(a.received(), std::string("line1\r\nline2"), kWaitMs);
    w.Edt_RemotePort->setText(QString::number(b.port()));
    w.But_TCPSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(b.received(), std::string("line1\r\nline2"), kWaitMs);
    QCOMPARE(w.RzStatusPane_TcpSend->text(), QStringLiteral("24Byte"));
}

void NetPaneTest::receivedBytesAreCountedAndShown_data() {
    QTest::addColumn<bool>("hex");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("hex display") << true << false << QByteArray("\x00\x41", 2) << QStringLiteral("00 41 ");
    QTest::newRow("text ends at a zero byte") << false << false << QByteArray("\x00\x41", 2) << QString();
    QTest::newRow("text up to the zero") << false << false
                                         << QByteArray(
                                                "A\x00"
                                                "B",
                                                3)
                                         << QStringLiteral("A");
    QTest::newRow("paused display") << false << true << QByteArray("ABC") << QString();
    QTest::newRow("Chinese text") << false << false << QByteArray("中文") << QStringLiteral("中文");
}

void NetPaneTest::receivedBytesAreCountedAndShown() {
    QFETCH(bool, hex);
    QFETCH(bool, paused);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    TFrmMain& w = *f.w;
    f.selectMode(2);
    const int port = f.openNetwork();
    w.CB_TCPHexDis->setChecked(hex);
    w.CB_TCPStopDis->setChecked(paused);
    Peer peer = Peer::udp();
    QVERIFY(peer.sendTo(port, std::string_view(bytes.constData(), size_t(bytes.size()))));
    QTRY_COMPARE_WITH_TIMEOUT(w.RzStatusPane_TcpRev->text(), QStringLiteral("%1Byte").arg(bytes.size()),
                              kWaitMs);
    QCOMPARE(MyLib.TcpRecCount, bytes.size());
    const QString expected = paused ? QString() : header(peer.port()) + shown;
    QCOMPARE(f.shownText(), expected);
}

void NetPaneTest::hexSendWritesTheBytesOfTheText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("three bytes") << QStringLiteral("01 02 03") << QByteArray("\x01\x02\x03", 3);
    QTest::newRow("no digits") << QStringLiteral("xyz") << QByteArray();
    QTest::newRow("a line break") << QStringLiteral("4\n2")
                                  << QByteArray("\x40\x02", 2);  // the CR pairs with the 4
}

void NetPaneTest::hexSendWritesTheBytesOfTheText() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    TFrmMain& w = *f.w;
    f.selectMode(2);
    f.openNetwork();
    Peer peer = Peer::udp();
    w.Edt_RemoteIP->setText(QStringLiteral("127.0.0.1"));
    w.Edt_RemotePort->setText(QString::number(peer.port()));
    w.CB_TCPHexSend->setChecked(true);
    w.MemoTCPSend->setPlainText(text);
    w.But_TCPSend->click();
    QCOMPARE(MyLib.TcpSendCount, bytes.size());
    QCOMPARE(w.RzStatusPane_TcpSend->text(), QStringLiteral("%1Byte").arg(bytes.size()));
    // A marker behind shows that nothing else was sent before it.
    w.CB_TCPHexSend->setChecked(false);
    w.MemoTCPSend->setPlainText(QStringLiteral("END"));
    w.But_TCPSend->click();
    const std::string expected = std::string(bytes.constData(), size_t(bytes.size())) + "END";
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(), expected, kWaitMs);
}

void NetPaneTest::hexSendSwitchRestoresTheText() {
    TFrmMain& w = *f.w;
    w.CB_TCPHexSend->click();
    QCOMPARE(
        w.MemoTCPSend->toPlainText(),
        QStringLiteral("44 75 6F 70 6F 72 74 20 56 31 2E 30 30 20 20 20 54 61 6C 76 6F 2D 54 65 61 6D "));
    w.MemoTCPSend->setPlainText(QStringLiteral("typed while on"));
    w.CB_TCPHexSend->click();
    QCOMPARE(w.MemoTCPSend->toPlainText(), QStringLiteral("Duoport V1.00   Talvo-Team"));
    // Lines and Chinese come back exactly; an empty box stays empty and unticking empties it.
    w.MemoTCPSend->setPlainText(QStringLiteral("第一行\n\nline 3"));
    w.CB_TCPHexSend->click();
    w.CB_TCPHexSend->click();
    QCOMPARE(w.MemoTCPSend->toPlainText(), QStringLiteral("第一行\n\nline 3"));
    w.MemoTCPSend->clear();
    w.CB_TCPHexSend->click();
    QCOMPARE(w.MemoTCPSend->toPlainText(), QString());
    w.MemoTCPSend->setPlainText(QStringLiteral("01"));
    w.CB_TCPHexSend->click();
    QCOMPARE(w.MemoTCPSend->toPlainText(), QString());
}

void NetPaneTest::emptySendBoxIsRefusedInEveryMode() {
    TFrmMain& w = *f.w;
    for (int mode : {2, 1, 0}) {
        f.selectMode(mode);
        w.MemoTCPSend->clear();
        f.shown.clear();
        w.netPane().But_TCPSendClick();
        QVERIFY2(f.lastShownIs(QStringLiteral("输入框不能为空!"), QStringLiteral("Warning")),
                 qPrintable(QString::number(mode)));
        QCOMPARE(f.shown.back().flags, platform::mb::IconError);
    }
    QCOMPARE(MyLib.TcpSendCount, 0);
}

void NetPaneTest::timedSendRepeatsUntilTheSideCloses() {
    TFrmMain& w = *f.w;
    f.selectMode(2);
    f.openNetwork();
    Peer peer = Peer::udp();
    w.Edt_RemoteIP->setText(QStringLiteral("127.0.0.1"));
    w.Edt_RemotePort->setText(QString::number(peer.port()));
    w.MemoTCPSend->setPlainText(QStringLiteral("tick;"));
    w.Edt_TCPTime->setText(QStringLiteral("40"));
    w.CB_TCPTimeSend->click();
    QCOMPARE(w.netPane().TimerTCPSend.interval(), 40);
    QTRY_VERIFY_WITH_TIMEOUT(peer.received().size() >= 5 * 5, kWaitMs);
    w.But_TCPCtl->click();
    QVERIFY(!w.netPane().TimerTCPSend.isActive());
    QVERIFY(!w.CB_TCPTimeSend->isChecked());
    QVERIFY(!w.CB_TCPTimeSend->isEnabled());
    QVERIFY(w.Edt_TCPTime->isEnabled());
    QCOMPARE(qsizetype(peer.received().size()), qsizetype(MyLib.TcpSendCount));
}

void NetPaneTest::numbersThatAreNotNumbersShowTheErrorBox() {
    TFrmMain& w = *f.w;
    w.Edt_LocalPort->setText(QStringLiteral("60x0"));
    w.But_TCPCtl->click();
    QVERIFY(f.lastShownIs(QStringLiteral("'60x0' is not a valid integer value"),
                          QStringLiteral("Duoport V1.11   Talvo-Team")));
    QCOMPARE(f.shown.back().flags, platform::mb::IconError);
    QVERIFY(!f.socket().Active());
    QVERIFY(w.But_TCPCtl->isEnabled());

    // A bad interval leaves the box ticked, the timer stopped and the field enabled.
    f.selectMode(2);
    w.Edt_LocalPort->setText(QStringLiteral("0"));
    f.openNetwork();
    w.Edt_TCPTime->setText(QStringLiteral("fast"));
    w.CB_TCPTimeSend->click();
    QVERIFY(f.lastShownIs(QStringLiteral("'fast' is not a valid integer value"),
                          QStringLiteral("Duoport V1.11   Talvo-Team")));
    QVERIFY(w.CB_TCPTimeSend->isChecked());
    QVERIFY(!w.netPane().TimerTCPSend.isActive());
    QVERIFY(w.Edt_TCPTime->isEnabled());

    // A bad destination port sends and counts nothing.
    w.Edt_RemotePort->setText(QStringLiteral(""));
    w.But_TCPSend->click();
    QVERIFY(f.lastShownIs(QStringLiteral("'' is not a valid integer value"),
                          QStringLiteral("Duoport V1.11   Talvo-Team")));
    QCOMPARE(MyLib.TcpSendCount, 0);
}

void NetPaneTest::clearingCountersTouchesOnlyThisSide() {
    TFrmMain& w = *f.w;
    MyLib.TcpRecCount = 7;
    MyLib.TcpSendCount = 9;
    MyLib.PortRecCount = 5;
    w.RzStatusPane_TcpRev->setTextSoon(QStringLiteral("7Byte"));  // a count not shown yet
    w.But_ClearCntTCP->click();
    QTest::qWait(2 * StatusPane::kRefreshMs);
    QCOMPARE(MyLib.TcpRecCount, 0);
    QCOMPARE(MyLib.TcpSendCount, 0);
    QCOMPARE(MyLib.PortRecCount, 5);
    QCOMPARE(w.RzStatusPane_TcpRev->text(), QStringLiteral("0Byte"));
    QCOMPARE(w.RzStatusPane_TcpSend->text(), QStringLiteral("0Byte"));
}

// A flood from one client while hundreds of others come and go, one of them with a reset: every
// byte is counted, the list ends empty and the display stays within its bound.
void NetPaneTest::floodsAndChurnAreCountedExactly() {
    TFrmMain& w = *f.w;
    const int port = f.openNetwork();
    w.CB_TCPHexDis->setChecked(true);
    constexpr size_t kFlood = 24u << 20;
    std::atomic<bool> sent{false};
    std::thread flood([&] {
        Peer p = Peer::tcpClient(port);
        const std::string block(65536, 'Z');
        for (size_t done = 0; done < kFlood; done += block.size()) p.send(block);
        sent = true;
        while (!p.closedByPeer()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    int churned = 0;
    for (; churned < 500; ++churned) {
        Peer p = Peer::tcpClient(port);
        if (churned % 2) p.send("x");
        if (churned % 50 == 0) p.reset();
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(MyLib.TcpRecCount, qint32(kFlood + 250), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(w.Cmb_RemoteIP->count(), 2, kWaitMs);  // the flooding client is left
    QVERIFY(sent);
    QVERIFY(w.MemoTCPRec->text().size() <= ReceiveDisplay::kTrimAt);
    QVERIFY(w.MemoTCPRec->text().find("5A 5A 5A ") != std::string_view::npos);
    w.But_TCPCtl->click();
    flood.join();
}

void NetPaneTest::closingTheWindowClosesTheClients() {
    const int port = f.openNetwork();
    Peer client = Peer::tcpClient(port);
    QTRY_COMPARE_WITH_TIMEOUT(f.w->Cmb_RemoteIP->count(), 2, kWaitMs);
    f.w->close();
    QVERIFY(!f.socket().Active());
    QTRY_VERIFY_WITH_TIMEOUT(client.closedByPeer(), kWaitMs);
}
