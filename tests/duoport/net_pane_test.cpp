// The network pane, driven through the window's controls, with real peers on loopback.
#include "net_pane_test.h"

#include <QLabel>
#include <atomic>
#include <thread>

#include "peers.h"
#include "widgets.h"

using namespace duoporttest;
using kittest::Peer;

// Qt Test calls this before each test function and again before each row of a data-driven one. The
// tests count on it: many compare counters with absolute values and expect no earlier message.
void NetPaneTest::init() {
    f.start();
}
// Also runs after a failed check, because QVERIFY and QCOMPARE leave the test function at once and
// skip the rest of it.
void NetPaneTest::cleanup() {
    f.stop();
}

// Pins down the state the other tests start from: server mode, nothing open, sending disabled,
// counters at 0.
void NetPaneTest::startUpIsAnIdleServer() {
    TFrmMain& w = *f.w;
    QCOMPARE(w.windowTitle(), QStringLiteral("Duoport V1.11   Talvo-Team"));
    // No application display name is set: the platform would append it to every window's title,
    // so that a message box read "Warning — Duoport V1.11   Talvo-Team".
    QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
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
    // The version here differs from the one in the window title; the two texts are independent.
    // hexSendSwitchRestoresTheText expects the hexadecimal form of exactly this text.
    QCOMPARE(w.MemoTCPSend->toPlainText(), QStringLiteral("Duoport V1.00   Talvo-Team"));
    QCOMPARE(w.RzStatusPane_TcpRev->text(), QStringLiteral("0Byte"));
    QCOMPARE(f.startLocalPort, QStringLiteral("6000"));
    QCOMPARE(w.Edt_RemoteIP->text(), QStringLiteral("192.168.1.199"));
    QCOMPARE(w.Edt_RemotePort->text(), QStringLiteral("12345"));
    QCOMPARE(w.Edt_TCPTime->text(), QStringLiteral("1000"));
    // Checked apart because the comparison after it would also hold if both sides were the
    // broadcast address.
    QVERIFY(f.startLocalIP != QStringLiteral("255.255.255.255"));
    QCOMPARE(f.startLocalIP,
             QString::fromStdString(TMYCLASS::IPToStr(TcmSocket::get_ip_data(nullptr, cmUnicast))));
}

// The index in the mode box selects the protocol: 0 is the TCP server, 1 the TCP client, 2 UDP.
// The tests below pass these numbers to selectMode.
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
    // In UDP mode this caption ends in an ASCII colon, in the other modes in a full-width one, so
    // the comparison notices whether the caption was really set anew.
    QCOMPARE(w.Label14->text(), QStringLiteral("电脑IP:"));
    QCOMPARE(w.Label15->text(), QStringLiteral("电脑端口："));
    // Going back to server mode has to bring the client lists up again, exactly over the remote
    // fields.
    f.selectMode(0);
    QVERIFY(w.Cmb_RemoteIP->isVisible());
    QCOMPARE(w.Cmb_RemoteIP->geometry(), w.Edt_RemoteIP->geometry());
}

// Follows one server through two clients: who is listed, which row is chosen, where a send goes,
// and what is left when one client and then the server closes. received() keeps everything a peer
// ever got, so the later comparisons contain the earlier texts as well.
void NetPaneTest::serverServesTwoClients() {
    TFrmMain& w = *f.w;
    const int port = f.openNetwork();
    QVERIFY(port > 0);
    QVERIFY(f.socket().Active());
    QVERIFY(!w.But_TCPCtl->isEnabled());  // until the first client arrives

    Peer first = Peer::tcpClient(port);
    // Row 0 is the NoConnect entry, so one client makes two rows; the counts further down include
    // it too.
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
    // Choosing a row in one list must move the other along, or address and port would belong to
    // different clients.
    QCOMPARE(w.Cmb_RemotePort->currentIndex(), 2);
    w.MemoTCPSend->setPlainText(QStringLiteral("to second"));
    w.But_TCPSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(second.received(), std::string("to second"), kWaitMs);
    f.pickClientRow(0);  // NoConnect addresses the first client
    w.MemoTCPSend->setPlainText(QStringLiteral("!"));
    w.But_TCPSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(first.received(), std::string("to first!"), kWaitMs);
    // "to first" is 8 bytes, "to second" 9 and "!" 1, which makes 18: the counter covers the whole
    // pane, not the chosen client.
    QCOMPARE(w.RzStatusPane_TcpSend->text(), QStringLiteral("18Byte"));

    // Both come from 127.0.0.1: the row of the one that left goes, not the first with its address.
    const int secondPort = second.port();
    first.close();
    // The departure is noticed in the event loop, so the row goes some time after the close;
    // comparing at once would be too early.
    QTRY_COMPARE_WITH_TIMEOUT(w.Cmb_RemoteIP->count(), 2, kWaitMs);
    QCOMPARE(w.Cmb_RemotePort->itemText(1), QString::number(secondPort));
    QCOMPARE(w.Cmb_RemoteIP->currentIndex(), 0);  // NoConnect stays chosen
    w.MemoTCPSend->setPlainText(QStringLiteral("left one"));
    w.But_TCPSend->click();
    // With NoConnect chosen the text goes to the first client in the list, which is now the second
    // peer.
    QTRY_COMPARE_WITH_TIMEOUT(second.received(), std::string("to secondleft one"), kWaitMs);
    QCOMPARE(w.But_TCPCtl->text(), QStringLiteral("断开"));  // the server stays open

    w.But_TCPCtl->click();
    // The close has to reach the client that is still connected, not just stop the listening.
    QTRY_VERIFY_WITH_TIMEOUT(second.closedByPeer(), kWaitMs);
    QVERIFY(!f.socket().Active());
    QCOMPARE(w.Cmb_RemoteIP->count(), 1);
    QCOMPARE(w.But_TCPCtl->text(), QStringLiteral("建立"));
    QCOMPARE(w.TCPStateDisplay->brushColor(), StateLamp::kSilver);
    QVERIFY(!w.But_TCPSend->isEnabled());
}

void NetPaneTest::serverGivesUpWaitingForAClient() {
    TFrmMain& w = *f.w;
    // Shortens the wait for a first client, so the test sees it run out after 300 ms.
    w.netPane().setConnectWaitMs(300);
    f.openNetwork();
    QVERIFY(!w.But_TCPCtl->isEnabled());
    // Running out of time closes the server and gives the button back, which was disabled since
    // the opening; the checks below cover both.
    QTRY_VERIFY_WITH_TIMEOUT(f.lastShownIs(QStringLiteral("等待客户端超时!"), QStringLiteral("Warning")),
                             kWaitMs);
    QCOMPARE(f.shown.back().flags, platform::mb::IconError);
    QVERIFY(w.But_TCPCtl->isEnabled());
    QVERIFY(!f.socket().Active());
    QCOMPARE(w.But_TCPCtl->text(), QStringLiteral("建立"));
}

// Covers the client's whole path: connect, send, show the reply under the sender's header, then
// fall back to idle by itself when the server ends, with timed sending still on.
void NetPaneTest::clientTalksToAnEchoAndReturnsToIdleWhenItGoes() {
    TFrmMain& w = *f.w;
    // An echo server on a port of the system's choosing, which it reports once it listens.
    kittest::ChildProcess echo({"socat", "-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1", "PIPE"});
    // Waits for the line in which socat names its port. AF=2 is IPv4 there, and connecting before
    // that line appears could be refused.
    const int port = echo.waitForReportedPort("listening on AF=2", kittest::kPatience);
    QVERIFY2(port > 0, echo.stderrText().c_str());
    f.selectMode(1);
    w.Edt_RemoteIP->setText(QStringLiteral("127.0.0.1"));
    w.Edt_RemotePort->setText(QString::number(port));
    w.But_TCPCtl->click();
    // The connection is established in the background, so the red lamp is the sign that sending is
    // possible.
    QTRY_COMPARE_WITH_TIMEOUT(w.TCPStateDisplay->brushColor(), StateLamp::kRed, kWaitMs);
    QVERIFY(f.socket().Active());
    w.MemoTCPSend->setPlainText(QStringLiteral("ping"));
    w.But_TCPSend->click();
    // Waits for header and text together, then compares the whole display, so an extra header or a
    // doubled reply would be noticed.
    QTRY_VERIFY_WITH_TIMEOUT(f.shownText().endsWith(QStringLiteral("】\r\nping")), kWaitMs);
    QCOMPARE(f.shownText(), senderHeader(port) + QStringLiteral("ping"));

    w.Edt_TCPTime->setText(QStringLiteral("50"));
    w.CB_TCPTimeSend->click();
    // Timed sending runs while the server goes away. Its interval field is locked as long as the
    // box is ticked, and must be usable again afterwards.
    QVERIFY(w.netPane().TimerTCPSend.isActive());
    QVERIFY(!w.Edt_TCPTime->isEnabled());
    echo.terminate();  // the server goes: the watch returns the pane to idle and timed sending stops
    QTRY_COMPARE_WITH_TIMEOUT(w.But_TCPCtl->text(), QStringLiteral("连接"), kWaitMs);
    QVERIFY(!w.CB_TCPTimeSend->isChecked());
    QVERIFY(!w.netPane().TimerTCPSend.isActive());
    QVERIFY(w.Edt_TCPTime->isEnabled());
    QVERIFY(!w.But_TCPSend->isEnabled());
    QCOMPARE(w.TCPStateDisplay->brushColor(), StateLamp::kSilver);
    // Losing the server is no error for the user: the pane goes back to idle without a message.
    QVERIFY(f.shown.empty());
}

// An empty address is refused before a socket is opened, and the button keeps its caption for
// connecting.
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
    // A queue length of 0 still leaves room for one waiting connection on Linux, which the next
    // peer takes.
    Peer server = Peer::tcpListener(0);
    Peer queued = Peer::tcpClient(server.port());  // fills the queue
    f.selectMode(1);
    w.Edt_RemoteIP->setText(QStringLiteral("127.0.0.1"));
    w.Edt_RemotePort->setText(QString::number(server.port()));
    w.But_TCPCtl->click();
    // Three rounds of the watch pass with the connection still pending. The button must already
    // offer to disconnect while the socket is not active yet; a pane that gave up would show 连接
    // again.
    QTest::qWait(3 * NetPane::kClientWatchMs);
    QCOMPARE(w.But_TCPCtl->text(), QStringLiteral("断开"));
    QVERIFY(!f.socket().Active());
    // Taking the queued peer out of the queue makes room for the pane's next attempt.
    QVERIFY(server.accept().valid());  // room again: the next attempt gets through
    QTRY_COMPARE_WITH_TIMEOUT(w.TCPStateDisplay->brushColor(), StateLamp::kRed, kWaitMs);
    QVERIFY(f.socket().Active());
    QCOMPARE(w.But_TCPCtl->text(), QStringLiteral("断开"));
    Peer second;
    // The condition is evaluated again and again: it calls accept() until a connection comes and,
    // once the peer is valid, no more, so the accepted connection is not replaced.
    QTRY_VERIFY_WITH_TIMEOUT(second.valid() || (second = server.accept()).valid(), kWaitMs);
    w.MemoTCPSend->setPlainText(QStringLiteral("made it"));
    w.But_TCPSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(second.received(), std::string("made it"), kWaitMs);
}

// The counterpart to the slow connection: a refusal is final, so the pane returns to idle instead
// of waiting on.
void NetPaneTest::aRefusedConnectionReturnsToIdle() {
    TFrmMain& w = *f.w;
    f.selectMode(1);
    w.Edt_RemoteIP->setText(QStringLiteral("127.0.0.1"));
    const Peer closed = Peer::closedTcpPort();
    w.Edt_RemotePort->setText(QString::number(closed.port()));  // nothing listens there
    w.But_TCPCtl->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.But_TCPCtl->text(), QStringLiteral("连接"), kWaitMs);
    // The watch has to stop together with the attempt, as there is no connection left to look at.
    QVERIFY(!w.netPane().Timer_CheckTCPClient.isActive());
    QVERIFY(!w.But_TCPSend->isEnabled());
    QVERIFY(f.shown.empty());  // socket failures are not shown
}

// Shows that a header marks a change of sender, not an arrival, and that the remote fields are
// read anew for each send.
void NetPaneTest::udpSendsToTheFieldsAndHeadsEachSender() {
    TFrmMain& w = *f.w;
    f.selectMode(2);
    const int port = f.openNetwork();
    QVERIFY(f.socket().Active());
    QCOMPARE(w.But_TCPCtl->text(), QStringLiteral("断开"));
    QCOMPARE(w.TCPStateDisplay->brushColor(), StateLamp::kRed);

    Peer a = Peer::udp(), b = Peer::udp();
    QVERIFY(a.sendTo(port, "hello"));
    // Each datagram is awaited on the display before the next is sent, which fixes the order of
    // the two senders for the comparison below.
    QTRY_VERIFY_WITH_TIMEOUT(f.shownText().endsWith(QStringLiteral("hello")), kWaitMs);
    QVERIFY(a.sendTo(port, "world"));
    QTRY_VERIFY_WITH_TIMEOUT(f.shownText().endsWith(QStringLiteral("world")), kWaitMs);
    QVERIFY(b.sendTo(port, "other"));
    QTRY_VERIFY_WITH_TIMEOUT(f.shownText().endsWith(QStringLiteral("other")), kWaitMs);
    // Two arrivals from the first peer share one header; the second peer gets its own.
    QCOMPARE(f.shownText(), senderHeader(a.port()) + "helloworld" + senderHeader(b.port()) + "other");
    // Three datagrams of 5 bytes. The header is display text and is not counted.
    QTRY_COMPARE(w.RzStatusPane_TcpRev->text(), QStringLiteral("15Byte"));
    // After clearing the display the same sender comes without a header.
    w.Label5Click();
    QVERIFY(b.sendTo(port, "again"));
    QTRY_COMPARE_WITH_TIMEOUT(f.shownText(), QStringLiteral("again"), kWaitMs);

    // The destination is read at every send.
    w.Edt_RemoteIP->setText(QStringLiteral("127.0.0.1"));
    w.Edt_RemotePort->setText(QString::number(a.port()));
    // A line break in the box is one character but goes out as CR LF, so this text is 5 + 2 + 5 =
    // 12 bytes, and sending it to both peers makes the 24 counted at the end.
    w.MemoTCPSend->setPlainText(QStringLiteral("line1\nline2"));
    w.But_TCPSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(a.received(), std::string("line1\r\nline2"), kWaitMs);
    w.Edt_RemotePort->setText(QString::number(b.port()));
    w.But_TCPSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(b.received(), std::string("line1\r\nline2"), kWaitMs);
    QCOMPARE(w.RzStatusPane_TcpSend->text(), QStringLiteral("24Byte"));
}

// Each row gives the bytes that arrive and the text expected behind the sender's header. The
// counter has to show the full number of bytes in each row, however little is displayed.
void NetPaneTest::receivedBytesAreCountedAndShown_data() {
    QTest::addColumn<int>("encoding");  // index in the encoding box: 0 GBK, 1 UTF-8
    QTest::addColumn<bool>("hex");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    // The length is given because the constructor would otherwise stop at the zero byte in front.
    const QByteArray zeroFirst("\x00\x41", 2);
    QTest::newRow("hex display") << 0 << true << false << zeroFirst << QStringLiteral("00 41 ");
    // As text the display ends at the zero, so nothing of these two bytes appears, though both are
    // counted; the hexadecimal row above shows them both.
    QTest::newRow("text ends at a zero byte") << 0 << false << false << zeroFirst << QString();
    QTest::newRow("text up to the zero") << 0 << false << false
                                         << QByteArray(
                                                "A\x00"
                                                "B",
                                                3)
                                         << QStringLiteral("A");
    QTest::newRow("paused display") << 0 << false << true << QByteArray("ABC") << QString();
    QTest::newRow("GBK text") << 0 << false << false << QByteArray("\xC4\xE3\xBA\xC3")
                              << QStringLiteral("你好");
    QTest::newRow("UTF-8 text") << 1 << false << false << QByteArray("中文") << QStringLiteral("中文");
    // FF does not begin a GBK character. 81 does, but the blank after it cannot be its second
    // byte, so both are written as escapes and the blank stays a blank.
    QTest::newRow("GBK bytes that are no text")
        << 0 << false << false << QByteArray("a\xFF\x81 ") << QStringLiteral("a\\xFF\\x81 ");
    // C4 announces a two-byte UTF-8 character, but E3 is no continuation byte, so neither can be
    // decoded; the text behind them is shown normally.
    QTest::newRow("GBK text in a UTF-8 pane")
        << 1 << false << false << QByteArray("\xC4\xE3 ok") << QStringLiteral("\\xC4\\xE3 ok");
}

void NetPaneTest::receivedBytesAreCountedAndShown() {
    QFETCH(int, encoding);
    QFETCH(bool, hex);
    QFETCH(bool, paused);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    TFrmMain& w = *f.w;
    // Chosen before the pane opens, so the first arrival is already decoded with it.
    f.pick(w.Cmb_TCPEncoding, encoding);
    f.selectMode(2);
    const int port = f.openNetwork();
    w.CB_TCPHexDis->setChecked(hex);
    w.CB_TCPStopDis->setChecked(paused);
    Peer peer = Peer::udp();
    QVERIFY(peer.sendTo(port, std::string_view(bytes.constData(), size_t(bytes.size()))));
    // Waits on the counter rather than on the display, since in some rows nothing is ever
    // displayed.
    QTRY_COMPARE_WITH_TIMEOUT(w.RzStatusPane_TcpRev->text(), QStringLiteral("%1Byte").arg(bytes.size()),
                              kWaitMs);
    QCOMPARE(MyLib.TcpRecCount, bytes.size());
    // A paused display leaves out the sender's header as well, not just the data.
    const QString expected = paused ? QString() : senderHeader(peer.port()) + shown;
    QCOMPARE(f.shownText(), expected);
}

// A character cut between two arrivals is shown whole; one left unfinished when another sender
// comes is shown as the byte it has.
void NetPaneTest::charactersCutBetweenArrivalsAreShownWhole() {
    f.selectMode(2);
    const int port = f.openNetwork();
    Peer a = Peer::udp(), b = Peer::udp();
    // The first two bytes are a whole character; BA is the first half of another and has to be
    // held back until its second half comes.
    QVERIFY(a.sendTo(port, "\xC4\xE3\xBA"));
    // Waiting for the count makes sure the pane has handled this datagram before the next one is
    // sent.
    QTRY_COMPARE_WITH_TIMEOUT(MyLib.TcpRecCount, qint64(3), kWaitMs);
    // C3 completes the BA from before. D6 begins a further character whose second half never
    // arrives.
    QVERIFY(a.sendTo(port, "\xC3\xD6"));
    QTRY_COMPARE_WITH_TIMEOUT(MyLib.TcpRecCount, qint64(5), kWaitMs);
    // A different sender ends the unfinished character: D6 is written as an escape under the first
    // header, before the second header, and is not joined with the "o".
    QVERIFY(b.sendTo(port, "ok"));
    QTRY_VERIFY_WITH_TIMEOUT(f.shownText().endsWith(QStringLiteral("ok")), kWaitMs);
    QCOMPARE(f.shownText(),
             senderHeader(a.port()) + QStringLiteral("你好\\xD6") + senderHeader(b.port()) + "ok");
}

// What the text lost on its way to bytes is noted in the sent counter's pane for a while.
void NetPaneTest::hexSendWritesTheBytesOfTheText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("note");
    // Nothing was lost here, so there is no note and the counter shows its number directly.
    QTest::newRow("three bytes") << QStringLiteral("01 02 03") << QByteArray("\x01\x02\x03", 3) << QString();
    QTest::newRow("no digits") << QStringLiteral("xyz") << QByteArray()
                               << QStringLiteral("忽略非十六进制字符");
    // The 0 takes the x as partner and gives 00, then 01 follows as a pair; the x is noted as
    // ignored and the 0 as padded.
    QTest::newRow("0x01") << QStringLiteral("0x01") << QByteArray("\x00\x01", 2)
                          << QStringLiteral("忽略非十六进制字符，单个数字补0");
    QTest::newRow("an odd number of digits")
        << QStringLiteral("123") << QByteArray("\x12\x03", 2) << QStringLiteral("单个数字补0");
    QTest::newRow("a line break") << QStringLiteral("4\n2") << QByteArray("\x40\x02", 2)
                                  << QStringLiteral("单个数字补0");  // the CR pairs with the 4
}

void NetPaneTest::hexSendWritesTheBytesOfTheText() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, note);
    TFrmMain& w = *f.w;
    Peer peer = Peer::udp();
    f.openUdpTo(peer.port());
    w.CB_TCPHexSend->setChecked(true);
    w.MemoTCPSend->setPlainText(text);
    w.But_TCPSend->click();
    // Compared right after the click: the count is raised during the send, while the pane may
    // still be showing the note instead of the number.
    QCOMPARE(MyLib.TcpSendCount, bytes.size());
    const QString count = QStringLiteral("%1Byte").arg(bytes.size());
    if (!note.isEmpty()) {
        QCOMPARE(w.RzStatusPane_TcpSend->text(), note);
        QVERIFY(w.RzStatusPane_TcpSend->toolTip().startsWith(QStringLiteral("十六进制发送：")));
    }
    // The note gives way to the number again without any further action.
    QTRY_COMPARE_WITH_TIMEOUT(w.RzStatusPane_TcpSend->text(), count, kWaitMs);
    // A marker behind shows that nothing else was sent before it.
    w.CB_TCPHexSend->setChecked(false);
    w.MemoTCPSend->setPlainText(QStringLiteral("END"));
    w.But_TCPSend->click();
    // For the row without digits this is just "END", so the earlier click must not have sent
    // anything, not even an empty datagram's worth of bytes.
    const std::string expected = std::string(bytes.constData(), size_t(bytes.size())) + "END";
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(), expected, kWaitMs);
}

// Ticking the box turns the text into the hexadecimal form of its bytes and remembers the text;
// unticking puts the remembered text back instead of converting the digits.
void NetPaneTest::hexSendSwitchRestoresTheText() {
    TFrmMain& w = *f.w;
    w.CB_TCPHexSend->click();
    QCOMPARE(
        w.MemoTCPSend->toPlainText(),
        QStringLiteral("44 75 6F 70 6F 72 74 20 56 31 2E 30 30 20 20 20 54 61 6C 76 6F 2D 54 65 61 6D "));
    // What is typed while the box is ticked is dropped when it is unticked, in favour of the
    // remembered text.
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
    // The box was ticked while empty, so the remembered text is empty and "01" disappears on
    // unticking.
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
        // Calls the handler directly because the button is disabled while nothing is open, and a
        // click on it would do nothing.
        w.netPane().But_TCPSendClick();
        QVERIFY2(f.lastShownIs(QStringLiteral("输入框不能为空!"), QStringLiteral("Warning")),
                 qPrintable(QString::number(mode)));
        QCOMPARE(f.shown.back().flags, platform::mb::IconError);
    }
    // The counter is looked at after all three modes, so none of them may have counted anything.
    QCOMPARE(MyLib.TcpSendCount, 0);
}

void NetPaneTest::timedSendRepeatsUntilTheSideCloses() {
    TFrmMain& w = *f.w;
    Peer peer = Peer::udp();
    f.openUdpTo(peer.port());
    w.MemoTCPSend->setPlainText(QStringLiteral("tick;"));
    w.Edt_TCPTime->setText(QStringLiteral("40"));
    w.CB_TCPTimeSend->click();
    QCOMPARE(w.netPane().TimerTCPSend.interval(), 40);
    // Five times the 5 bytes of "tick;", so the timer has fired repeatedly and not just once.
    QTRY_VERIFY_WITH_TIMEOUT(peer.received().size() >= 5 * 5, kWaitMs);
    // Closing the side has to stop the timer, untick and disable its box and free the interval
    // field; otherwise the timer would go on sending on a closed socket.
    w.But_TCPCtl->click();
    QVERIFY(!w.netPane().TimerTCPSend.isActive());
    QVERIFY(!w.CB_TCPTimeSend->isChecked());
    QVERIFY(!w.CB_TCPTimeSend->isEnabled());
    QVERIFY(w.Edt_TCPTime->isEnabled());
    // What the peer got equals what was counted, so no tick was counted without being sent.
    QCOMPARE(qsizetype(peer.received().size()), qsizetype(MyLib.TcpSendCount));
}

// Text that is no integer raises the same box in three places: local port, interval and
// destination port. Its title is the window's title, not "Warning" as for the pane's own messages.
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
    // Port 0 lets the system choose a free one, and replaces the bad text that would stop the
    // opening.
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
    // The port is converted before anything is sent, so the failed send leaves the counter alone.
    QCOMPARE(MyLib.TcpSendCount, 0);
}

// The counters are set by hand to different values, so a reset of the wrong one can be recognised;
// the serial side's 5 must survive.
void NetPaneTest::clearingCountersTouchesOnlyThisSide() {
    TFrmMain& w = *f.w;
    MyLib.TcpRecCount = 7;
    MyLib.TcpSendCount = 9;
    MyLib.PortRecCount = 5;
    w.RzStatusPane_TcpRev->setTextSoon(QStringLiteral("7Byte"));  // a count not shown yet
    w.But_ClearCntTCP->click();
    // Two refresh periods are enough for the pending "7Byte" to appear, had the reset not replaced
    // it.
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
    // 24 MiB, which is 384 blocks of 65536 bytes, so the loop below sends exactly this amount.
    constexpr size_t kFlood = 24u << 20;
    std::atomic<bool> sent{false};
    // Sends from a thread of its own, because the window reads only while this thread runs the
    // event loop; a blocking send here would wait for a reader that never gets its turn.
    std::thread flood([&] {
        Peer p = Peer::tcpClient(port);
        const std::string block(65536, 'Z');
        for (size_t done = 0; done < kFlood; done += block.size()) p.send(block);
        sent = true;
        // Keeps the flooding client connected after its last block, until the server closes it or
        // a minute has passed; the check for two rows below depends on that.
        p.closedWithin(std::chrono::seconds(60));
    });
    int churned = 0;
    for (; churned < 500; ++churned) {
        Peer p = Peer::tcpClient(port);
        // Every odd one of the 500 clients sends a byte, which adds 250 to the expected count.
        if (churned % 2) p.send("x");
        // Clients 0, 50, 100 and so on to 450 are reset. Their numbers are even, so none of them
        // has sent a byte that the reset could discard and the count stays exact.
        if (churned % 50 == 0) p.reset();
        // Gives the server its turn to accept and drop clients while they come and go.
        QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(MyLib.TcpRecCount, qint64(kFlood + 250), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(w.Cmb_RemoteIP->count(), 2, kWaitMs);  // the flooding client is left
    QVERIFY(sent);
    QVERIFY(w.MemoTCPRec->text().size() <= ReceiveDisplay::kTrimAt);
    // The display keeps the flood's bytes in hexadecimal although older text has been trimmed
    // away.
    QVERIFY(w.MemoTCPRec->text().find("5A 5A 5A ") != std::string_view::npos);
    // Has to come before the join: the thread is waiting for its connection to be closed, and
    // joining first would wait until its time limit.
    w.But_TCPCtl->click();
    flood.join();
}

// Closing the window is enough; the user need not disconnect first. The server is down when
// close() returns, and the client then sees its connection end.
void NetPaneTest::closingTheWindowClosesTheClients() {
    const int port = f.openNetwork();
    Peer client = Peer::tcpClient(port);
    QTRY_COMPARE_WITH_TIMEOUT(f.w->Cmb_RemoteIP->count(), 2, kWaitMs);
    f.w->close();
    QVERIFY(!f.socket().Active());
    QTRY_VERIFY_WITH_TIMEOUT(client.closedByPeer(), kWaitMs);
}

namespace {

const QString kBadDestination = QStringLiteral("请输入正确的目标IP及目标端口号!");
// Used for the local address and port of the server, while the message above belongs to the
// destination in client and UDP mode.
const QString kBadLocalEndpoint = QStringLiteral("请输入正确的电脑IP及电脑端口号!");
const QString kUnresolvableHost = QString::fromStdString(kittest::kUnresolvableHost);

}  // namespace

// Peers that end their connections with a reset, as modules do when they reboot or lose their
// link: a server forgets each such client (row, descriptor and queue) and serves on; a client
// returns to idle.
void NetPaneTest::peersThatResetAreReleased_data() {
    QTest::addColumn<int>("clients");  // 0: the pane is the client and the server resets it
    QTest::newRow("a client resets") << 1;
    QTest::newRow("many clients reset") << 200;
    QTest::newRow("the server resets the client") << 0;
}

void NetPaneTest::peersThatResetAreReleased() {
    QFETCH(int, clients);
    TFrmMain& w = *f.w;
    // With 0 clients the roles are exchanged: the pane connects to a listener of the test, which
    // then resets it.
    if (clients == 0) {
        Peer server = Peer::tcpListener();
        f.selectMode(1);
        w.Edt_RemoteIP->setText(QStringLiteral("127.0.0.1"));
        w.Edt_RemotePort->setText(QString::number(server.port()));
        w.But_TCPCtl->click();
        Peer accepted;
        QTRY_VERIFY_WITH_TIMEOUT(accepted.valid() || (accepted = server.accept()).valid(), kWaitMs);
        // The pane has to know it is connected before the reset, otherwise this would test a
        // failed attempt, and the box for timed sending would still be disabled.
        QTRY_COMPARE_WITH_TIMEOUT(w.TCPStateDisplay->brushColor(), StateLamp::kRed, kWaitMs);
        w.Edt_TCPTime->setText(QStringLiteral("50"));
        w.CB_TCPTimeSend->click();
        accepted.reset();
        QTRY_COMPARE_WITH_TIMEOUT(w.But_TCPCtl->text(), QStringLiteral("连接"), kWaitMs);
        QCOMPARE(w.TCPStateDisplay->brushColor(), StateLamp::kSilver);
        QVERIFY(!w.netPane().TimerTCPSend.isActive() && !w.CB_TCPTimeSend->isChecked());
        QVERIFY(!w.But_TCPSend->isEnabled());
        // -1 means the descriptor is gone, not merely that the pane shows idle.
        QCOMPARE(f.socket().Socket(), -1);
        return;
    }
    const int port = f.openNetwork();
    // Taken with the server listening and no client yet, as the figure to return to at the end.
    const int handlesServing = kittest::openDescriptors();
    std::vector<Peer> peers;
    for (int i = 0; i < clients; ++i) {
        peers.push_back(Peer::tcpClient(port));
        QVERIFY(peers.back().send("x"));
        QCoreApplication::processEvents();  // the listen backlog is 5: accept as they come
    }
    // One byte from each client shows that all were accepted and read before the resets begin; the
    // list then has one row more for NoConnect.
    QTRY_COMPARE_WITH_TIMEOUT(MyLib.TcpRecCount, qint64(clients), kWaitMs);
    QCOMPARE(w.Cmb_RemoteIP->count(), clients + 1);
    for (Peer& p : peers) p.reset();
    QTRY_COMPARE_WITH_TIMEOUT(w.Cmb_RemoteIP->count(), 1, kWaitMs);  // NoConnect alone
    QCOMPARE(f.socket().Connections()->Count, 0);
    // Both ends of each connection belong to this process, so the count returns to its starting
    // value only if the server has closed its end of each one too.
    QCOMPARE(kittest::openDescriptors(), handlesServing);
    QVERIFY(f.socket().Active());
    QCOMPARE(w.But_TCPCtl->text(), QStringLiteral("断开"));
    Peer next = Peer::tcpClient(port);  // and the server serves on
    QTRY_COMPARE_WITH_TIMEOUT(w.Cmb_RemoteIP->count(), 2, kWaitMs);
}

// "建立", a client, "断开", "建立" again on the same port: listening at once, no message.
void NetPaneTest::serverListensAgainRightAfterClosingWithClients() {
    TFrmMain& w = *f.w;
    const int port = f.openNetwork();
    // Puts the actual port into the field, so the second opening asks for the same one instead of
    // a new free port.
    w.Edt_LocalPort->setText(QString::number(port));
    Peer client = Peer::tcpClient(port);
    QVERIFY(client.send("hello"));
    QTRY_COMPARE_WITH_TIMEOUT(MyLib.TcpRecCount, qint64(5), kWaitMs);
    // The server closes first, so its end of the connection may linger in the system for a while;
    // a plain bind to the port could then be refused.
    w.But_TCPCtl->click();
    QVERIFY(!f.socket().Active());
    w.But_TCPCtl->click();
    QVERIFY(f.socket().Active());
    QCOMPARE(f.socket().LocalPort, port);
    QVERIFY(f.shown.empty());
    // The reopened server is waiting for its first client again, with the button disabled and the
    // timeout running.
    QVERIFY(!w.But_TCPCtl->isEnabled() && w.netPane().TimerConnOut.isActive());
    Peer again = Peer::tcpClient(port);
    QTRY_COMPARE_WITH_TIMEOUT(w.Cmb_RemoteIP->count(), 2, kWaitMs);
    QCOMPARE(w.But_TCPCtl->text(), QStringLiteral("断开"));
}

// A port another program holds: the reason is shown at once, never as a client timeout.
void NetPaneTest::aPortHeldElsewhereIsReportedAtOnce_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("TCP server") << 0;
    QTest::newRow("UDP") << 2;
}

void NetPaneTest::aPortHeldElsewhereIsReportedAtOnce() {
    QFETCH(int, mode);
    TFrmMain& w = *f.w;
    // Holds the port for the whole test with the same protocol the pane will use; TCP and UDP
    // ports are separate, so the other kind would not be in the way.
    const Peer holder = mode == 0 ? Peer::tcpListener() : Peer::udp();
    f.selectMode(mode);
    w.Edt_LocalPort->setText(QString::number(holder.port()));
    w.But_TCPCtl->click();
    // Checked without waiting: the message has to be there when the click returns.
    QCOMPARE(f.shown.size(), size_t(1));
    // The reason is taken from the socket class's own table of messages, so the test follows its
    // wording.
    QCOMPARE(f.shown[0].text, QStringLiteral("建立失败！\nbind() failed : ") +
                                  QString::fromUtf8(TcmSocket::MapErrorCode(10048)));
    QCOMPARE(f.shown[0].caption, QStringLiteral("Warning"));
    QCOMPARE(f.shown[0].flags, platform::mb::IconError);
    QVERIFY(!f.socket().Active());
    QVERIFY(w.But_TCPCtl->isEnabled());
    QCOMPARE(w.But_TCPCtl->text(), QStringLiteral("建立"));
    QCOMPARE(w.TCPStateDisplay->brushColor(), StateLamp::kSilver);
    // Had this timer been started, the client timeout would be reported later on top of the real
    // reason.
    QVERIFY(!w.netPane().TimerConnOut.isActive());
    QVERIFY(!w.But_TCPSend->isEnabled());
}

// Endpoints that name nobody: a host that does not resolve, address 0 (which the system takes
// for this computer), ports outside 1..65535. Each is refused with a message; a listener on this
// computer hears nothing.
void NetPaneTest::badEndpointsAreRefusedAndReachNobody_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("host");  // destination, or the local address in server mode
    QTest::addColumn<QString>("port");  // "L": the listener's port
    QTest::addColumn<QString>("message");
    // The same seven bad destinations are tried in client and UDP mode; the name of the mode keeps
    // the row names distinct.
    for (const int mode : {1, 2}) {
        const char* name = mode == 1 ? "client" : "UDP";
        QTest::addRow("%s to an unresolvable host", name)
            << mode << kUnresolvableHost << "L" << kBadDestination;
        QTest::addRow("%s to 0", name) << mode << "0"
                                       << "L" << kBadDestination;
        QTest::addRow("%s to 0.0.0.0", name) << mode << "0.0.0.0"
                                             << "L" << kBadDestination;
        QTest::addRow("%s to no address", name) << mode << ""
                                                << "L" << kBadDestination;
        QTest::addRow("%s to 127.1 (three or fewer numbers)", name) << mode << "127.1"
                                                                    << "L" << kBadDestination;
        QTest::addRow("%s to port 0", name) << mode << "127.0.0.1"
                                            << "0" << kBadDestination;
        QTest::addRow("%s to port 70000", name) << mode << "127.0.0.1"
                                                << "70000" << kBadDestination;
    }
    QTest::newRow("server on port 70000") << 0 << "127.0.0.1"
                                          << "70000" << kBadLocalEndpoint;
    QTest::newRow("server on port -1") << 0 << "127.0.0.1"
                                       << "-1" << kBadLocalEndpoint;
    // The port is held by the listener, yet the expected message is the one for a bad endpoint:
    // the host is judged before any attempt to bind.
    QTest::newRow("server on an unresolvable host") << 0 << kUnresolvableHost << "L" << kBadLocalEndpoint;
}

void NetPaneTest::badEndpointsAreRefusedAndReachNobody() {
    QFETCH(int, mode);
    QFETCH(QString, host);
    QFETCH(QString, port);
    QFETCH(QString, message);
    TFrmMain& w = *f.w;
    // The listener speaks the protocol of the mode, so anything that did get out by mistake would
    // be heard.
    Peer listener = mode == 2 ? Peer::udp() : Peer::tcpListener();
    if (port == QStringLiteral("L")) port = QString::number(listener.port());
    f.selectMode(mode);
    if (mode == 0) {
        w.Edt_LocalIP->setText(host);
        w.Edt_LocalPort->setText(port);
    } else {
        w.Edt_RemoteIP->setText(host);
        w.Edt_RemotePort->setText(port);
    }
    // In UDP mode opening succeeds, as the destination matters only on sending; in the other two
    // modes the click that opens is already refused.
    if (mode == 2) {  // open, then send with timed sending on
        f.openNetwork();
        QVERIFY(f.socket().Active());
        // A minute between ticks keeps the timer from sending meanwhile, so the single message
        // expected below comes from the click.
        w.Edt_TCPTime->setText(QStringLiteral("60000"));
        w.CB_TCPTimeSend->click();
        w.MemoTCPSend->setPlainText(QStringLiteral("lost"));
        w.But_TCPSend->click();  // a host name is refused once its look-up has ended
        // A refused destination also ends timed sending, which would otherwise repeat the message
        // at each tick.
        QTRY_VERIFY_WITH_TIMEOUT(!w.CB_TCPTimeSend->isChecked() && !w.netPane().TimerTCPSend.isActive(),
                                 kWaitMs);
        QCOMPARE(MyLib.TcpSendCount, 0);
    } else {
        w.But_TCPCtl->click();
        QVERIFY(!f.socket().Active());
        QCOMPARE(f.socket().Socket(), -1);
        QCOMPARE(w.But_TCPCtl->text(), mode == 1 ? QStringLiteral("连接") : QStringLiteral("建立"));
        QVERIFY(w.But_TCPCtl->isEnabled());
    }
    QVERIFY(f.lastShownIs(message, QStringLiteral("Warning")));
    // One refusal gives exactly one message, in each of the modes.
    QCOMPARE(f.shown.size(), size_t(1));
    if (mode == 2) {  // the first datagram the listener gets is the one sent to it by name
        w.Edt_RemoteIP->setText(QStringLiteral("127.0.0.1"));
        w.Edt_RemotePort->setText(QString::number(listener.port()));
        w.MemoTCPSend->setPlainText(QStringLiteral("mark"));
        w.But_TCPSend->click();
        // The listener has exactly "mark", so "lost" never reached it.
        QTRY_COMPARE_WITH_TIMEOUT(listener.received(), std::string("mark"), kWaitMs);
    } else {
        // No connection is waiting on the listener, so the refused attempt never got as far as
        // connecting.
        QVERIFY(!listener.accept().valid());
    }
}

// A datagram carries at most 65 507 bytes: a larger send box is refused, not sent cut or counted.
void NetPaneTest::aSendBoxLargerThanADatagramIsRefused() {
    TFrmMain& w = *f.w;
    Peer peer = Peer::udp();
    f.openUdpTo(peer.port());
    // One byte over the limit, as x is one byte in the pane's encoding. The limit is 65535 less 20
    // bytes of IP header and 8 of UDP header.
    w.MemoTCPSend->setPlainText(QString(65508, QLatin1Char('x')));
    w.But_TCPSend->click();
    QVERIFY(
        f.lastShownIs(QStringLiteral("UDP数据包最多65507字节，发送内容过长！"), QStringLiteral("Warning")));
    QCOMPARE(MyLib.TcpSendCount, 0);
    w.MemoTCPSend->setPlainText(QString(65507, QLatin1Char('y')));
    w.But_TCPSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(), std::string(65507, 'y'), kWaitMs);
    QCOMPARE(MyLib.TcpSendCount, 65507);
    // Still the one message from the larger text: exactly 65507 bytes pass without complaint.
    QCOMPARE(f.shown.size(), size_t(1));
}

void NetPaneTest::countersGoPast2GiB() {
    TFrmMain& w = *f.w;
    f.selectMode(2);
    const int port = f.openNetwork();
    // Set by hand just below 2^31, so 5 bytes cross it: 2147483646 + 5 = 2147483651. A 32-bit
    // counter would turn negative here.
    MyLib.TcpRecCount = 2147483646;
    Peer peer = Peer::udp();
    QVERIFY(peer.sendTo(port, "12345"));
    QTRY_COMPARE_WITH_TIMEOUT(w.RzStatusPane_TcpRev->text(), QStringLiteral("2147483651Byte"), kWaitMs);
}

// Typed text becomes the bytes of the pane's encoding (GBK unless chosen otherwise); the choice
// is remembered for the next start, for each pane on its own.
void NetPaneTest::theEncodingDecidesTheBytesOfTypedTextAndIsRemembered() {
    TFrmMain& w = *f.w;
    QCOMPARE(w.Cmb_TCPEncoding->currentText(), QStringLiteral("GBK"));
    QCOMPARE(w.Cmb_PortEncoding->currentText(), QStringLiteral("GBK"));
    Peer peer = Peer::udp();
    f.openUdpTo(peer.port());
    w.MemoTCPSend->setPlainText(QStringLiteral("你好"));
    w.But_TCPSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(), std::string("\xC4\xE3\xBA\xC3"), kWaitMs);
    f.pick(w.Cmb_TCPEncoding, 1);
    w.But_TCPSend->click();
    // The peer keeps the GBK bytes from the first send; behind them the same two characters now
    // arrive as six bytes of UTF-8 instead of four.
    QTRY_COMPARE_WITH_TIMEOUT(peer.received(), std::string("\xC4\xE3\xBA\xC3") + "你好", kWaitMs);
    // The hexadecimal switch shows the bytes of the encoding.
    w.CB_TCPHexSend->click();
    QCOMPARE(w.MemoTCPSend->toPlainText(), QStringLiteral("E4 BD A0 E5 A5 BD "));
    // Unticking gives the characters back, so the switch loses nothing under the newly chosen
    // encoding either.
    w.CB_TCPHexSend->click();
    QCOMPARE(w.MemoTCPSend->toPlainText(), QStringLiteral("你好"));

    f.stop();
    // This start has to find the settings the previous window left, which is what the next two
    // checks rely on. The reference w belongs to the window before the restart, so they fetch the
    // new one.
    f.start(false);
    QCOMPARE(f.w->Cmb_TCPEncoding->currentText(), QStringLiteral("UTF-8"));
    // The serial pane's choice was never touched, so it must still be the default and not follow
    // the network pane.
    QCOMPARE(f.w->Cmb_PortEncoding->currentText(), QStringLiteral("GBK"));
}

QTEST_MAIN(NetPaneTest)
