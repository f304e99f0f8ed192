// The send box's line ending, send on Enter and history, through the window's serial pane and a
// pty pair: what reaches the line is what the user chose, by button, Enter or timer alike. And
// the rates the counter panes show beside the counts while bytes flow.
#include <QApplication>
#include <QMenu>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include "peers.h"
#include "remembered_settings.h"
#include "window_fixture.h"

using namespace duoporttest;
using kittest::PtyPair;

namespace {

enum class How { Button, Enter, Timed, File };

void press(QWidget* w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(w, key, modifiers);
}

// Chooses an entry of the send box's context menu, a submenu's entry when sub is given.
void chooseInMenu(SendBox* box, const QString& item, const QString& sub = {}) {
    QTimer::singleShot(0, box, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        for (QAction* a : menu->actions()) {
            if (a->text() != item) continue;
            if (sub.isEmpty()) {
                a->trigger();
            } else {
                for (QAction* s : a->menu()->actions())
                    if (s->text() == sub) s->trigger();
            }
        }
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), box->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(box->viewport(), &event);
}

}  // namespace

class SendBoxTest : public QObject {
    Q_OBJECT
    WindowFixture f;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<PtyPair> pty;

    void openPort() {
        pty = std::make_unique<PtyPair>(dir->path().toStdString(), "send");
        f.choosePort(pty->programEnd());
        f.w->But_PortCtl->click();
        QVERIFY(f.w->ComPort.Connected());
    }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        f.start();
    }
    void cleanup() {
        f.stop();
        pty.reset();
        dir.reset();
    }
    void lineEndingsOfTypedSends_data();
    void lineEndingsOfTypedSends();
    void enterSendsOnlyWhenChosen();
    void upAndDownWalkTheLastSends();
    void chosenInTheMenuAndRemembered();
    void ratesBesideTheCountersWhileBytesFlow();
};

void SendBoxTest::lineEndingsOfTypedSends_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<LineEnding>("ending");
    QTest::addColumn<How>("how");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("none") << "ab" << false << LineEnding::None << How::Button << QByteArray("ab");
    QTest::newRow("CR") << "ab" << false << LineEnding::Cr << How::Button << QByteArray("ab\r");
    QTest::newRow("LF by Enter") << "ab" << false << LineEnding::Lf << How::Enter << QByteArray("ab\n");
    QTest::newRow("CRLF after lines")
        << "a\nb" << false << LineEnding::CrLf << How::Button << QByteArray("a\r\nb\r\n");
    QTest::newRow("hex, then the ending as bytes")
        << "41 42 0D" << true << LineEnding::Lf << How::Button << QByteArray("AB\r\n");
    QTest::newRow("timed sends the same bytes")
        << "t" << false << LineEnding::CrLf << How::Timed << QByteArray("t\r\nt\r\n");
    QTest::newRow("a loaded file as it is")
        << "f\nz" << false << LineEnding::CrLf << How::File << QByteArray("f\r\nz");
}

void SendBoxTest::lineEndingsOfTypedSends() {
    QFETCH(QString, text);
    QFETCH(bool, hex);
    QFETCH(LineEnding, ending);
    QFETCH(How, how);
    QFETCH(QByteArray, sent);
    TFrmMain& w = *f.w;
    openPort();
    SendBox* box = w.MemoPortSend;
    box->setLineEnding(ending);
    w.CB_PortHexSend->setChecked(hex);
    if (how == How::File) {
        box->loadFile(text.toStdString());
    } else {
        box->setPlainText(text);
    }
    switch (how) {
        case How::Enter:
            box->setSendOnEnter(true);
            press(box, Qt::Key_Return);
            break;
        case How::Timed:
            w.Edt_PortTime->setText(QStringLiteral("50"));
            w.CB_PortTimeSend->click();
            break;
        case How::Button:
        case How::File:
            w.But_PortSend->click();
            break;
    }
    const std::string expected = sent.toStdString();
    QTRY_VERIFY_WITH_TIMEOUT(pty->line().received().size() >= expected.size(), kWaitMs);
    QCOMPARE(pty->line().received().substr(0, expected.size()), expected);
    if (how != How::Timed) {
        QCOMPARE(MyLib.PortSendCount, sent.size());
        QCOMPARE(box->history().entries().size(), how == How::File ? 0u : 1u);
    }
}

// Enter starts a new line as designed until the user chooses Enter to send; then Ctrl+Enter
// starts one. While the port is closed Enter sends nothing and says nothing, as the disabled
// button does.
void SendBoxTest::enterSendsOnlyWhenChosen() {
    TFrmMain& w = *f.w;
    SendBox* box = w.MemoPortSend;
    box->clear();
    QTest::keyClicks(box, "a");
    press(box, Qt::Key_Return);
    QTest::keyClicks(box, "b");
    QCOMPARE(box->toPlainText(), QStringLiteral("a\nb"));

    box->setSendOnEnter(true);
    press(box, Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(f.shown.empty());
    QCOMPARE(MyLib.PortSendCount, 0);
    openPort();
    press(box, Qt::Key_Return, Qt::ControlModifier);
    QTest::keyClicks(box, "c");
    QCOMPARE(box->toPlainText(), QStringLiteral("a\nb\nc"));
    press(box, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(pty->line().received(), std::string("a\r\nb\r\nc"), kWaitMs);
    QCOMPARE(box->toPlainText(), QStringLiteral("a\nb\nc"));  // kept for the next send
}

// Up on the first line steps back through the sends (a send repeated is listed once, at its
// latest place), Down on the last line steps forward and back to what was being typed; a recalled
// send goes out with the line ending. Inside a box of several lines, Up and Down move the cursor.
void SendBoxTest::upAndDownWalkTheLastSends() {
    TFrmMain& w = *f.w;
    openPort();
    SendBox* box = w.MemoPortSend;
    for (const char* text : {"one", "two", "one"}) {
        box->setPlainText(QString::fromLatin1(text));
        w.But_PortSend->click();
    }
    QCOMPARE(box->history().entries(), std::deque<std::string>({"two", "one"}));
    box->setPlainText(QStringLiteral("draft"));
    const QStringList walk[] = {{"Up", "one"},   {"Up", "two"},     {"Up", "two"},
                                {"Down", "one"}, {"Down", "draft"}, {"Down", "draft"}};
    for (const QStringList& step : walk) {
        press(box, step[0] == QStringLiteral("Up") ? Qt::Key_Up : Qt::Key_Down);
        QCOMPARE(box->toPlainText(), step[1]);
    }
    press(box, Qt::Key_Up);
    press(box, Qt::Key_Up);
    box->setLineEnding(LineEnding::Cr);
    w.But_PortSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(pty->line().received(), std::string("onetwoonetwo\r"), kWaitMs);
    QCOMPARE(box->history().entries(), std::deque<std::string>({"one", "two"}));

    box->setPlainText(QStringLiteral("first\nsecond"));
    box->moveCursor(QTextCursor::End);
    press(box, Qt::Key_Up);
    QCOMPARE(box->toPlainText(), QStringLiteral("first\nsecond"));
    QCOMPARE(box->textCursor().blockNumber(), 0);
}

// The line ending, Enter to send and a send of the history, chosen in the box's context menu; the
// first two are remembered at the next start and forgotten with the defaults.
void SendBoxTest::chosenInTheMenuAndRemembered() {
    openPort();
    SendBox* box = f.w->MemoPortSend;
    chooseInMenu(box, QStringLiteral("行尾"), QStringLiteral("LF (\\n)"));
    chooseInMenu(box, QStringLiteral("回车发送（Ctrl+回车换行）"));
    QCOMPARE(box->lineEnding(), LineEnding::Lf);
    QVERIFY(box->sendOnEnter());
    box->setPlainText(QStringLiteral("menu"));
    press(box, Qt::Key_Return);
    box->clear();
    chooseInMenu(box, QStringLiteral("发送历史"), QStringLiteral("menu"));
    QCOMPARE(box->toPlainText(), QStringLiteral("menu"));
    f.w->But_PortSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(pty->line().received(), std::string("menu\nmenu\n"), kWaitMs);

    f.w->close();
    f.start(false);
    QCOMPARE(f.w->MemoPortSend->lineEnding(), LineEnding::Lf);
    QVERIFY(f.w->MemoPortSend->sendOnEnter());
    QCOMPARE(f.w->MemoTCPSend->lineEnding(), LineEnding::None);  // each pane its own
    QVERIFY(!f.w->MemoTCPSend->sendOnEnter());
    RememberedSettings::forgetAll();  // duoport --defaults
    f.start(false);
    QCOMPARE(f.w->MemoPortSend->lineEnding(), LineEnding::None);
    QVERIFY(!f.w->MemoPortSend->sendOnEnter());
}

// Timed sending every 20 ms and a peer that answers: both panes of the serial side show a rate
// beside the count; a second after the flow stops they show the count alone.
void SendBoxTest::ratesBesideTheCountersWhileBytesFlow() {
    TFrmMain& w = *f.w;
    openPort();
    w.MemoPortSend->setPlainText(QStringLiteral("0123456789"));
    w.Edt_PortTime->setText(QStringLiteral("20"));
    w.CB_PortTimeSend->click();
    const QRegularExpression rate(QStringLiteral("^[0-9.]+(B|KB)/s$"));
    QTRY_VERIFY_WITH_TIMEOUT(rate.match(w.RzStatusPane_PortSend->rate()).hasMatch(), kWaitMs);
    for (int k = 0; k < 100 && w.RzStatusPane_PortRev->rate().isEmpty(); ++k) {
        QVERIFY(pty->line().send(std::string(100, 'r')));
        QTest::qWait(50);
    }
    QVERIFY(rate.match(w.RzStatusPane_PortRev->rate()).hasMatch());
    QVERIFY(w.RzStatusPane_PortSend->text().endsWith(QStringLiteral("Byte")));
    QCOMPARE(w.RzStatusPane_TcpSend->rate(), QString());  // the other side had no traffic
    w.CB_PortTimeSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.RzStatusPane_PortSend->rate(), QString(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(w.RzStatusPane_PortRev->rate(), QString(), kWaitMs);
}

QTEST_MAIN(SendBoxTest)
#include "send_box_test.moc"
