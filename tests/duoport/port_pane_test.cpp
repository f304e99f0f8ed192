// The serial pane, driven through the window's controls, against socat pty pairs and modsim.
#include "port_pane_test.h"

#include <QLabel>
#include <QSerialPort>
#include <cerrno>
#include <cstring>

#include "peers.h"
#include "virtual_module.h"

using namespace duoporttest;
using kittest::PtyPair;

namespace {

constexpr int kBaud115200 = 13;  // index of "115200" in the baud rate list
constexpr int kStop1_5 = 1;      // index of "1.5" in the stop bits list

}  // namespace

void PortPaneTest::init() {
    dir = std::make_unique<QTemporaryDir>();
    f.start();
}

void PortPaneTest::cleanup() {
    f.stop();
    dir.reset();
}

void PortPaneTest::opensAt115200AndExchangesText() {
    TFrmMain& w = *f.w;
    PtyPair pty(dir->path().toStdString(), "open");
    f.choosePort(pty.programEnd());
    QCOMPARE(w.Cmb_PortNo->currentText(), QString::fromStdString(pty.programEnd()));
    f.pick(w.Cmb_BaudRate, kBaud115200);
    QCOMPARE(w.ComPort.baudRateValue(), 115200);
    QCOMPARE(w.ComPort.DataBits, platform::dbEight);
    QCOMPARE(w.ComPort.StopBits, platform::sbOneStopBit);
    QCOMPARE(w.ComPort.Parity, platform::prNone);

    w.But_PortCtl->click();
    QVERIFY(w.ComPort.Connected());
    QCOMPARE(w.But_PortCtl->text(), QStringLiteral("关闭串口"));
    QCOMPARE(w.PortStateDisplay->brushColor(), StateLamp::kRed);
    QVERIFY(w.But_PortSend->isEnabled() && w.CB_CTS->isEnabled() && w.CB_RTS->isEnabled() &&
            w.CB_PortTimeSend->isEnabled());
    QVERIFY(!w.Cmb_PortNo->isEnabled() && !w.Cmb_BaudRate->isEnabled() && !w.Cmb_Parity->isEnabled());

    // Text in the pane's encoding, GBK.
    QVERIFY(pty.line().send("hello, \xB4\xAE\xBF\xDA"));
    QTRY_COMPARE_WITH_TIMEOUT(f.portShown(), QStringLiteral("hello, 串口"), kWaitMs);
    QTRY_COMPARE(w.RzStatusPane_PortRev->text(), QStringLiteral("11Byte"));
    w.MemoPortSend->setPlainText(QStringLiteral("line one\n串口"));
    w.But_PortSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(pty.line().received(), std::string("line one\r\n\xB4\xAE\xBF\xDA"), kWaitMs);
    QCOMPARE(w.RzStatusPane_PortSend->text(), QStringLiteral("14Byte"));

    w.But_PortCtl->click();
    QVERIFY(!w.ComPort.Connected());
    QCOMPARE(w.But_PortCtl->text(), QStringLiteral("打开串口"));
    QCOMPARE(w.PortStateDisplay->brushColor(), StateLamp::kSilver);
    QVERIFY(!w.But_PortSend->isEnabled() && !w.CB_CTS->isEnabled() && !w.CB_PortTimeSend->isEnabled());
    QVERIFY(w.Cmb_PortNo->isEnabled() && w.Cmb_BaudRate->isEnabled());
    QCOMPARE(f.portShown(), QStringLiteral("hello, 串口"));  // the display and counters stay
    QCOMPARE(MyLib.PortRecCount, 11);
}

void PortPaneTest::receivedBytesAreCountedAndShown_data() {
    QTest::addColumn<bool>("hex");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("hex display") << true << false << QByteArray("\x01\x41", 2) << QStringLiteral("01 41 ");
    QTest::newRow("text stops at a zero byte") << false << false
                                               << QByteArray(
                                                      "A\x00"
                                                      "B",
                                                      3)
                                               << QStringLiteral("A");
    QTest::newRow("text") << false << false << QByteArray("\x01\x41", 2)
                          << QStringLiteral(
                                 "\x01"
                                 "A");
    QTest::newRow("paused display") << false << true << QByteArray("12345") << QString();
}

void PortPaneTest::receivedBytesAreCountedAndShown() {
    QFETCH(bool, hex);
    QFETCH(bool, paused);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    TFrmMain& w = *f.w;
    PtyPair pty(dir->path().toStdString(), "rx");
    f.choosePort(pty.programEnd());
    w.But_PortCtl->click();
    QVERIFY(w.ComPort.Connected());
    w.CB_PortHexDis->setChecked(hex);
    w.CB_PortStopDis->setChecked(paused);
    QVERIFY(pty.line().send(std::string_view(bytes.constData(), size_t(bytes.size()))));
    QTRY_COMPARE_WITH_TIMEOUT(w.RzStatusPane_PortRev->text(), QStringLiteral("%1Byte").arg(bytes.size()),
                              kWaitMs);
    QCOMPARE(f.portShown(), shown);
    // A second arrival follows the first directly.
    QVERIFY(pty.line().send(std::string_view(bytes.constData(), size_t(bytes.size()))));
    QTRY_COMPARE_WITH_TIMEOUT(MyLib.PortRecCount, qint64(2 * bytes.size()), kWaitMs);
    QCOMPARE(f.portShown(), shown + shown);
}

void PortPaneTest::hexSendWritesTheBytesOfTheText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("note");
    QTest::newRow("three bytes") << QStringLiteral("01 02 03") << QByteArray("\x01\x02\x03", 3) << QString();
    QTest::newRow("no digits") << QStringLiteral("xyz") << QByteArray()
                               << QStringLiteral("忽略非十六进制字符");
    QTest::newRow("G1") << QStringLiteral("G1") << QByteArray("\x01", 1)
                        << QStringLiteral("忽略非十六进制字符，单个数字补0");
    QTest::newRow("beyond a full buffer")
        << QStringLiteral("AA").repeated(THexBuf::kCapacity + 1) << QByteArray(THexBuf::kCapacity, '\xAA')
        << QStringLiteral("超长已截去");
}

void PortPaneTest::hexSendWritesTheBytesOfTheText() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, note);
    TFrmMain& w = *f.w;
    PtyPair pty(dir->path().toStdString(), "hex");
    f.choosePort(pty.programEnd());
    w.But_PortCtl->click();
    w.CB_PortHexSend->setChecked(true);
    w.MemoPortSend->setPlainText(text);
    w.But_PortSend->click();
    QCOMPARE(MyLib.PortSendCount, bytes.size());
    if (!note.isEmpty()) QCOMPARE(w.RzStatusPane_PortSend->text(), note);
    QTRY_COMPARE_WITH_TIMEOUT(w.RzStatusPane_PortSend->text(), QStringLiteral("%1Byte").arg(bytes.size()),
                              kWaitMs);
    w.CB_PortHexSend->setChecked(false);
    w.MemoPortSend->setPlainText(QStringLiteral("END"));
    w.But_PortSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(pty.line().received(),
                              std::string(bytes.constData(), size_t(bytes.size())) + "END", kWaitMs);
}

void PortPaneTest::hexSendSwitchRestoresTheText() {
    TFrmMain& w = *f.w;
    w.CB_PortHexSend->click();
    QCOMPARE(
        w.MemoPortSend->toPlainText(),
        QStringLiteral("44 75 6F 70 6F 72 74 20 56 31 2E 30 30 20 20 20 54 61 6C 76 6F 2D 54 65 61 6D "));
    w.MemoPortSend->setPlainText(QStringLiteral("41 42"));
    w.CB_PortHexSend->click();
    QCOMPARE(w.MemoPortSend->toPlainText(), QStringLiteral("Duoport V1.00   Talvo-Team"));
    QCOMPARE(MyLib.TcpSendText, std::string());  // the network pane keeps its own text
}

void PortPaneTest::sendNeedsAnOpenPortAndText() {
    TFrmMain& w = *f.w;
    w.portPane().But_PortSendClick();
    QVERIFY(f.lastShownIs(QStringLiteral("串口末打开！"), QStringLiteral("提示")));
    QCOMPARE(f.shown.back().flags, platform::mb::Ok);
    PtyPair pty(dir->path().toStdString(), "empty");
    f.choosePort(pty.programEnd());
    w.But_PortCtl->click();
    w.MemoPortSend->clear();
    w.But_PortSend->click();
    QVERIFY(f.lastShownIs(QStringLiteral("输入框不能为空!"), QStringLiteral("Warning")));
    QCOMPARE(f.shown.back().flags, platform::mb::IconError);
    QCOMPARE(MyLib.PortSendCount, 0);
}

void PortPaneTest::timedSendRepeatsUntilThePortCloses() {
    TFrmMain& w = *f.w;
    PtyPair pty(dir->path().toStdString(), "timed");
    f.choosePort(pty.programEnd());
    w.But_PortCtl->click();
    w.MemoPortSend->setPlainText(QStringLiteral("tick;"));
    w.Edt_PortTime->setText(QStringLiteral("100"));
    w.CB_PortTimeSend->click();
    QVERIFY(!w.Edt_PortTime->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(pty.line().received().size() >= 3 * 5, kWaitMs);
    w.But_PortCtl->click();
    QVERIFY(!w.CB_PortTimeSend->isChecked());
    QVERIFY(!w.CB_PortTimeSend->isEnabled());
    QVERIFY(w.Edt_PortTime->isEnabled());
    QVERIFY(!w.portPane().TimerPortSend.isActive());
    QTRY_COMPARE_WITH_TIMEOUT(qsizetype(pty.line().received().size()), qsizetype(MyLib.PortSendCount),
                              kWaitMs);
    QCOMPARE(QByteArray::fromStdString(pty.line().received()).count("tick;"), MyLib.PortSendCount / 5);
}

// A line that does not take the data (its other end never reads, as a device that holds CTS
// low): timed sending stops after the wait limit and says so; the window went on meanwhile.
void PortPaneTest::timedSendGivesUpWhenTheLineIsHeld() {
    TFrmMain& w = *f.w;
    kittest::StuckPty stuck;
    f.choosePort(stuck.programEnd());
    w.But_PortCtl->click();
    QVERIFY(w.ComPort.Connected());
    w.portPane().setDrainLimitMs(400);
    w.MemoPortSend->setPlainText(QString(200000, QLatin1Char('x')));
    w.Edt_PortTime->setText(QStringLiteral("20"));
    w.CB_PortTimeSend->click();
    QTRY_VERIFY_WITH_TIMEOUT(!f.shown.empty(), kWaitMs);
    QVERIFY2(f.shown.back().text.contains(QStringLiteral("定时循环发送已停止")),
             qPrintable(f.shown.back().text));
    QVERIFY(!w.CB_PortTimeSend->isChecked());
    QVERIFY(w.Edt_PortTime->isEnabled());
    QVERIFY(!w.portPane().TimerPortSend.isActive());
    QCOMPARE(MyLib.PortSendCount, 200000);  // one send, never repeated
    QVERIFY(w.ComPort.Connected());
}

void PortPaneTest::openingFailsWithTheDesignedMessage_data() {
    QTest::addColumn<QString>("why");
    QTest::newRow("held by another program") << QStringLiteral("held");
    QTest::newRow("gone since it was chosen") << QStringLiteral("gone");
    QTest::newRow("settings the port refuses") << QStringLiteral("settings");
}

void PortPaneTest::openingFailsWithTheDesignedMessage() {
    QFETCH(QString, why);
    TFrmMain& w = *f.w;
    auto pty = std::make_unique<PtyPair>(dir->path().toStdString(), "fail");
    f.choosePort(pty->programEnd());
    QSerialPort other(QString::fromStdString(pty->programEnd()));
    if (why == QStringLiteral("held")) QVERIFY(other.open(QIODevice::ReadWrite));
    if (why == QStringLiteral("gone")) pty.reset();
    if (why == QStringLiteral("settings")) f.pick(w.Cmb_StopBits, kStop1_5);
    w.But_PortCtl->click();
    QVERIFY(f.lastShownIs(QStringLiteral("不存在此串口，或串口已被打开，或串口参数设置不正确！"),
                          QStringLiteral("提示")));
    QCOMPARE(f.shown.back().flags, platform::mb::Ok);
    QVERIFY(!w.ComPort.Connected());
    QCOMPARE(w.But_PortCtl->text(), QStringLiteral("打开串口"));
    QCOMPARE(w.PortStateDisplay->brushColor(), StateLamp::kSilver);
    QVERIFY(w.Cmb_PortNo->isEnabled());
}

void PortPaneTest::aVanishingPortClosesThePane_data() {
    QTest::addColumn<bool>("timedSending");
    QTest::newRow("idle") << false;
    QTest::newRow("timed sending") << true;
}

// The pane closes with one message that says why, in the system's words of the moment: never an
// error text left over from an earlier call on the port (a pty has no modem lines to query).
void PortPaneTest::aVanishingPortClosesThePane() {
    QFETCH(bool, timedSending);
    TFrmMain& w = *f.w;
    PtyPair pty(dir->path().toStdString(), "gone");
    f.choosePort(pty.programEnd());
    w.But_PortCtl->click();
    if (timedSending) {
        w.Edt_PortTime->setText(QStringLiteral("50"));
        w.CB_PortTimeSend->click();
    }
    QVERIFY(w.ComPort.Connected());
    pty.vanish();
    QTRY_VERIFY_WITH_TIMEOUT(!w.ComPort.Connected(), kWaitMs);
    QCOMPARE(f.shown.size(), size_t(1));
    const QStringList lines = f.shown[0].text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("串口已丢失（设备被拔出，或对端已关闭），已关闭串口。"));
    const QString& reason = lines[1];
    const bool real =
        reason.endsWith(QString::fromStdString(pty.programEnd()) + QStringLiteral(" 已不存在")) ||
        reason == QStringLiteral("设备已挂断") || reason == QString::fromLocal8Bit(strerror(EIO));
    QVERIFY2(real, qPrintable(reason));
    QCOMPARE(w.But_PortCtl->text(), QStringLiteral("打开串口"));
    QCOMPARE(w.PortStateDisplay->brushColor(), StateLamp::kSilver);
    QVERIFY(!w.CB_PortTimeSend->isChecked() && !w.portPane().TimerPortSend.isActive());
    QVERIFY(w.Cmb_PortNo->isEnabled() && !w.But_PortSend->isEnabled());
    // Nothing more follows: the port is closed, so no further errors or messages.
    QTest::qWait(300);
    QCOMPARE(f.shown.size(), size_t(1));
}

void PortPaneTest::ctsAndRtsReachThePort() {
    TFrmMain& w = *f.w;
    PtyPair pty(dir->path().toStdString(), "lines");
    f.choosePort(pty.programEnd());
    w.But_PortCtl->click();
    w.CB_RTS->click();
    w.CB_CTS->click();
    QVERIFY(w.ComPort.ControlRTS());
    QVERIFY(w.ComPort.OutCTSFlow());
    // A pty has no modem lines: the setting is kept, the port stays open and carries data.
    QCOMPARE(w.ComPort.rtsLine(), std::optional<bool>());
    QVERIFY(w.ComPort.Connected());
    QVERIFY(pty.line().send("still here"));
    QTRY_COMPARE_WITH_TIMEOUT(f.portShown(), QStringLiteral("still here"), kWaitMs);
    // Both stay set across closing and opening again.
    w.But_PortCtl->click();
    w.But_PortCtl->click();
    QVERIFY(w.ComPort.Connected());
    QVERIFY(w.CB_RTS->isChecked() && w.CB_CTS->isChecked());
    QVERIFY(w.ComPort.ControlRTS() && w.ComPort.OutCTSFlow());
    w.CB_RTS->click();
    QVERIFY(!w.ComPort.ControlRTS());
}

void PortPaneTest::clearingCountersTouchesOnlyThisSide() {
    TFrmMain& w = *f.w;
    MyLib.PortRecCount = 3;
    MyLib.PortSendCount = 4;
    MyLib.TcpRecCount = 5;
    w.But_ClearCntPort->click();
    QCOMPARE(MyLib.PortRecCount, 0);
    QCOMPARE(MyLib.PortSendCount, 0);
    QCOMPARE(MyLib.TcpRecCount, 5);
    QCOMPARE(w.RzStatusPane_PortRev->text(), QStringLiteral("0Byte"));
    QCOMPARE(w.RzStatusPane_PortSend->text(), QStringLiteral("0Byte"));
}

// The kit's main job: bytes typed in the serial pane travel through a virtual module to the
// network pane, and back.
void PortPaneTest::bytesGoBothWaysThroughAVirtualModule() {
    TFrmMain& w = *f.w;
    const int port = f.openNetwork();  // the server takes a port of the system's choosing
    const QString tty = dir->filePath(QStringLiteral("module"));
    const auto module =
        kittest::startModsim({"--no-udp", "--loopback", "--link-delay", "0", "--pty", tty.toStdString(),
                              "--saved", "AT+MODEL=1", "--saved", "AT+DPORT=" + std::to_string(port)});
    QTRY_COMPARE_WITH_TIMEOUT(w.Cmb_RemoteIP->count(), 2, kWaitMs);  // the module connected

    f.choosePort(tty);
    f.pick(w.Cmb_BaudRate, kBaud115200);
    w.But_PortCtl->click();
    QVERIFY(w.ComPort.Connected());
    w.MemoPortSend->setPlainText(QStringLiteral("typed in the serial pane"));
    w.But_PortSend->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.shownText().endsWith(QStringLiteral("】\r\ntyped in the serial pane")),
                             kWaitMs);
    w.MemoTCPSend->setPlainText(QStringLiteral("typed in the network pane"));
    w.But_TCPSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(f.portShown(), QStringLiteral("typed in the network pane"), kWaitMs);
    QCOMPARE(MyLib.PortRecCount, MyLib.TcpSendCount);
    QCOMPARE(MyLib.TcpRecCount, MyLib.PortSendCount);
}

QTEST_MAIN(PortPaneTest)
