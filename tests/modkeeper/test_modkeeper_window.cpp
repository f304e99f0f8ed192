// modkeeper's window in the lab (inside dplab-pc, beside virtual modules): start-up state, search,
// version and upgrade through its controls, bad firmware paths, adapter choice, the port 5000
// warning, closing, the open dialog, and the program's single instance and end of session.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>

#include "UnitNet.h"
#include "child_process.h"
#include "clickable_widgets.h"
#include "cmButton.h"
#include "cmForm.h"
#include "cmIPEdit.h"
#include "cmInfoDlg.h"
#include "cmTrayIcon.h"
#include "lab.h"
#include "message_box.h"
#include "modal_answer.h"
#include "modkeeper_program.h"
#include "peers.h"
#include "port_table.h"
#include "virtual_module.h"

using namespace std::chrono_literals;
using kittest::ChildProcess;
using kittest::Peer;
namespace lab = kittest::lab;

namespace {

// What a message showed, and whether the main window was on screen then.
struct Shown {
    QString text;
    QString caption;
    unsigned flags;
    bool windowVisible;
};

// Another program's socket: bound to address:port (a TCP one listening), or with type -1 a TCP
// connection under way from a port of the system's choosing to address:port; without a
// descriptor when that failed.
Peer otherProgramsSocket(int type, const char* address, int port) {
    Peer p = type == SOCK_DGRAM ? Peer::udpSocket() : Peer::tcpSocket();
    const bool ok = type < 0 ? p.startConnecting(address, port)
                             : p.bindTo(address, port) && (type == SOCK_DGRAM || p.listen(1));
    if (!ok) p.close();
    return p;
}

std::string hardwareAddress(const std::string& interface) {
    std::ifstream in("/sys/class/net/" + interface + "/address");
    std::string mac;
    in >> mac;
    return mac;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

class ModkeeperWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TFormNet> window;
    QList<Shown> shown;
    // Answers messages; the default answers OK (or Yes to a question).
    std::function<int(const platform::Message&)> answer;

    void installRecorder() {
        platform::setMessagePresenter([this](const platform::Message& m) {
            shown.append({m.text, m.caption, m.flags, window && window->isVisible()});
            if (answer) return answer(m);
            return (m.flags & platform::mb::ButtonMask) == platform::mb::YesNo ? platform::id::Yes
                                                                               : platform::id::Ok;
        });
    }

    // A window as the program makes it, with short upgrade ticks, on screen.
    void open() {
        upgrade::EngineSettings fast;
        fast.tickMs = 100;
        fast.finalTickMs = 300;
        window = std::make_unique<TFormNet>(fast);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    template <class W>
    W* get(const char* name) {
        W* w = window->findChild<W*>(name);
        if (!w) qFatal("no control %s", name);
        return w;
    }

    bool messageShown(const QString& text, std::chrono::milliseconds limit = 30s) {
        return QTest::qWaitFor(
            [&] {
                return std::any_of(shown.begin(), shown.end(),
                                   [&](const Shown& s) { return s.text == text; });
            },
            static_cast<int>(limit.count()));
    }

    // Searches, and clicks the line of the module that answers.
    void chooseModule() {
        auto* list = get<TClickListBox>("ListBox_IP_Port");
        QTest::mouseClick(get<QPushButton>("Button2"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), 1, 10000);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QVERIFY(get<QPushButton>("But_UpData")->isEnabled());
    }

private slots:
    void initTestCase() {
        if (!lab::insidePc())
            QFAIL("this test broadcasts and runs only inside the lab (tools/netlab own <test>)");
        installRecorder();
    }

    void init() {
        shown.clear();
        answer = nullptr;
    }

    void cleanup() {
        window.reset();
        installRecorder();
    }

    void startUpState() {
        open();
        QVERIFY2(shown.isEmpty(), qPrintable(shown.value(0).text));
        upgrade::UpgradeEngine& engine = window->Engine();

        // The computer's address, everywhere it is held.
        QCOMPARE(engine.values().HostIpText, std::string(lab::kPcAddress));
        QCOMPARE(engine.values().HostIp, inet_addr(lab::kPcAddress));
        QCOMPARE(get<QLineEdit>("Edt_ComputerIP")->text().toStdString(), engine.values().HostIpText);
        QCOMPARE(get<TcmIPEdit>("LocalIPEdit")->GetIPstr(), QString(lab::kPcAddress));
        QCOMPARE(get<TcmIPEdit>("TargetIPEdit")->IPdata(), engine.values().HostIp);
        QCOMPARE(engine.values().HostMac, hardwareAddress("eth0"));
        QCOMPARE(engine.values().TargetId, std::string("00:00:00:00:00:00"));
        QVERIFY(engine.linkActive());
        QVERIFY(!engine.timerActive());

        const std::pair<const char*, bool> states[] = {
            {"CmbAdapters", true}, {"Edt_ComputerIP", true}, {"Button2", true},        {"Button4", false},
            {"Edt_Path", true},    {"Button1", true},        {"But_UpData", false},    {"Edit1", false},
            {"Edit_Year", false},  {"Edit_Month", false},    {"Edit_Day", false},      {"Edit_Num1", true},
            {"Edit_Num2", true},   {"Button3", true},        {"ListBox_IP_Port", true}};
        for (const auto& [name, enabled] : states) {
            QVERIFY2(get<QWidget>(name)->isEnabled() == enabled, name);
        }

        const QDate today = QDate::currentDate();
        const std::pair<const char*, QString> texts[] = {
            {"Edit1", "4E"},
            {"Edit_Year", QString::number(today.year() % 100)},
            {"Edit_Month", QString::asprintf("%02d", today.month())},
            {"Edit_Day", QString::asprintf("%02d", today.day())},
            {"Edit_Num1", "00"},
            {"Edit_Num2", "00"},
            {"Edt_Path", ""}};
        for (const auto& [name, text] : texts) QCOMPARE(get<QLineEdit>(name)->text(), text);
        QCOMPARE(get<QLabel>("LaVersion")->text(), QString());
        QCOMPARE(get<QProgressBar>("ProgressBar1")->value(), 0);
        QCOMPARE(get<TClickListBox>("ListBox_IP_Port")->count(), 0);

        // Both lab adapters, in system order, the start-up one chosen.
        auto* adapters = get<QComboBox>("CmbAdapters");
        QCOMPARE(adapters->count(), 2);
        QCOMPARE(adapters->itemText(0), QString("eth0:192.168.1.190"));
        QCOMPARE(adapters->itemText(1), QString("eth1:192.168.2.190"));
        QCOMPARE(adapters->currentIndex(), 0);

        const QString caption = QString::fromUtf8(TFormNet::kCaption);
        QCOMPARE(window->windowTitle(), caption);
        QCOMPARE(window->findChild<TcmForm*>()->Caption(), caption);
        QVERIFY(window->findChild<TcmForm*>()->Sizeable());
        QVERIFY(window->Tray()->Visible());
        QCOMPARE(window->Tray()->Hint(), caption);
        // The program's own icon, for the window and the tray.
        const QImage drawn =
            QImage(":/icons/16x16/apps/modkeeper.png").convertToFormat(QImage::Format_ARGB32);
        QVERIFY(!drawn.isNull());
        for (const QIcon& icon : {QApplication::windowIcon(), window->Tray()->Icon()})
            QCOMPARE(icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32), drawn);
    }

    // Minimised to the notification area and back, the window keeps its state: the adapter list
    // is not filled a second time.
    void trayRoundTrip() {
        open();
        window->Tray()->Minimize();
        QVERIFY(!window->isVisible());
        window->Tray()->Restore();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(get<QComboBox>("CmbAdapters")->count(), 2);
        QVERIFY(window->Engine().linkActive());
    }

    void searchVersionAndUpgrade() {
        kittest::TempDir dir;
        const std::string image = dir.file("image.bin");
        auto sim = kittest::startLabModule(1, {"--image-out", image});
        open();
        auto* list = get<TClickListBox>("ListBox_IP_Port");
        auto* version = get<QLabel>("LaVersion");
        auto* progress = get<QProgressBar>("ProgressBar1");

        QTest::mouseClick(get<QPushButton>("Button2"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), 1, 10000);
        QCOMPARE(list->item(0)->text(), QString("192.168.1.199  02:00:00:00:00:01"));
        QVERIFY(!get<QPushButton>("Button4")->isEnabled());

        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
        QCOMPARE(window->Engine().values().TargetId, std::string("02:00:00:00:00:01"));
        QVERIFY(get<QPushButton>("Button4")->isEnabled());
        QTest::mouseClick(get<QPushButton>("Button4"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(version->text(), QString("APP 1.0"), 10000);

        // Six packets, the last one of 7 bytes; the path pasted, with a space and Chinese characters.
        std::string firmware(40 * 5 + 7, '\0');
        for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<char>(i * 37 + 11);
        const std::string path = dir.file("固件 v2.bin");
        kittest::writeFile(path, firmware);
        get<QLineEdit>("Edt_Path")->insert(QString::fromStdString(path));

        QList<int> positions;
        connect(progress, &QProgressBar::valueChanged, this, [&](int v) { positions << v; });
        // The upgrade button, disabled as the upgrade starts, hands the keyboard to no field (the
        // MAC serial is next in the tab order).
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        get<QPushButton>("But_UpData")->setFocus();
        QTest::mouseClick(get<QPushButton>("But_UpData"), Qt::LeftButton);
        QVERIFY(!list->isEnabled());
        QVERIFY2(!qobject_cast<QLineEdit*>(QApplication::focusWidget()),
                 qPrintable(QApplication::focusWidget()->objectName()));
        QVERIFY(messageShown(QString::fromUtf8("升级已完成!"), 60s));

        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].caption, QString::fromUtf8("提示"));
        QCOMPARE(shown[0].flags, platform::mb::Ok);
        QCOMPARE(positions, (QList<int>{1, 2, 3, 4, 5, 6, 0}));
        QCOMPARE(progress->maximum(), 6);
        QVERIFY(fileBytes(image) == firmware);
        QVERIFY2(version->text().startsWith("APP size=207 crc32="), qPrintable(version->text()));
        QVERIFY(!window->Engine().linkActive());
        for (const char* name : {"ListBox_IP_Port", "Button2", "Button4", "But_UpData"}) {
            QVERIFY2(get<QWidget>(name)->isEnabled(), name);
        }
    }

    // A click on an empty part of the list leaves no line selected and no module chosen, but keeps
    // the module chosen before, also across a new search, and enables its buttons.
    void clickOnAnEmptyPartOfTheList() {
        auto sim = kittest::startLabModule(1, {});
        open();
        chooseModule();
        auto* list = get<TClickListBox>("ListBox_IP_Port");
        QTest::mouseClick(get<QPushButton>("Button2"), Qt::LeftButton);
        QVERIFY(!get<QPushButton>("But_UpData")->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), 1, 10000);

        const QPoint empty(list->viewport()->width() / 2, list->viewport()->height() - 4);
        QVERIFY(!list->itemAt(empty));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, empty);
        QCOMPARE(list->selectedItems().size(), 0);
        QCOMPARE(window->Engine().values().SelectedModule, -1);
        QCOMPARE(window->Engine().values().TargetId, std::string("02:00:00:00:00:01"));
        for (const char* name : {"Button2", "Button4", "But_UpData"}) {
            QVERIFY2(get<QWidget>(name)->isEnabled(), name);
        }
    }

    // A typed path that names no readable, non-empty file is reported when the bootloader is
    // queried, and nothing is sent.
    void badFirmwarePath_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << "missing";
        QTest::newRow("directory") << "directory";
        QTest::newRow("empty") << "empty";
        // Permissions do not keep root from reading.
        if (geteuid() != 0) QTest::newRow("unreadable") << "unreadable";
    }

    void badFirmwarePath() {
        QFETCH(QString, kind);
        kittest::TempDir dir;
        const std::string image = dir.file("image.bin");
        std::string path = dir.file("fw.bin");
        if (kind == "directory") path = dir.path();
        if (kind == "empty") kittest::writeFile(path, "");
        if (kind == "unreadable") {
            kittest::writeFile(path, "firmware");
            chmod(path.c_str(), 0);
        }
        auto sim = kittest::startLabModule(1, {"--image-out", image});
        open();
        chooseModule();
        get<QLineEdit>("Edt_Path")->setText(QString::fromStdString(path));
        QTest::mouseClick(get<QPushButton>("But_UpData"), Qt::LeftButton);

        QVERIFY(messageShown(QString::fromUtf8("固件路径有误,请重新选择路径！")));
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].caption, QString::fromUtf8("提示"));
        QCOMPARE(shown[0].flags, platform::mb::OkCancel);
        QVERIFY(get<QPushButton>("But_UpData")->isEnabled());
        QVERIFY(!window->Engine().timerActive());
        QVERIFY(window->Engine().linkActive());
        QVERIFY(sim->running());
        QVERIFY(!QFile::exists(QString::fromStdString(image)));
    }

    // Choosing the second adapter rebinds the link to its address, a search then goes out from it,
    // and choosing the first again brings everything back.
    void adapterChoiceRebinds() {
        auto sim = kittest::startLabModule(1, {});
        open();
        upgrade::UpgradeEngine& engine = window->Engine();
        auto* adapters = get<QComboBox>("CmbAdapters");
        auto* list = get<TClickListBox>("ListBox_IP_Port");

        const std::tuple<int, const char*, const char*> choices[] = {{1, lab::kPcSecondAddress, "eth1"},
                                                                     {0, lab::kPcAddress, "eth0"},
                                                                     {1, lab::kPcSecondAddress, "eth1"}};
        for (const auto& [row, address, interface] : choices) {
            adapters->setFocus();
            QTest::keyClick(adapters, row == 1 ? Qt::Key_Down : Qt::Key_Up);
            QCOMPARE(adapters->currentIndex(), row);
            QCOMPARE(get<QLineEdit>("Edt_ComputerIP")->text(), QString(address));
            QCOMPARE(get<TcmIPEdit>("LocalIPEdit")->GetIPstr(), QString(address));
            QCOMPARE(engine.values().HostIpText, std::string(address));
            QCOMPARE(engine.values().HostIp, inet_addr(address));
            QCOMPARE(engine.values().HostMac, hardwareAddress(interface));
            QVERIFY(engine.linkActive());

            const std::string answeredTo = std::string("search: answered (from ") + address + ":5000)";
            QTest::mouseClick(get<QPushButton>("Button2"), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(list->count(), 1, 10000);
            QVERIFY2(sim->waitForStderr(answeredTo, 5s), sim->stderrText().c_str());
        }
        QVERIFY(shown.isEmpty());
    }

    // The chosen address cannot be bound (another program holds its port 5000): the window shows
    // the new address with the link closed, says nothing more than the start-up warning, and goes
    // on working.
    void adapterChoiceWithPortHeld() {
        Peer other = otherProgramsSocket(SOCK_DGRAM, lab::kPcSecondAddress, 5000);
        QVERIFY(other.valid());
        open();
        QCOMPARE(shown.size(), 1);  // port 5000 taken
        QVERIFY(window->Engine().linkActive());
        auto* adapters = get<QComboBox>("CmbAdapters");
        adapters->setFocus();
        QTest::keyClick(adapters, Qt::Key_Down);
        QCOMPARE(get<QLineEdit>("Edt_ComputerIP")->text(), QString(lab::kPcSecondAddress));
        QCOMPARE(window->Engine().values().HostIpText, std::string(lab::kPcSecondAddress));
        QVERIFY(!window->Engine().linkActive());

        other.close();
        QTest::keyClick(adapters, Qt::Key_Up);
        QCOMPARE(get<QLineEdit>("Edt_ComputerIP")->text(), QString(lab::kPcAddress));
        QVERIFY(window->Engine().linkActive());
        QCOMPARE(shown.size(), 1);
    }

    void portWarning_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("warned");
        QTest::addColumn<bool>("linkActive");
        QTest::newRow("UDP on 5000") << int{SOCK_DGRAM} << "0.0.0.0" << 5000 << true << false;
        QTest::newRow("TCP listener on 5000") << int{SOCK_STREAM} << "127.0.0.1" << 5000 << true << true;
        QTest::newRow("TCP to a foreign port 5000") << -1 << "192.168.1.250" << 5000 << true << true;
        QTest::newRow("UDP on 50001") << int{SOCK_DGRAM} << "0.0.0.0" << 50001 << false << true;
    }

    void portWarning() {
        QFETCH(int, type);
        QFETCH(QString, address);
        QFETCH(int, port);
        QFETCH(bool, warned);
        QFETCH(bool, linkActive);
        const QByteArray a = address.toLatin1();
        const Peer other = otherProgramsSocket(type, a.constData(), port);
        QVERIFY(other.valid());

        open();
        if (warned) {
            QCOMPARE(shown.size(), 1);
            QCOMPARE(shown[0].text, QString::fromUtf8("5000端口已被占用，请关闭相应的软件!"));
            QCOMPARE(shown[0].caption, QString::fromUtf8("警告："));
            QCOMPARE(shown[0].flags, platform::mb::Ok);
            QVERIFY(!shown[0].windowVisible);
        } else {
            QVERIFY(shown.isEmpty());
        }
        QVERIFY(window->isVisible());
        QCOMPARE(window->Engine().linkActive(), linkActive);
    }

    void closeConfirmation_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::newRow("否") << platform::id::No << false;
        QTest::newRow("the dialog's close button") << 0 << false;
        QTest::newRow("是") << platform::id::Yes << true;
    }

    void closeConfirmation() {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        open();
        this->answer = [answer](const platform::Message&) { return answer; };
        QCOMPARE(window->close(), closes);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, QString::fromUtf8("退出确认？"));
        QCOMPARE(shown[0].caption, QString("Confirm"));
        QCOMPARE(shown[0].flags, 36u);
        QCOMPARE(window->isVisible(), !closes);
        QCOMPARE(window->Engine().linkActive(), !closes);
    }

    // The skinned dialog asks: "否" rightmost and first in keyboard order, and it keeps the window.
    void skinnedConfirmation() {
        open();
        cmInstallMessagePresenter();
        QStringList captions;
        QString focused, title;
        bool answered = false;
        const QString failure = kittest::answerModal(
            [&] {
                // The skin's close button posts the close: the dialog shows from the event loop.
                window->findChild<TcmForm*>()->SysButton(TcmForm::TagClose)->click();
                // A dialog that does not show or close is reported by answerModal.
                static_cast<void>(
                    QTest::qWaitFor([&] { return answered && !QApplication::activeModalWidget(); }, 20000));
            },
            [](QWidget* w) { return w->objectName() == "cmInfoDlg"; },
            [&](QWidget* dialog) {
                answered = true;
                for (int k = 0; k < 4; ++k) {
                    auto* b = dialog->findChild<TcmButton*>(QString("cmButton%1").arg(k));
                    if (!b->isHidden()) captions << b->text();
                }
                focused = dialog->focusWidget() ? dialog->focusWidget()->objectName() : QString();
                title = dialog->windowTitle();
                QTest::keyClick(dialog->focusWidget(), Qt::Key_Space);  // the focused button: 否
            });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(title, QString("Confirm"));
        QCOMPARE(captions, (QStringList{QString::fromUtf8("否"), QString::fromUtf8("是")}));
        QCOMPARE(focused, QString("cmButton0"));
        QVERIFY(window->isVisible());
        QVERIFY(window->Engine().linkActive());
    }

    // Asked by the session manager whether it may end, the program may: the window then closes
    // without the confirmation.
    void queryEndSession() {
        open();
        window->QueryEndSession();
        QVERIFY(window->close());
        QVERIFY(shown.isEmpty());
        QVERIFY(!window->Engine().linkActive());
    }

    // Opens the firmware file dialog with "选择路经" and answers it. Empty when the dialog took the
    // answer and closed, otherwise what went wrong (the dialog is closed then).
    QString answerFileDialog(const std::function<void(QFileDialog*)>& answer) {
        return kittest::answerModal([&] { QTest::mouseClick(get<QPushButton>("Button1"), Qt::LeftButton); },
                                    [](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; },
                                    [&](QWidget* w) { answer(static_cast<QFileDialog*>(w)); });
    }

    // The open dialog lists *.BIN first; a chosen path (a space, Chinese characters) lands in
    // Edt_Path unchanged; the next time the dialog opens in that file's folder, and cancelling it
    // keeps the path.
    void firmwareFileDialog() {
        kittest::TempDir dir;
        const QString chosen = QString::fromStdString(dir.file("固件 v1.BIN"));
        kittest::writeFile(chosen.toStdString(), "x");
        open();
        auto* path = get<QLineEdit>("Edt_Path");

        QStringList filters;
        QString firstFilter;
        QString failure = answerFileDialog([&](QFileDialog* dialog) {
            filters = dialog->nameFilters();
            firstFilter = dialog->selectedNameFilter();
            // Typed into the name box, as a person does; the dialog's Open button accepts.
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(chosen);
            static_cast<QDialog*>(dialog)->accept();
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(filters, (QStringList{"Text files (*.BIN)", "Data files (*.dat)", "All files (*)"}));
        QCOMPARE(firstFilter, filters.front());
        QCOMPARE(path->text(), chosen);

        QString startFolder;
        failure = answerFileDialog([&](QFileDialog* dialog) {
            startFolder = dialog->directory().absolutePath();
            dialog->reject();
        });
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(startFolder, QFileInfo(chosen).absolutePath());
        QCOMPARE(path->text(), chosen);
    }

    // However tall the window, Tab reaches only controls the user sees, never an address holder.
    void tabReachesOnlyVisibleControls() {
        open();
        window->resize(window->width(), window->height() + 200);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        for (const TcmIPEdit* holder : window->findChildren<TcmIPEdit*>()) QVERIFY(!holder->isVisible());
        get<QComboBox>("CmbAdapters")->setFocus();
        QSet<QWidget*> reached;
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            QVERIFY(focus);
            QVERIFY2(focus->isVisible() && !qobject_cast<TcmIPEdit*>(focus->parentWidget()),
                     qPrintable(focus->objectName()));
            reached << focus;
        }
        QVERIFY2(reached.contains(get<QLineEdit>("Edit_Num1")), "the cycle went round");
    }

    // Where the window would say nothing, a note stands in the version's place.
    void notes_data() {
        QTest::addColumn<bool>("portHeld");
        QTest::addColumn<QString>("click");
        QTest::addColumn<QString>("note");
        QTest::newRow("link not opened: port 5000 taken") << true << ""
                                                          << "5000端口被占用，网络未打开";
        QTest::newRow("search without an answer") << false << "Button2"
                                                  << "没有模块应答搜索";
        QTest::newRow("设置MAC with the link closed") << true << "Button3"
                                                      << "网络未打开，MAC未设置";
    }

    void notes() {
        QFETCH(bool, portHeld);
        QFETCH(QString, click);
        QFETCH(QString, note);
        const Peer other = portHeld ? otherProgramsSocket(SOCK_DGRAM, "0.0.0.0", 5000) : Peer();
        open();
        auto* shownNote = get<QLabel>("LaNote");
        if (!click.isEmpty())
            QTest::mouseClick(get<QPushButton>(click.toLatin1().constData()), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(shownNote->isVisible(), 5000);
        QCOMPARE(shownNote->text(), note);
        QCOMPARE(shownNote->geometry(), get<QLabel>("LaVersion")->geometry());
        QCOMPARE(shown.size(), portHeld ? 1 : 0);  // the start-up warning only: no new box
    }

    // The list shows the modules by address, then identifier, whatever order they answer in, with
    // their count in the note; after another search the same line names the same module.
    void moduleListInAStableOrderWithItsCount() {
        auto near = kittest::startLabModule(1, {"--id", "02:00:00:00:00:05", "--modules", "2"});
        auto late = kittest::startLabModule(2, {"--id", "02:00:00:00:00:01", "--delay", "300"});
        open();
        auto* list = get<TClickListBox>("ListBox_IP_Port");
        const QStringList expected = {"192.168.1.198  02:00:00:00:00:01", "192.168.1.199  02:00:00:00:00:05",
                                      "192.168.1.199  02:00:00:00:00:06"};
        for (int search = 0; search < 2; ++search) {
            QTest::mouseClick(get<QPushButton>("Button2"), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(list->count(), 3, 10000);
            QStringList lines;
            for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
            QCOMPARE(lines, expected);
            QTRY_COMPARE_WITH_TIMEOUT(get<QLabel>("LaNote")->text(), QString("找到3个模块"), 5000);
            const int line = search == 0 ? 0 : 2;
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                              list->visualItemRect(list->item(line)).center());
            QCOMPARE(window->Engine().values().TargetId, expected[line].section("  ", 1).toStdString());
        }
    }

    // A search with answers leaves no note, and a version shown replaces the one before.
    void versionReplacesNote() {
        open();
        auto* shownNote = get<QLabel>("LaNote");
        QTest::mouseClick(get<QPushButton>("Button2"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(shownNote->isVisible(), 5000);
        auto sim = kittest::startLabModule(1, {});
        chooseModule();
        QVERIFY(!shownNote->isVisible());
        QTest::mouseClick(get<QPushButton>("Button4"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(get<QLabel>("LaVersion")->text(), QString("APP 1.0"), 10000);
        QVERIFY(!shownNote->isVisible());
    }

    // Closing while a transfer runs asks first, saying so. 否 lets it go on; 是 ends it quietly: no
    // more ticks or packets and no message afterwards, also when it finished while the question
    // was open (its message then comes after a 否, and never after a 是).
    void closeDuringTransfer_data() {
        QTest::addColumn<bool>("finishWhileAsking");
        QTest::addColumn<int>("answer");
        QTest::newRow("否") << false << platform::id::No;
        QTest::newRow("是") << false << platform::id::Yes;
        QTest::newRow("finished while asking, 否") << true << platform::id::No;
        QTest::newRow("finished while asking, 是") << true << platform::id::Yes;
    }

    void closeDuringTransfer() {
        QFETCH(bool, finishWhileAsking);
        QFETCH(int, answer);
        kittest::TempDir dir;
        const std::string image = dir.file("image.bin");
        const std::string firmware = dir.file("fw.bin");
        kittest::writeFile(firmware, std::string(400, 'f'));
        auto sim = kittest::startLabModule(1, {"--image-out", image});
        open();
        upgrade::UpgradeEngine& engine = window->Engine();
        chooseModule();
        get<QLineEdit>("Edt_Path")->setText(QString::fromStdString(firmware));
        QTest::mouseClick(get<QPushButton>("But_UpData"), Qt::LeftButton);
        QVERIFY(engine.transferRunning());

        const QString question = QString::fromUtf8("正在升级固件，退出将中断升级。退出确认？");
        const QString completed = QString::fromUtf8("升级已完成!");
        this->answer = [&](const platform::Message& m) {
            if (m.text == question && finishWhileAsking)
                static_cast<void>(QTest::qWaitFor([&] { return !engine.transferRunning(); }, 30000));
            return answer;
        };
        const bool closed = window->close();
        QCOMPARE(closed, answer == platform::id::Yes);
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown[0].text, question);
        QCOMPARE(shown[0].flags, platform::mb::YesNo | platform::mb::IconWarning);

        if (!closed) {
            // The transfer goes on to its end, whose message comes after the question.
            QVERIFY(messageShown(completed, 30s));
            QCOMPARE(shown.size(), 2);
            QCOMPARE(shown[1].text, completed);
            QVERIFY(fileBytes(image) == std::string(400, 'f'));
            return;
        }
        QVERIFY(!engine.transferRunning());
        QVERIFY(!engine.timerActive());
        QVERIFY(!engine.linkActive());
        // Abandoned, the exchange is idle (finished, it keeps its designed final state).
        if (!finishWhileAsking) QCOMPARE(int(engine.values().ExchangeState), int(upgrade::esIdle));
        // Ticks come every 100 ms: a few of them pass without a message.
        QTest::qWait(500);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(QFile::exists(QString::fromStdString(image)), finishWhileAsking);
    }

    // A second start is refused with a message and leaves the first running; SIGTERM, as at the end
    // of a session, ends the first without asking, with exit code 0.
    void secondInstanceAndEndOfSession() {
        ChildProcess first({kittest::kitBinary("modkeeper")});
        // The first instance has taken the lock once it has opened its link.
        QVERIFY2(
            kittest::waitUntil(
                [] { return platform::connectionTable().find("UDP    0.0.0.0:5000 ") != std::string::npos; },
                20s),
            first.stderrText().c_str());

        // Should the lock not hold, the window this would open is closed by the timer.
        QTimer guard;
        guard.setSingleShot(true);
        connect(&guard, &QTimer::timeout, [] { QApplication::exit(1); });
        guard.start(10000);
        QCOMPARE(runModkeeper(), 0);
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, QString::fromUtf8("程序已经运行!"));
        QCOMPARE(shown[0].caption, QString::fromUtf8("Talvo电子"));
        QCOMPARE(shown[0].flags, platform::mb::Ok);
        QVERIFY(first.running());

        first.signal(SIGTERM);
        QCOMPARE(first.wait(10s), std::optional<int>(0));
        QVERIFY(platform::connectionTable().find(":5000 ") == std::string::npos);
    }
};

QTEST_MAIN(ModkeeperWindowTest)
#include "test_modkeeper_window.moc"
