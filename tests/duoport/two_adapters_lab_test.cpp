// A TCP client reaches a module on the computer's second adapter: by default the system chooses
// the local address by the route, or the user picks the adapter's address in "电脑IP：". Runs in
// the lab, where the module host dplab-s1 answers only the second adapter's network.
#include <QObject>
#include <QTest>

#include "child_process.h"
#include "lab.h"
#include "window_fixture.h"

using namespace duoporttest;
namespace lab = kittest::lab;

class TwoAdaptersLabTest : public QObject {
    Q_OBJECT
    WindowFixture f;
private slots:
    void init() { f.start(); }
    void cleanup() { f.stop(); }
    void theClientReachesAModuleOnTheSecondAdapter_data();
    void theClientReachesAModuleOnTheSecondAdapter();
};

void TwoAdaptersLabTest::theClientReachesAModuleOnTheSecondAdapter_data() {
    QTest::addColumn<QString>("localIP");  // empty: as the client mode starts
    QTest::addColumn<bool>("reaches");
    QTest::newRow("any address, the default") << QString() << true;
    QTest::newRow("the second adapter's address") << QString::fromLatin1(lab::kPcSecondAddress) << true;
    QTest::newRow("the first adapter's address") << QString::fromLatin1(lab::kPcAddress) << false;
}

void TwoAdaptersLabTest::theClientReachesAModuleOnTheSecondAdapter() {
    QFETCH(QString, localIP);
    QFETCH(bool, reaches);
    QVERIFY2(lab::insidePc(), "runs only inside the lab: tools/netlab own <test>");
    TFrmMain& w = *f.w;
    kittest::ChildProcess module({"socat", "-d", "-d", "-u", "TCP-LISTEN:7000,reuseaddr", "STDOUT"},
                                 lab::kSecondNetModuleNamespace);
    QVERIFY(module.waitForStderr("listening on", std::chrono::seconds(10)));
    f.socket().ConnectTimeoutMs = 1500;
    f.selectMode(1);
    QCOMPARE(w.Edt_LocalIP->text(), QStringLiteral("0.0.0.0"));
    if (!localIP.isEmpty()) w.Edt_LocalIP->setText(localIP);
    w.Edt_RemoteIP->setText(QString::fromLatin1(lab::kSecondNetModuleAddress));
    w.Edt_RemotePort->setText(QStringLiteral("7000"));
    w.But_TCPCtl->click();
    if (!reaches) {
        // No answer comes back to the first adapter's address: the attempt ends at the bound.
        QTRY_COMPARE_WITH_TIMEOUT(w.But_TCPCtl->text(), QStringLiteral("连接"), kWaitMs);
        QVERIFY(f.lastShownIs(QStringLiteral("连接超时：1.5秒内未能连接到 192.168.2.199 : 7000！"),
                              QStringLiteral("Warning")));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(f.socket().Active(), kWaitMs);
    QCOMPARE(f.socket().LocalHost, std::string(lab::kPcSecondAddress));
    QCOMPARE(w.RzGroupBox2->title(),
             QStringLiteral("TCP/IP：本机 192.168.2.190 : %1").arg(f.socket().LocalPort));
    w.MemoTCPSend->setPlainText(QStringLiteral("hello"));
    w.But_TCPSend->click();
    QTRY_VERIFY_WITH_TIMEOUT(module.stdoutText() == "hello", kWaitMs);
    w.But_TCPCtl->click();
    QCOMPARE(w.RzGroupBox2->title(), QStringLiteral("TCP/IP："));
}

QTEST_MAIN(TwoAdaptersLabTest)
#include "two_adapters_lab_test.moc"
