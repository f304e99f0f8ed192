// The window "链路测试" on a real X server (with and without a window manager), checking through
// the main window's panes and a modsim whose data bridge drops and corrupts bytes: the figures it
// shows are the faults modsim made, the chart has its points, the panes counted the traffic, and a
// screenshot of both windows is left in the folder given as the first argument.
#include "link_check_window.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <regex>

#include "Umain.h"
#include "file_dialog.h"
#include "link_check_chart.h"
#include "link_check_run.h"
#include "message_box.h"
#include "peers.h"
#include "virtual_module.h"
#include "widgets.h"

namespace {

QString gShots;

// How many faults of a kind modsim made in a direction.
int faults(const std::string& log, const std::string& direction, const std::string& kind) {
    const std::regex line("data: fault: " + direction + " byte [0-9]+ " + kind);
    return static_cast<int>(
        std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator()));
}

QImage grab(const QWidget& w) {
    const QRect g = w.frameGeometry();
    return w.screen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
}

// Whether some pixel of the image has about this colour.
bool shows(const QImage& image, const QColor& color) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) +
                    std::abs(c.blue() - color.blue()) <
                30)
                return true;
        }
    return false;
}

}  // namespace

class LinkCheckWindowTest : public QObject {
    Q_OBJECT
private slots:
    void figuresChartAndPanesThroughAFaultyModule();
};

void LinkCheckWindowTest::figuresChartAndPanesThroughAFaultyModule() {
    QStringList messages;
    platform::setMessagePresenter([&](const platform::Message& m) {
        messages << m.text;
        return platform::id::Ok;
    });
    kittest::TempDir dir;
    const std::string tty = dir.file("ttyM");
    auto modsim = kittest::startModsim({"--pty", tty, "--no-udp", "--loopback", "--link-delay", "0",
                                        "--data-drop", "400", "--data-corrupt", "500", "--data-seed", "9"});

    TFrmMain w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Opening the check before the panes are open says what is missing.
    QTest::mouseClick(w.linkCheckLink, Qt::LeftButton);
    LinkCheckWindow* check = w.linkCheckWindow();
    QVERIFY(check);
    QVERIFY(QTest::qWaitForWindowExposed(check));
    QTest::mouseClick(check->startButton, Qt::LeftButton);
    QCOMPARE(messages.value(0), QStringLiteral("请先打开串口，并建立网络连接！"));

    w.ComPort.Port = QString::fromStdString(tty);
    w.ComPort.BaudRate = platform::br230400;
    QTest::mouseClick(w.But_PortCtl, Qt::LeftButton);
    w.Cmb_TCPMode->setCurrentIndex(1);
    w.netPane().Cmb_TCPModeChange();
    w.Edt_RemoteIP->setText(QStringLiteral("127.0.0.1"));
    w.Edt_RemotePort->setText(QStringLiteral("12345"));
    QTest::mouseClick(w.But_TCPCtl, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(w.netPane().linkReady(), 10000);

    check->count->setValue(400);
    check->raise();
    QTest::mouseClick(check->startButton, Qt::LeftButton);
    QVERIFY(check->run() && check->run()->running());
    QCOMPARE(check->startButton->text(), QStringLiteral("停止测试"));
    QSignalSpy done(check, &LinkCheckWindow::finished);
    QVERIFY(done.wait(30000));
    QTest::qWait(300);  // the last repaint on the screen

    modsim->terminate();
    const std::string log = modsim->stderrText();
    const char* directions[] = {"serial -> network", "network -> serial"};
    for (int column = 0; column < 2; ++column) {
        const int dropped = faults(log, directions[column], "dropped");
        const int corrupted = faults(log, directions[column], "corrupted");
        QVERIFY2(dropped > 0 && corrupted > 0, log.c_str());
        QCOMPARE(check->figures->item(0, column)->text(), QStringLiteral("400 帧"));
        QCOMPARE(check->figures->item(1, column)->text(),
                 QStringLiteral("%1 帧").arg(400 - dropped - corrupted));
        QCOMPARE(check->figures->item(2, column)->text(), QString::number(dropped));
        QCOMPARE(check->figures->item(3, column)->text(), QString::number(corrupted));
        QVERIFY(check->chart->points(column, false) >= 2);
        QVERIFY(check->chart->points(column, true) >= 1);
    }
    QCOMPARE(check->verdict->text(), QStringLiteral("不合格"));
    QVERIFY(check->failures->text().contains(
        QStringLiteral("串口→网络：丢失 %1 帧（上限 0 帧）").arg(faults(log, directions[0], "dropped"))));
    QVERIFY(check->saveButton->isEnabled());
    // The panes counted what the check sent: 400 frames of 32 bytes each way.
    QCOMPARE(w.RzStatusPane_PortSend->text(), QStringLiteral("12800Byte"));
    QCOMPARE(w.RzStatusPane_TcpSend->text(), QStringLiteral("12800Byte"));

    // The report, saved where the user chooses, never over a file unasked.
    const QString report = QString::fromStdString(dir.file("report.json"));
    platform::setSaveChooser([&](QWidget*, const QString&, const QString&, QString*) { return report; });
    QTest::mouseClick(check->saveButton, Qt::LeftButton);
    QVERIFY(kittest::readFile(report.toStdString()).find("\"passed\": false") != std::string::npos);
    messages.clear();
    platform::setMessagePresenter([&](const platform::Message& m) {
        messages << m.text;
        return platform::id::No;
    });
    kittest::writeFile(report.toStdString(), "kept");
    QTest::mouseClick(check->saveButton, Qt::LeftButton);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(kittest::readFile(report.toStdString()), std::string("kept"));

    const QImage shot = grab(*check);
    QVERIFY(shows(shot, QColor(0x1f, 0x77, 0xb4)));  // the chart's serial -> network line
    QVERIFY(shows(shot, QColor(0xc6, 0x28, 0x28)));  // the verdict
    QDir().mkpath(gShots);
    QVERIFY(shot.save(gShots + "/link-check.png"));
    check->lower();
    QTest::qWait(300);
    QVERIFY(grab(w).save(gShots + "/main.png"));
}

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    gShots = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("link-check-screens");
    LinkCheckWindowTest test;
    return QTest::qExec(&test, 1, argv);
}

#include "link_check_window_test.moc"
