// The tray icon, the IPv4 address holder and the context menu.
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <functional>

#include "ContextPopupMenu.h"
#include "cmButton.h"
#include "cmIPEdit.h"
#include "cmInfoDlg.h"
#include "cmTrayIcon.h"

namespace {

void trayEvent(TcmTrayIcon& tray, QSystemTrayIcon::ActivationReason reason) {
    emit tray.findChild<QSystemTrayIcon*>()->activated(reason);
}

// Runs scenario inside the application's own loop, where closing the last window ends the program:
// returns 0 when it ended that way, 42 when it was still running a while after the scenario.
int runInApplicationLoop(const std::function<void()>& scenario) {
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(42); });
    QTimer::singleShot(0, qApp, [&] {
        scenario();
        watchdog.start(300);
    });
    return QCoreApplication::exec();
}

}  // namespace

class TestCmControls : public QObject {
    Q_OBJECT
private slots:
    void withoutNotificationAreaMinimiseStaysOrdinary();
    void minimiseToTrayAndDoubleClickBack();
    void messageWhileInTrayDoesNotEndProgram();
    void hintIsTheTipUpTo63Characters();
    void ipEditShowsAddressInNetworkOrder_data();
    void ipEditShowsAddressInNetworkOrder();
    void ipEditStaysBlankUntilGivenAnAddress();
    void ipEditTakesTypedFields();
    void contextMenuIsAMenu();
};

void TestCmControls::withoutNotificationAreaMinimiseStaysOrdinary() {
    if (QSystemTrayIcon::isSystemTrayAvailable()) QSKIP("this desktop has a notification area");
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TcmTrayIcon tray(&window);
    tray.SetVisible(true);
    QVERIFY(tray.Visible());
    QVERIFY(!tray.Shown());
    window.showMinimized();
    QTRY_VERIFY(window.isMinimized());
    QCoreApplication::processEvents();  // what the state change set off (hiding, with a tray) has run
    QVERIFY(window.isVisible());        // still on the taskbar: with no icon there would be no way back
    QVERIFY(!tray.Minimized());
}

void TestCmControls::minimiseToTrayAndDoubleClickBack() {
    QWidget window, other;
    window.show();
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TcmTrayIcon tray(&window);
    tray.SetVisible(true);

    tray.Minimize();
    QVERIFY(tray.Minimized());
    QVERIFY(!window.isVisible());  // off the taskbar

    trayEvent(tray, QSystemTrayIcon::DoubleClick);  // RestoreOnDBCLick still false
    trayEvent(tray, QSystemTrayIcon::Context);
    QVERIFY(!window.isVisible());

    tray.RestoreOnDBCLick = true;
    trayEvent(tray, QSystemTrayIcon::Context);  // a right click does nothing
    QVERIFY(!window.isVisible());
    trayEvent(tray, QSystemTrayIcon::DoubleClick);
    QVERIFY(window.isVisible());
    QVERIFY(!window.isMinimized());
    QVERIFY(!tray.Minimized());
    QTRY_COMPARE(QApplication::activeWindow(), &window);

    // Taking the icon away brings a window hidden in the notification area back.
    tray.Minimize();
    tray.SetVisible(false);
    QVERIFY(window.isVisible());
    QVERIFY(!tray.Minimized());
    tray.SetVisible(true);

    // Not minimised: a double-click brings it to the front.
    other.activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), &other);
    trayEvent(tray, QSystemTrayIcon::DoubleClick);
    QTRY_COMPARE(QApplication::activeWindow(), &window);
}

void TestCmControls::messageWhileInTrayDoesNotEndProgram() {
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TcmTrayIcon tray(&window);
    tray.SetVisible(true);
    tray.Minimize();

    int answer = -1;
    const auto showMessage = [&] {
        QTimer::singleShot(50, [] {
            if (QWidget* dialog = QApplication::activeModalWidget())
                dialog->findChild<TcmButton*>("cmButton0")->click();
        });
        answer = cmMessageDlg("done", "Caption", 0);
    };
    QCOMPARE(runInApplicationLoop(showMessage), 42);
    QCOMPARE(answer, 1);

    // Restored and then closed, the window ends the program as usual.
    tray.Restore();
    QCOMPARE(runInApplicationLoop([&] { window.close(); }), 0);
}

void TestCmControls::hintIsTheTipUpTo63Characters() {
    QWidget window;
    TcmTrayIcon tray(&window);
    const QString caption = QString::fromUtf8("Talvo-TCP系列模块升级助手 V1.11");
    tray.SetHint(caption);
    QCOMPARE(tray.Hint(), caption);
    QCOMPARE(tray.findChild<QSystemTrayIcon*>()->toolTip(), caption);
    tray.SetHint(QString(64, 'x'));
    QCOMPARE(tray.Hint(), caption);
    tray.SetHint(QString(63, 'x'));
    QCOMPARE(tray.Hint(), QString(63, 'x'));
}

void TestCmControls::ipEditShowsAddressInNetworkOrder_data() {
    QTest::addColumn<uint>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("10.0.0.5") << 0x0500000Au << "10.0.0.5";
    QTest::newRow("192.168.1.199") << 0xC701A8C0u << "192.168.1.199";
    QTest::newRow("all ones") << 0xFFFFFFFFu << "255.255.255.255";
    QTest::newRow("first octet only") << 0x00000001u << "1.0.0.0";
}

void TestCmControls::ipEditShowsAddressInNetworkOrder() {
    QFETCH(uint, value);
    QFETCH(QString, text);
    TcmIPEdit edit(nullptr);
    edit.SetIP(value);
    QCOMPARE(edit.GetIPstr(), text);
    QCOMPARE(edit.IPdata(), value);
    QVERIFY(!edit.Empty());
    QCOMPARE(edit.Field(0)->text(), text.section('.', 0, 0));
}

void TestCmControls::ipEditStaysBlankUntilGivenAnAddress() {
    TcmIPEdit edit(nullptr);
    QCOMPARE(edit.size(), QSize(152, 25));
    edit.SetIP(0);
    QVERIFY(edit.Empty());
    QCOMPARE(edit.GetIPstr(), QString());
    edit.SetIP(0x0500000A);
    edit.SetIP(0);
    QVERIFY(!edit.Empty());
    QCOMPARE(edit.GetIPstr(), QString("0.0.0.0"));
}

void TestCmControls::ipEditTakesTypedFields() {
    TcmIPEdit edit(nullptr);
    edit.SetIP(0xC701A8C0);
    QSignalSpy changes(&edit, &TcmIPEdit::OnChange);
    QSignalSpy fields(&edit, &TcmIPEdit::OnFieldChange);
    edit.Field(3)->clear();
    QTest::keyClicks(edit.Field(3), "300");  // above 255: cut to 255
    QCOMPARE(edit.Field(3)->text(), QString("255"));
    QCOMPARE(edit.IPdata(), 0xFF01A8C0u);
    QCOMPARE(edit.GetIPstr(), QString("192.168.1.255"));
    QCOMPARE(changes.size(), 3);
    QCOMPARE(fields.last(), (QList<QVariant>{3, 255}));
    QTest::keyClicks(edit.Field(0), "x");  // not a digit: refused
    QCOMPARE(edit.Field(0)->text(), QString("192"));
}

void TestCmControls::contextMenuIsAMenu() {
    QWidget window;
    auto* menu = new TContextPopupMenu(&window);
    QCOMPARE(menu->parent(), &window);
    QVERIFY(!menu->isVisible());
}

QTEST_MAIN(TestCmControls)
#include "test_cm_controls.moc"
