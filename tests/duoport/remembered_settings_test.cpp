// Pane settings across starts: each one changed, the window closed, started again (restored), then
// forgotten with what `duoport --defaults` does (the designed values again).
#include "remembered_settings.h"

#include <QTest>
#include <functional>

#include "peers.h"
#include "remembered_settings_test.h"
#include "window_fixture.h"

using duoporttest::WindowFixture;

// Runs after the case even when a failed check has returned from it early, so the fixture is
// stopped either way.
void RememberedSettingsTest::cleanup() {
    f.stop();
}

// Takes one table of settings through four stages that build on each other: designed values read,
// changes restored by a new start, forgotten before another start, and reset inside the running
// window. The values read at the first start are the reference for all later stages.
void RememberedSettingsTest::keptAcrossStartsUntilDefaults() {
    kittest::TempDir dir;
    const QString device = QString::fromStdString(dir.file("ttyLink"));
    // An empty ordinary file is enough here, since the case only picks the device by its path and
    // never opens it.
    kittest::writeFile(device.toStdString(), "");
    // value takes the window as an argument because the same reader is used on the window of each
    // start. An empty changed or designed skips only the comparison with a literal; the
    // comparisons between starts still apply.
    struct Row {
        const char* what;
        std::function<void(WindowFixture&)> change;
        std::function<QString(TFrmMain&)> value;
        QString changed, designed;
    };
    const std::vector<Row> rows = {
        {"device picked by path",
         [&](WindowFixture& f) { f.choosePort(device); },
         [](TFrmMain& w) { return w.Cmb_PortNo->currentText() + "|" + w.ComPort.Port; },
         device + "|" + device,
         {}},
        {"baud rate",
         [](WindowFixture& f) { f.pick(f.w->Cmb_BaudRate, f.w->Cmb_BaudRate->findText("57600")); },
         [](TFrmMain& w) { return QString::number(w.ComPort.baudRateValue()); }, "57600", "9600"},
        {"framing",
         [](WindowFixture& f) {
             // Picked by index, so the row gives no literal texts and relies on the joined text
             // differing from the designed one.
             f.pick(f.w->Cmb_DataBits, 1);
             f.pick(f.w->Cmb_Parity, 2);
             f.pick(f.w->Cmb_StopBits, 2);
         },
         [](TFrmMain& w) {
             return w.Cmb_DataBits->currentText() + w.Cmb_Parity->currentText() +
                    w.Cmb_StopBits->currentText();
         },
         {},
         {}},
        {"serial hex display", [](WindowFixture& f) { f.w->CB_PortHexDis->setChecked(true); },
         [](TFrmMain& w) { return QString::number(w.CB_PortHexDis->isChecked()); }, "1", "0"},
        {"serial hex send", [](WindowFixture& f) { f.w->CB_PortHexSend->setChecked(true); },
         [](TFrmMain& w) { return QString::number(w.CB_PortHexSend->isChecked()); }, "1", "0"},
        {"serial interval", [](WindowFixture& f) { f.w->Edt_PortTime->setText("250"); },
         [](TFrmMain& w) { return w.Edt_PortTime->text(); }, "250", "1000"},
        {"network mode", [](WindowFixture& f) { f.selectMode(1); },
         [](TFrmMain& w) { return w.Cmb_TCPMode->currentText() + "|" + w.But_TCPCtl->text(); },
         "TCP客户端|连接", "TCP服务端|建立"},
        {"destination",
         [](WindowFixture& f) {
             f.w->Edt_RemoteIP->setText("10.1.2.3");
             f.w->Edt_RemotePort->setText("4001");
         },
         [](TFrmMain& w) { return w.Edt_RemoteIP->text() + ":" + w.Edt_RemotePort->text(); }, "10.1.2.3:4001",
         "192.168.1.199:12345"},
        {"network hex switches",
         [](WindowFixture& f) {
             f.w->CB_TCPHexDis->setChecked(true);
             f.w->CB_TCPHexSend->setChecked(true);
         },
         [](TFrmMain& w) {
             // Packs both switches into one number: display alone gives 1, send alone 2, both 3.
             // Restoring just one of them therefore fails against "3".
             return QString::number(w.CB_TCPHexDis->isChecked() + 2 * w.CB_TCPHexSend->isChecked());
         },
         "3", "0"},
        {"network interval", [](WindowFixture& f) { f.w->Edt_TCPTime->setText("40"); },
         [](TFrmMain& w) { return w.Edt_TCPTime->text(); }, "40", "1000"},
    };
    f.start();
    std::vector<QString> designed;
    for (const Row& row : rows) designed.push_back(row.value(*f.w));
    // The local address has no literal in the table, so the one seen at the first start is kept
    // for the later comparisons.
    const QString ownAddress = f.startLocalIP;
    for (const Row& row : rows) row.change(f);
    // Read only after every row has been changed, so a change that disturbs an earlier row's
    // setting shows up here.
    std::vector<QString> changed;
    for (const Row& row : rows) changed.push_back(row.value(*f.w));
    f.w->Edt_LocalIP->setText("127.0.0.1");
    f.w->Edt_LocalPort->setText("6001");
    f.w->close();

    f.start(false);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Without this check a change that had no effect would pass as restored, because both
        // values would be the designed one.
        QVERIFY2(changed[i] != designed[i], rows[i].what);
        QVERIFY2(rows[i].value(*f.w) == changed[i], rows[i].what);
        if (!rows[i].changed.isEmpty()) QCOMPARE(changed[i], rows[i].changed);
    }
    QCOMPARE(f.startLocalIP, QStringLiteral("127.0.0.1"));
    QCOMPARE(f.startLocalPort, QStringLiteral("6001"));
    // The hexadecimal send switch shows the send box as codes, as when it was ticked by hand.
    QCOMPARE(f.w->MemoPortSend->toPlainText().left(8), QStringLiteral("44 75 6F"));

    RememberedSettings::forgetAll();
    // Started with the same argument as the restoring start, so the return to designed values has
    // to come from forgetAll.
    f.start(false);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        QVERIFY2(rows[i].value(*f.w) == designed[i], rows[i].what);
        if (!rows[i].designed.isEmpty()) QCOMPARE(designed[i], rows[i].designed);
    }
    QCOMPARE(f.startLocalIP, ownAddress);
    QCOMPARE(f.startLocalPort, QStringLiteral("6000"));
    QCOMPARE(f.w->Label14->text(), QStringLiteral("电脑IP："));  // the designed start's own caption

    // "恢复默认" in the running window: asked first, refused while a side is open, then every
    // setting as designed in place (the panes' own choices too) and nothing remembered.
    TFrmMain& w = *f.w;
    // Changed once more so that the reset has something to undo; the values in changed serve as
    // the reference again.
    for (const Row& row : rows) row.change(f);
    w.Edt_LocalIP->setText("127.0.0.1");
    // Port 0 lets the system choose a free port, so opening UDP further down cannot clash with one
    // in use.
    w.Edt_LocalPort->setText("0");
    f.pick(w.Cmb_PortEncoding, 1);
    w.MemoTCPSend->setLineEnding(LineEnding::CrLf);
    w.MemoTCPSend->setSendOnEnter(true);
    // Records each message and answers No, so the first click must leave every row as changed.
    platform::setMessagePresenter([&](const platform::Message& m) {
        f.shown.push_back({m.text, m.caption, m.flags});
        return platform::id::No;
    });
    f.shown.clear();
    emit w.defaultsLink->clicked();
    QVERIFY(f.lastShownIs(QStringLiteral("所有设置都将恢复为默认值，确定吗？"), QStringLiteral("Confirm")));
    QCOMPARE(f.shown.back().flags, platform::mb::YesNo | platform::mb::IconQuestion);
    for (std::size_t i = 0; i < rows.size(); ++i) QVERIFY2(rows[i].value(w) == changed[i], rows[i].what);

    // UDP opens without a peer, so one click is enough to have an open side.
    f.selectMode(2);
    w.But_TCPCtl->click();  // UDP open on 127.0.0.1, any port
    QVERIFY(w.netPane().isOpen());
    // Emptied so that the check below cannot be met by a message from before this click.
    f.shown.clear();
    emit w.defaultsLink->clicked();
    QVERIFY(
        f.lastShownIs(QStringLiteral("请先关闭串口和网络连接，再恢复默认设置。"), QStringLiteral("提示")));
    // Closed again because the reset is refused while a side is open; mode 1 is the one the
    // table's row had set.
    w.But_TCPCtl->click();
    f.selectMode(1);

    // Agrees to the question and records nothing, as no later check reads the shown messages.
    platform::setMessagePresenter([](const platform::Message&) { return platform::id::Yes; });
    emit w.defaultsLink->clicked();
    // Still the same window object, so these values were put back without a new start.
    for (std::size_t i = 0; i < rows.size(); ++i) QVERIFY2(rows[i].value(w) == designed[i], rows[i].what);
    QCOMPARE(w.Edt_LocalIP->text(), ownAddress);
    QCOMPARE(w.Edt_LocalPort->text(), QStringLiteral("6000"));
    QCOMPARE(w.portPane().encoding(), TextEncoding::Gbk);
    QCOMPARE(w.MemoTCPSend->lineEnding(), LineEnding::None);
    QVERIFY(!w.MemoTCPSend->sendOnEnter());
    QCOMPARE(w.MemoPortSend->toPlainText(), QStringLiteral("Duoport V1.00   Talvo-Team"));  // hex send off
    // Comes after the row checks because it moves the mode off its designed value again.
    f.selectMode(1);  // a client's local address is the designed one again too
    QCOMPARE(w.Edt_LocalIP->text(), QStringLiteral("0.0.0.0"));
    // Looks only at keys containing "duoport/", so other entries in the same settings file do not
    // matter. The mode change just above must not have stored one either.
    QVERIFY(QSettings(QSettings::IniFormat, QSettings::UserScope, "Talvo", "kit")
                .allKeys()
                .filter("duoport/")
                .isEmpty());
}

// Supplies main with the QApplication that widgets need.
QTEST_MAIN(RememberedSettingsTest)
