// "暂停显示" on both panes, against a pty pair and a UDP peer on loopback.
#include "pause_display_test.h"

#include <QTemporaryDir>
#include <optional>

#include "peers.h"

using namespace duoporttest;
using kittest::Peer;
using kittest::PtyPair;

void PauseDisplayTest::init() {
    f.start();
}

void PauseDisplayTest::cleanup() {
    f.stop();
}

void PauseDisplayTest::aCharacterCutByThePauseEndsAsItsBytes_data() {
    QTest::addColumn<bool>("serial");
    QTest::addColumn<int>("encoding");  // index in the encoding box: 0 GBK, 1 UTF-8
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("hidden");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("shown");
    for (const bool serial : {true, false}) {
        const char* pane = serial ? "serial" : "network";
        // C4 waits for its trail byte when the pause comes; the hidden bytes end in a lead byte
        // (E3) that BA, the first byte after the pause, would complete.
        QTest::addRow("%s, GBK", pane) << serial << 0 << QByteArray("\xC4") << QByteArray("\xE3\xE3\xE3")
                                       << QByteArray("\xBA\xC3!") << QStringLiteral("\\xC4好!");
        // E4 waits for two more bytes; the hidden bytes end in E4, which BD A0 would complete.
        QTest::addRow("%s, UTF-8", pane)
            << serial << 1 << QByteArray("\xE4") << QByteArray("\xE5\xA5\xBD\xE4")
            << QByteArray("\xBD\xA0\xE5\xA5\xBD!") << QStringLiteral("\\xE4\\xBD\\xA0好!");
    }
}

// The pause hides what arrives while it is ticked: a character it cuts is shown as the bytes it
// has, as at the end of a stream, and nothing hidden completes a character shown after it.
void PauseDisplayTest::aCharacterCutByThePauseEndsAsItsBytes() {
    QFETCH(bool, serial);
    QFETCH(int, encoding);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, hidden);
    QFETCH(QByteArray, after);
    QFETCH(QString, shown);
    TFrmMain& w = *f.w;
    QTemporaryDir dir;
    std::optional<PtyPair> pty;
    std::optional<Peer> peer;
    int port = 0;
    if (serial) {
        pty.emplace(dir.path().toStdString(), "pause");
        f.choosePort(pty->programEnd());
        f.pick(w.Cmb_PortEncoding, encoding);
        w.But_PortCtl->click();
        QVERIFY(w.ComPort.Connected());
    } else {
        f.pick(w.Cmb_TCPEncoding, encoding);
        f.selectMode(2);
        port = f.openNetwork();
        peer.emplace(Peer::udp());
    }
    QCheckBox* pause = serial ? w.CB_PortStopDis : w.CB_TCPStopDis;
    const std::int64_t& received = serial ? MyLib.PortRecCount : MyLib.TcpRecCount;
    std::int64_t sent = 0;
    for (const auto& [bytes, paused] : {std::pair{before, false}, {hidden, true}, {after, false}}) {
        pause->setChecked(paused);
        const std::string_view data(bytes.constData(), size_t(bytes.size()));
        QVERIFY(serial ? pty->line().send(data) : peer->sendTo(port, data));
        sent += bytes.size();
        QTRY_COMPARE_WITH_TIMEOUT(received, sent, kWaitMs);  // one arrival at a time
    }
    if (serial) {
        QCOMPARE(f.portShown(), shown);
    } else {
        QCOMPARE(f.shownText(), senderHeader(peer->port()) + shown);
    }
}

QTEST_MAIN(PauseDisplayTest)
