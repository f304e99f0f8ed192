// The network pane's send side, driven through the window's controls, with real peers on
// loopback.
#include "net_send_test.h"

#include <poll.h>
#include <sys/socket.h>

#include <QAction>
#include <QGroupBox>
#include <QMenu>
#include <atomic>
#include <thread>

#include "peers.h"

using namespace duoporttest;
using kittest::Peer;
using namespace std::chrono_literals;

namespace {

// A send box of n bytes of text, in lines.
QString boxOf(int n) {
    QString line(99, QLatin1Char('x'));
    QString text;
    while (text.size() + 100 <= n) text += line + QLatin1Char('\n');
    return text + QString(n - text.size(), QLatin1Char('y'));
}

// Makes the pane a TCP client of a listener on 127.0.0.1; the connection the listener accepted,
// with a small receive buffer so that the pane's sends queue soon.
Peer connectClientTo(WindowFixture& f, Peer& listener) {
    const int small = 4096;
    setsockopt(listener.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    f.selectMode(1);
    f.w->Edt_RemoteIP->setText(QStringLiteral("127.0.0.1"));
    f.w->Edt_RemotePort->setText(QString::number(listener.port()));
    f.w->But_TCPCtl->click();
    if (!QTest::qWaitFor([&] { return f.socket().Active(); }, kWaitMs)) return Peer();
    return listener.accept(kittest::kPatience);
}

}  // namespace

void NetSendTest::init() {
    f.start();
}
void NetSendTest::cleanup() {
    f.stop();
}

// Timed sending of a 200 kB box every millisecond to a peer that takes about 4 MB/s: the pane
// sends again only once a send has left, and the counter never runs ahead of what was handed to
// the system. Once timed sending stops and the queue drains, the peer has exactly the count.
void NetSendTest::aSlowPeerGetsWhatWasCounted() {
    TFrmMain& w = *f.w;
    Peer listener = Peer::tcpListener(1);
    Peer peer = connectClientTo(f, listener);
    QVERIFY(peer.valid());
    w.MemoTCPSend->setPlainText(boxOf(200 * 1000));
    std::atomic<bool> slow = true;
    std::atomic<long long> got = 0;
    // Ends (and is joined) when the test ends, also when a check fails.
    std::jthread reader([&](std::stop_token stop) {
        char chunk[8192];
        while (!stop.stop_requested()) {
            pollfd readable{peer.fd(), POLLIN, 0};
            if (poll(&readable, 1, 50) != 1) continue;
            const long n = recv(peer.fd(), chunk, sizeof chunk, 0);
            if (n == 0) return;
            if (n > 0) got += n;
            if (slow) std::this_thread::sleep_for(2ms);
        }
    });
    w.Edt_TCPTime->setText(QStringLiteral("1"));
    w.CB_TCPTimeSend->click();
    QTest::qWait(2000);
    QVERIFY(w.CB_TCPTimeSend->isChecked());  // still sending: the peer takes the data, if slowly
    QVERIFY(f.shown.empty());
    w.CB_TCPTimeSend->click();
    // At most the last box is still queued: what is counted has been handed to the system.
    QVERIFY(MyLib.TcpSendCount > 200 * 1000);
    const qint64 counted = MyLib.TcpSendCount;
    QVERIFY2(counted <= got + 4 * 1024 * 1024 + 200 * 1000, qPrintable(QString::number(counted)));
    slow = false;
    QTRY_VERIFY_WITH_TIMEOUT(f.socket().Queued(f.socket().Socket()) == 0, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(got.load(), MyLib.TcpSendCount, 30000);
    QCOMPARE(w.RzStatusPane_TcpSend->text(), QString::number(MyLib.TcpSendCount) + QStringLiteral("Byte"));
    w.But_TCPCtl->click();
}

// A peer that takes nothing more: timed sending waits for the queue, then gives up with a message.
void NetSendTest::aPeerThatStopsReadingStopsTimedSending() {
    TFrmMain& w = *f.w;
    w.netPane().setDrainLimitMs(500);
    Peer listener = Peer::tcpListener(1);
    Peer peer = connectClientTo(f, listener);
    QVERIFY(peer.valid());
    w.MemoTCPSend->setPlainText(boxOf(200 * 1000));
    w.Edt_TCPTime->setText(QStringLiteral("5"));
    w.CB_TCPTimeSend->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.CB_TCPTimeSend->isChecked(), kWaitMs);
    QVERIFY(f.lastShownIs(QStringLiteral("网络数据0.5秒内未能发出（对端接收太慢），定时循环发送已停止！"),
                          QStringLiteral("Warning")));
    QVERIFY(f.socket().Active());  // the connection stays; only timed sending ended
    // What is still queued goes once the peer reads again, and then the count is complete.
    QVERIFY(f.socket().Queued(f.socket().Socket()) > 0);
    auto drained = [&] {
        peer.received();
        return f.socket().Queued(f.socket().Socket()) == 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(drained(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(qint64(peer.received().size()), MyLib.TcpSendCount, kWaitMs);
}

void NetSendTest::aPendingConnectionEnds_data() {
    QTest::addColumn<bool>("byTimeout");
    QTest::newRow("cancelled by 断开") << false;
    QTest::newRow("not made in time") << true;
}

// The server's queue is full, so it drops the attempt and the system would try for minutes.
// "断开" ends the attempt at once; an attempt not made within the bound ends with a message.
// Either way no attempt stays under way and the pane is idle.
void NetSendTest::aPendingConnectionEnds() {
    QFETCH(bool, byTimeout);
    TFrmMain& w = *f.w;
    Peer server = Peer::tcpListener(0);
    Peer queued = Peer::tcpClient(server.port());  // fills the queue
    f.socket().ConnectTimeoutMs = byTimeout ? 400 : 60000;
    f.selectMode(1);
    w.Edt_RemoteIP->setText(QStringLiteral("127.0.0.1"));
    w.Edt_RemotePort->setText(QString::number(server.port()));
    w.But_TCPCtl->click();
    QCOMPARE(w.But_TCPCtl->text(), QStringLiteral("断开"));
    QVERIFY(kittest::connectionAttemptUnderWay(server.port()));
    if (byTimeout) {
        QTRY_COMPARE_WITH_TIMEOUT(w.But_TCPCtl->text(), QStringLiteral("连接"), kWaitMs);
        QVERIFY(
            f.lastShownIs(QStringLiteral("连接超时：0.4秒内未能连接到 127.0.0.1 : %1！").arg(server.port()),
                          QStringLiteral("Warning")));
    } else {
        w.But_TCPCtl->click();
        QCOMPARE(w.But_TCPCtl->text(), QStringLiteral("连接"));
        QVERIFY(f.shown.empty());
    }
    QCOMPARE(f.socket().Socket(), -1);
    QVERIFY(!kittest::connectionAttemptUnderWay(server.port()));
    QVERIFY(!w.But_TCPSend->isEnabled());
    QCOMPARE(w.TCPStateDisplay->brushColor(), StateLamp::kSilver);
    QVERIFY(!w.netPane().Timer_CheckTCPClient.isActive());
}

void NetSendTest::timedSendingStaysWithTheChosenClient_data() {
    QTest::addColumn<bool>("chosenLeaves");
    QTest::newRow("the chosen client leaves") << true;
    QTest::newRow("another client leaves") << false;
}

// Three clients, the second chosen for timed sending. When another leaves, the sends go on to the
// chosen one; when the chosen one leaves, timed sending stops with a message and
// nothing reaches the others.
void NetSendTest::timedSendingStaysWithTheChosenClient() {
    QFETCH(bool, chosenLeaves);
    TFrmMain& w = *f.w;
    const int port = f.openNetwork();
    std::vector<Peer> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(Peer::tcpClient(port));
        QTRY_COMPARE_WITH_TIMEOUT(w.Cmb_RemoteIP->count(), i + 2, kWaitMs);
    }
    f.pickClientRow(2);
    w.MemoTCPSend->setPlainText(QStringLiteral("t"));
    w.Edt_TCPTime->setText(QStringLiteral("20"));
    w.CB_TCPTimeSend->click();
    QTRY_VERIFY_WITH_TIMEOUT(clients[1].received().size() >= 2, kWaitMs);
    Peer& leaving = clients[chosenLeaves ? 1 : 2];
    const QString leavingPort = QString::number(leaving.port());
    leaving.close();
    QTRY_COMPARE_WITH_TIMEOUT(w.Cmb_RemoteIP->count(), 3, kWaitMs);
    if (chosenLeaves) {
        QVERIFY(!w.CB_TCPTimeSend->isChecked());
        QCOMPARE(w.Cmb_RemoteIP->currentIndex(), 0);
        QCOMPARE(w.Cmb_RemotePort->currentIndex(), 0);
        QVERIFY(f.lastShownIs(
            QStringLiteral("所选客户端 127.0.0.1 : %1 已断开，定时循环发送已停止！").arg(leavingPort),
            QStringLiteral("Warning")));
        QTest::qWait(200);
    } else {
        QVERIFY(w.CB_TCPTimeSend->isChecked());
        QCOMPARE(w.Cmb_RemoteIP->currentIndex(), 2);
        QCOMPARE(w.Cmb_RemotePort->currentText(), QString::number(clients[1].port()));
        const size_t before = clients[1].received().size();
        QTRY_VERIFY_WITH_TIMEOUT(clients[1].received().size() >= before + 2, kWaitMs);
        w.CB_TCPTimeSend->click();
        QVERIFY(f.shown.empty());
    }
    QCOMPARE(clients[0].received(), std::string());
    if (chosenLeaves) {
        QCOMPARE(clients[2].received(), std::string());
        return;
    }
    // Everything counted reached the chosen client.
    QTRY_COMPARE_WITH_TIMEOUT(qint64(clients[1].received().size()), MyLib.TcpSendCount, kWaitMs);
}

// Clients arriving all at once find room in the server's queue and are all listed.
void NetSendTest::fiveHundredClientsAreAllListed() {
    TFrmMain& w = *f.w;
    const int port = f.openNetwork();
    std::vector<Peer> clients;
    for (int i = 0; i < 500; ++i) {
        clients.push_back(Peer::tcpSocket());
        QVERIFY(clients.back().startConnecting("127.0.0.1", port));
    }
    QTRY_COMPARE_WITH_TIMEOUT(w.Cmb_RemoteIP->count(), 501, 30000);
    QCOMPARE(w.Cmb_RemoteIP->currentIndex(), 1);
}

void NetSendTest::theLocalAddressIsChosenFromTheComputersAddresses_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("TCP server") << 0;
    QTest::newRow("TCP client") << 1;
    QTest::newRow("UDP") << 2;
}

// "电脑IP：" offers "any" and the computer's addresses in every mode; the one picked is bound, and
// while open the box's title says where this side is, with the port the system picked for port 0.
void NetSendTest::theLocalAddressIsChosenFromTheComputersAddresses() {
    QFETCH(int, mode);
    TFrmMain& w = *f.w;
    f.selectMode(mode);
    QCOMPARE(w.Edt_LocalIP->text(), mode == 1 ? QStringLiteral("0.0.0.0") : QStringLiteral("127.0.0.1"));
    QCOMPARE(w.Edt_LocalIP->actions().size(), 1);
    w.Edt_LocalIP->actions().front()->trigger();
    auto* menu = w.Edt_LocalIP->findChild<QMenu*>();
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    QStringList offered;
    for (QAction* a : menu->actions()) offered << a->data().toString();
    QCOMPARE(offered.front(), QStringLiteral("0.0.0.0"));
    QVERIFY2(offered.contains(QStringLiteral("127.0.0.1")), qPrintable(offered.join(' ')));
    menu->actions().at(int(offered.indexOf(QStringLiteral("127.0.0.1"))))->trigger();
    menu->hide();
    QCOMPARE(w.Edt_LocalIP->text(), QStringLiteral("127.0.0.1"));

    Peer server = Peer::tcpListener();
    if (mode == 1) {
        w.Edt_RemoteIP->setText(QStringLiteral("127.0.0.1"));
        w.Edt_RemotePort->setText(QString::number(server.port()));
    }
    w.But_TCPCtl->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.socket().Active(), kWaitMs);
    QCOMPARE(f.socket().LocalHost, std::string("127.0.0.1"));
    QVERIFY(f.socket().LocalPort != 0);
    QCOMPARE(w.RzGroupBox2->title(), QStringLiteral("TCP/IP：本机 127.0.0.1 : %1").arg(f.socket().LocalPort));
    if (mode == 0)
        QVERIFY(Peer::tcpClient(f.socket().LocalPort).valid());  // the port shown is the one listening
    if (mode == 0) QTRY_COMPARE_WITH_TIMEOUT(w.But_TCPCtl->text(), QStringLiteral("断开"), kWaitMs);
    w.But_TCPCtl->click();
    QCOMPARE(w.RzGroupBox2->title(), QStringLiteral("TCP/IP："));
}

void NetSendTest::intervalsOfZeroOrLessAreRefused_data() {
    QTest::addColumn<bool>("serial");
    QTest::addColumn<QString>("interval");
    for (const bool serial : {false, true}) {
        const char* side = serial ? "serial" : "network";
        QTest::addRow("%s, 0", side) << serial << "0";
        QTest::addRow("%s, -5", side) << serial << "-5";
    }
}

// A timed send that would never send is refused with a message, instead of a ticked box that
// does nothing.
void NetSendTest::intervalsOfZeroOrLessAreRefused() {
    QFETCH(bool, serial);
    QFETCH(QString, interval);
    TFrmMain& w = *f.w;
    QCheckBox* timed = serial ? w.CB_PortTimeSend : w.CB_TCPTimeSend;
    QLineEdit* field = serial ? w.Edt_PortTime : w.Edt_TCPTime;
    field->setText(interval);
    timed->setChecked(true);
    QVERIFY(!timed->isChecked());
    QVERIFY(field->isEnabled());
    QVERIFY(!(serial ? w.portPane().TimerPortSend : w.netPane().TimerTCPSend).isActive());
    QCOMPARE(f.shown.size(), size_t(1));
    QVERIFY(f.lastShownIs(QStringLiteral("定时间隔须大于0毫秒！"), QStringLiteral("Warning")));
}

void NetSendTest::aDestinationNameIsLookedUpOffTheWindowsThread_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("found");
    QTest::newRow("localhost") << QStringLiteral("localhost") << true;
    QTest::newRow("a name the resolver refuses")
        << QString::fromStdString(kittest::kUnresolvableHost) << false;
}

// A destination given by name is looked up once, on a thread of its own: timed sends made before
// the result arrives wait for it (nothing is sent or counted meanwhile), then use it.
void NetSendTest::aDestinationNameIsLookedUpOffTheWindowsThread() {
    QFETCH(QString, host);
    QFETCH(bool, found);
    TFrmMain& w = *f.w;
    Peer peer = Peer::udp();
    f.openUdpTo(peer.port());
    w.MemoTCPSend->setPlainText(QStringLiteral("x"));
    w.Edt_TCPTime->setText(QStringLiteral("20"));
    w.Edt_RemoteIP->setText(host);
    w.CB_TCPTimeSend->click();
    w.But_TCPSend->click();
    // The result comes through the window's event queue, so it cannot be here yet.
    QCOMPARE(MyLib.TcpSendCount, 0);
    QVERIFY(f.shown.empty());
    if (found) {
        QTRY_VERIFY_WITH_TIMEOUT(peer.received().size() >= 3, kWaitMs);
        QVERIFY(w.CB_TCPTimeSend->isChecked());
        QVERIFY(f.shown.empty());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!w.CB_TCPTimeSend->isChecked(), kWaitMs);
        QVERIFY(f.lastShownIs(QStringLiteral("请输入正确的目标IP及目标端口号!"), QStringLiteral("Warning")));
        QCOMPARE(f.shown.size(), size_t(1));
        QCOMPARE(MyLib.TcpSendCount, 0);
    }
    w.CB_TCPTimeSend->setChecked(false);
}

void NetSendTest::aLeadByteThatEndsTheStreamIsShownOrForgotten_data() {
    QTest::addColumn<bool>("clearFirst");
    QTest::newRow("nothing more comes") << false;
    QTest::newRow("清除显示 before more comes") << true;
}

// A GBK lead byte at the end of what arrived waits a moment for the byte that completes it; when
// nothing comes it is shown (and so saved) as the byte it is. "清除显示" forgets it with the rest.
void NetSendTest::aLeadByteThatEndsTheStreamIsShownOrForgotten() {
    QFETCH(bool, clearFirst);
    TFrmMain& w = *f.w;
    Peer peer = Peer::udp();
    const int own = f.openUdpTo(peer.port());
    QVERIFY(peer.sendTo(own, "frame:AB\xB0"));
    QTRY_COMPARE_WITH_TIMEOUT(MyLib.TcpRecCount, qint64(9), kWaitMs);
    const QString heading = senderHeader(peer.port());
    if (!clearFirst) {
        QTRY_COMPARE_WITH_TIMEOUT(f.shownText(), heading + QStringLiteral("frame:AB\\xB0"), kWaitMs);
        return;
    }
    emit w.Label5->clicked();
    QVERIFY(peer.sendTo(own, "C"));
    QTRY_COMPARE_WITH_TIMEOUT(MyLib.TcpRecCount, qint64(10), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(f.shownText(), QStringLiteral("C"), kWaitMs);
}

QTEST_MAIN(NetSendTest)
