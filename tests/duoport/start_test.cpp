// Start-up, the single-instance lock, the serial side's first state and the window's layout.
#include "start_test.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QLabel>
#include <QTemporaryDir>
#include <csignal>

#include "child_process.h"
#include "program.h"
#include "single_instance.h"
#include "widgets.h"

using namespace duoporttest;

void StartTest::cleanup() {
    f.stop();
}

void StartTest::aSecondCopyIsRefused() {
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    std::vector<Shown> shown;
    platform::setMessagePresenter([&](const platform::Message& m) {
        shown.push_back({m.text, m.caption, m.flags});
        return platform::id::Ok;
    });
    platform::SingleInstanceLock first(kInstanceLockName);
    QVERIFY(first.held());
    QCOMPARE(runDuoport(), 0);
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].text, QStringLiteral("程序已经运行!"));
    QCOMPARE(shown[0].caption, QStringLiteral("Talvo电子"));
    QCOMPARE(shown[0].flags, platform::mb::Ok);
    QVERIFY(QApplication::topLevelWidgets().isEmpty() ||
            std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                         [](QWidget* w) { return qobject_cast<TFrmMain*>(w) != nullptr; }));
    qunsetenv("XDG_RUNTIME_DIR");
}

// The real program, ended as a log-off or shutdown ends it: exit code 0.
void StartTest::theProgramEndsWithExitCodeZero() {
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    kittest::ChildProcess program({kittest::kitBinary("duoport")});
    const std::string lockPath =
        runtime.path().toStdString() + "/" + kInstanceLockName + "-" + std::to_string(getuid()) + ".lock";
    // Running once its lock is taken.
    QVERIFY(kittest::waitUntil(
        [&] {
            const int fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
            const bool taken = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
            if (fd >= 0) close(fd);
            return taken;
        },
        std::chrono::milliseconds(kWaitMs)));
    program.signal(SIGTERM);
    QCOMPARE(program.wait(std::chrono::milliseconds(kWaitMs)), std::optional<int>(0));
    qunsetenv("XDG_RUNTIME_DIR");
}

void StartTest::serialSideStartsClosed() {
    f.start();
    TFrmMain& w = *f.w;
    QCOMPARE(w.But_PortCtl->text(), QStringLiteral("打开串口"));
    QVERIFY(!w.But_PortSend->isEnabled());
    QVERIFY(!w.CB_CTS->isEnabled() && !w.CB_RTS->isEnabled() && !w.CB_PortTimeSend->isEnabled());
    QCOMPARE(w.PortStateDisplay->brushColor(), StateLamp::kSilver);
    QCOMPARE(w.MemoPortSend->toPlainText(), QStringLiteral("Duoport V1.00   Talvo-Team"));
    QCOMPARE(w.Edt_PortTime->text(), QStringLiteral("1000"));
    QCOMPARE(w.Cmb_BaudRate->currentText(), QStringLiteral("9600"));
    QCOMPARE(w.Cmb_DataBits->currentText(), QStringLiteral("8"));
    QCOMPARE(w.Cmb_StopBits->currentText(), QStringLiteral("1"));
    QCOMPARE(w.Cmb_Parity->currentText(), QStringLiteral("None"));
    QCOMPARE(w.RzStatusPane_PortRev->text(), QStringLiteral("0Byte"));
    QCOMPARE(w.findChild<QGroupBox*>(QStringLiteral("GroupBox5"))->title(), QStringLiteral("发送："));
    QCOMPARE(w.findChild<QGroupBox*>(QStringLiteral("GroupBox6"))->title(), QStringLiteral("发送"));
}

void StartTest::sidePanelsResplitTheMiddle() {
    f.start();
    TFrmMain& w = *f.w;
    auto splitHolds = [&w] {
        const int half = w.RzPanel1->width() / 2;
        return w.GroupBox_Port->width() == half - 1 && w.GroupBox_TCP->x() == half + 1 &&
               w.GroupBox_TCP->width() == half - 3;
    };
    QVERIFY(splitHolds());
    const int middle = w.RzPanel1->width();
    QCOMPARE(middle, 847 - 159 - 188);
    w.sidePanels->toggleSidePanel(0);  // collapse the left panel
    QTRY_VERIFY(w.RzPanel1->width() > middle);
    QVERIFY(splitHolds());
    w.sidePanels->toggleSidePanel(0);
    w.sidePanels->toggleSidePanel(2);
    QTRY_COMPARE(w.RzSizePanel2->width(), 0);
    QVERIFY(splitHolds());
    w.sidePanels->toggleSidePanel(2);
    QTRY_COMPARE(w.RzPanel1->width(), middle);
    QVERIFY(splitHolds());
}

// The designed size is the start and the least; a larger window gives the middle the room, split
// as before, with the status bar across the whole width.
void StartTest::theWindowGrowsAndKeepsTheSplit() {
    f.start();
    TFrmMain& w = *f.w;
    QCOMPARE(w.size(), QSize(847, 465));
    QCOMPARE(w.minimumSize(), QSize(847, 465));
    QVERIFY(w.windowFlags() & Qt::WindowMaximizeButtonHint);
    w.resize(1201, 700);
    QTRY_COMPARE(w.RzPanel1->width(), 1201 - 159 - 188);
    const int half = w.RzPanel1->width() / 2;
    QCOMPARE(w.GroupBox_Port->width(), half - 1);
    QCOMPARE(w.GroupBox_TCP->x(), half + 1);
    QCOMPARE(w.GroupBox_TCP->width(), half - 3);
    QCOMPARE(w.RzSizePanel1->width() + SidePanelSplitter::kBarWidth,
             159);  // the side panels keep their width
    const QWidget* bar = w.RzStatusPane_TcpSend->parentWidget();
    QCOMPARE(bar->geometry(), QRect(0, 700 - bar->height(), 1201, bar->height()));
    QCOMPARE(w.RzStatusPane_TcpSend->geometry().right(), 1200);
    QCOMPARE(w.RzStatusPane_PortRev->text(), QStringLiteral("0Byte"));
}

void StartTest::linksTurnRedUnderTheMouse() {
    f.start();
    for (QLabel* link : {static_cast<QLabel*>(f.w->Label2), static_cast<QLabel*>(f.w->Label13),
                         static_cast<QLabel*>(f.w->RzStatusPane2)}) {
        QCOMPARE(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QApplication::sendEvent(link, &enter);
        QCOMPARE(link->palette().color(QPalette::WindowText), QColor(Qt::red));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(link, &leave);
        QCOMPARE(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
    }
    QVERIFY(f.w->RzStatusPane2->font().bold() && f.w->RzStatusPane2->font().underline());
    QVERIFY(!f.w->RzStatusPane2->text().isEmpty());
}

// Every caption is shown whole: no label, box or button is narrower than its text needs.
void StartTest::captionsFitTheirControls() {
    f.start();
    QStringList clipped;
    for (QWidget* w : f.w->findChildren<QWidget*>()) {
        const auto* button = qobject_cast<QAbstractButton*>(w);
        const bool captioned = qobject_cast<QLabel*>(w) || (button && !button->text().isEmpty());
        if (!captioned || !w->isVisible()) continue;
        if (w->sizeHint().width() > w->width() || w->sizeHint().height() > w->height() + 2) {
            clipped << QStringLiteral("%1 (%2x%3 < %4x%5)")
                           .arg(w->objectName())
                           .arg(w->width())
                           .arg(w->height())
                           .arg(w->sizeHint().width())
                           .arg(w->sizeHint().height());
        }
    }
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral(", "))));
}

QTEST_MAIN(StartTest)
