// The message dialog: button sets, captions, answers, keyboard order, layout, queueing, the exit
// confirmation of the main window, and TcmButton's auto-size.
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <functional>

#include "cmButton.h"
#include "cmForm.h"
#include "cmInfoDlg.h"
#include "cmLocale.h"
#include "message_box.h"
#include "stand_in_window.h"

namespace {

QWidget* shownDialog() {
    QWidget* modal = QApplication::activeModalWidget();
    return modal && modal->objectName() == "cmInfoDlg" && modal->isVisible() ? modal : nullptr;
}

// Runs act on the next message dialog once it shows (polling, since the dialog runs its own loop).
void whenDialogShows(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer(qApp);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (QWidget* dialog = shownDialog()) {
            timer->deleteLater();
            timer->stop();
            act(dialog);
        }
    });
    timer->start(10);
}

TcmButton* button(QWidget* dialog, int k) {
    return dialog->findChild<TcmButton*>(QString("cmButton%1").arg(k));
}

// What the dialog showed.
struct Shown {
    QString title, text;
    QStringList captions;  // of the shown buttons, rightmost first
    QString firstFocus;    // the button that has the focus when it shows
    QRect geometry;
    QList<QRect> buttonGeometry;  // of the shown buttons, rightmost first
    QRect labelGeometry, imageGeometry;
    int minimumWidth = 0;
};

Shown describe(QWidget* dialog) {
    Shown s;
    s.title = dialog->windowTitle();
    s.geometry = dialog->geometry();
    s.minimumWidth = dialog->minimumWidth();
    s.labelGeometry = dialog->findChild<QLabel*>("cmInfoDlgText")->geometry();
    s.text = dialog->findChild<QLabel*>("cmInfoDlgText")->text();
    s.imageGeometry = dialog->findChild<QLabel*>("cmInfoDlgImage")->geometry();
    for (int k = 0; k < 4; ++k) {
        TcmButton* b = button(dialog, k);
        if (b->isHidden()) continue;
        s.captions << b->text();
        s.buttonGeometry << b->geometry();
    }
    if (QWidget* focus = dialog->focusWidget()) s.firstFocus = focus->objectName();
    return s;
}

// Shows a message and answers it: "button0".."button3" click that button, "close" the skin's close
// button, "escape" and "enter" press that key.
int answer(unsigned flags, const QString& how, Shown* shown = nullptr, const QString& text = "Text") {
    whenDialogShows([how, shown](QWidget* dialog) {
        if (shown) *shown = describe(dialog);
        if (how.startsWith("button")) {
            button(dialog, how.mid(6).toInt())->click();
        } else if (how == "close") {
            dialog->findChild<TcmForm*>()->SysButton(TcmForm::TagClose)->click();
        } else {
            QTest::keyClick(dialog->focusWidget(), how == "enter" ? Qt::Key_Return : Qt::Key_Escape);
        }
    });
    return cmMessageDlg(text, "Caption", flags);
}

}  // namespace

class TestCmDialog : public QObject {
    Q_OBJECT
private slots:
    void init() { cmSetDlgStyle(1, 1); }
    void answersAndCaptions_data();
    void answersAndCaptions();
    void defaultButtonComesFirstInKeyboardOrder();
    void exitConfirmationLayout();
    void iconNumberChoosesTheImage_data();
    void iconNumberChoosesTheImage();
    void requestWhileShowingIsQueued();
    void programMessagesGoThroughTheDialog();
    void mainWindowClosesOnlyOnYes();
    void buttonAutoSize_data();
    void buttonAutoSize();
};

void TestCmDialog::answersAndCaptions_data() {
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("captions");
    const QStringList noYes = {"否", "是"};
    QTest::newRow("36: 是 answers 6") << 36u << 1 << "button1" << 6 << noYes;
    QTest::newRow("36: 否 answers 7") << 36u << 1 << "button0" << 7 << noYes;
    QTest::newRow("36: close button answers 0") << 36u << 1 << "close" << 0 << noYes;
    QTest::newRow("36: Escape answers 0") << 36u << 1 << "escape" << 0 << noYes;
    QTest::newRow("36: Enter presses the focused 否") << 36u << 1 << "enter" << 7 << noYes;
    QTest::newRow("36, language 0: Yes") << 36u << 0 << "button1" << 6 << QStringList{"No", "Yes"};
    QTest::newRow("1: Cancel answers 2") << 1u << 0 << "button0" << 2 << QStringList{"Cancel", "OK"};
    QTest::newRow("1: OK answers 1") << 1u << 0 << "button1" << 1 << QStringList{"Cancel", "OK"};
    QTest::newRow("0: OK") << 0u << 1 << "button0" << 1 << QStringList{"确定"};
    QTest::newRow("2: Abort") << 2u << 0 << "button2" << 3 << QStringList{"Ignore", "Retry", "Abort"};
    QTest::newRow("3: No") << 3u << 1 << "button1" << 7 << QStringList{"取消", "否", "是"};
    QTest::newRow("5: Retry") << 5u << 1 << "button1" << 4 << QStringList{"取消", "重试"};
    QTest::newRow("6, user captions: third answers 2")
        << 6u << 0 << "button2" << 2 << QStringList{"Later", "Now"};
}

void TestCmDialog::answersAndCaptions() {
    QFETCH(unsigned, flags);
    QFETCH(int, language);
    QFETCH(QString, how);
    QFETCH(int, result);
    QFETCH(QStringList, captions);
    cmSetDlgStyle(language, 1);
    cmInfo().SetUserCaption(0, "Later");
    cmInfo().SetUserCaption(2, "Now");
    Shown shown;
    QCOMPARE(answer(flags, how, &shown), result);
    QCOMPARE(shown.captions, captions);
    QCOMPARE(shown.title, QString("Caption"));
    QVERIFY(!cmInfo().Busy());
    // Buttons from the right edge leftwards, 5 apart, their bottoms 15 above the window's.
    int right = shown.geometry.width() - 10;
    for (const QRect& g : shown.buttonGeometry) {
        QCOMPARE(g.right() + 1, right);
        QCOMPARE(g.bottom() + 1, shown.geometry.height() - 15);
        right = g.left() - 5;
    }
}

void TestCmDialog::defaultButtonComesFirstInKeyboardOrder() {
    Shown shown;
    answer(36, "close", &shown);
    QCOMPARE(shown.firstFocus, QString("cmButton0"));  // 否
    answer(36 | 0x100, "close", &shown);
    QCOMPARE(shown.firstFocus, QString("cmButton1"));  // 是

    // Order after the first: descending numbers, wrapping round, hidden buttons left out.
    QStringList order;
    whenDialogShows([&](QWidget* dialog) {
        QWidget* w = dialog->focusWidget();
        for (int i = 0; i < 3; ++i, w = w->nextInFocusChain()) {
            while (!qobject_cast<TcmButton*>(w) || w->isHidden()) w = w->nextInFocusChain();
            order << w->objectName();
        }
        button(dialog, 0)->click();
    });
    cmMessageDlg("Text", "Caption", 2 | 0x100);
    QCOMPARE(order, (QStringList{"cmButton1", "cmButton0", "cmButton2"}));
}

void TestCmDialog::exitConfirmationLayout() {
    Shown shown;
    const QString text = QString::fromUtf8("退出确认？");
    answer(36, "close", &shown, text);
    QCOMPARE(shown.text, text);

    // Every character has its glyph in the dialog's font, and the label is wide enough for the text.
    const QFontMetrics metrics(cmSongFont(12));
    for (QChar c : text) QVERIFY(metrics.inFont(c));
    QVERIFY(shown.labelGeometry.width() >= metrics.horizontalAdvance(text));

    // Short captions give buttons of 60; the buttons need 35 + 2 × 65.
    QCOMPARE(shown.buttonGeometry.at(0).width(), 60);
    QCOMPARE(shown.buttonGeometry.at(1).width(), 60);
    QVERIFY(shown.minimumWidth >= 165);

    // Width: text + icon + 20, at least the skin's and the buttons' minimum; height from the taller of
    // text and icon.
    const int width =
        std::max(shown.labelGeometry.width() + shown.imageGeometry.width() + 20, shown.minimumWidth);
    QCOMPARE(shown.geometry.width(), width);
    QCOMPARE(shown.geometry.height(),
             std::max(std::max(shown.labelGeometry.height() + 53, shown.imageGeometry.height()) + 65, 100));

    // The question icon (32 + 30) at 10, 38; the text right of it, between the band and the buttons,
    // inside the window.
    QCOMPARE(shown.imageGeometry, QRect(10, 38, 62, 62));
    const QRect window(QPoint(0, 0), shown.geometry.size());
    QVERIFY(window.contains(shown.labelGeometry));
    QVERIFY(shown.labelGeometry.left() >= shown.imageGeometry.right() + 1);
    QVERIFY(shown.labelGeometry.top() >= 30);
    QVERIFY(shown.labelGeometry.bottom() < shown.buttonGeometry.at(0).top());
}

void TestCmDialog::iconNumberChoosesTheImage_data() {
    QTest::addColumn<unsigned>("flags");
    QTest::addColumn<QSize>("imageSize");
    QTest::newRow("0: no icon, no room") << 0u << QSize(0, 0);
    QTest::newRow("1 to 4: 32 x 32 + 30") << 0x10u << QSize(62, 62);
    QTest::newRow("4") << 0x40u << QSize(62, 62);
    QTest::newRow("5: the application's icon, here none") << 0x50u << QSize(30, 30);
}

void TestCmDialog::iconNumberChoosesTheImage() {
    QFETCH(unsigned, flags);
    QFETCH(QSize, imageSize);
    Shown shown;
    answer(flags, "button0", &shown);
    QCOMPARE(shown.imageGeometry.size(), imageSize);
}

void TestCmDialog::requestWhileShowingIsQueued() {
    QStringList shownTexts;
    int secondAnswer = -1;
    whenDialogShows([&](QWidget* first) {
        shownTexts << describe(first).text;
        // A message while this one shows is not shown now, answers 0 at once, and shows after.
        secondAnswer = cmMessageDlg("second", "Caption", 0);
        QCOMPARE(shownDialog(), first);
        whenDialogShows([&](QWidget* second) {
            shownTexts << describe(second).text;
            button(second, 0)->click();
        });
        button(first, 1)->click();
    });
    QCOMPARE(cmMessageDlg("first", "Caption", 36), 6);
    QCOMPARE(secondAnswer, 0);
    QTRY_COMPARE(shownTexts, (QStringList{"first", "second"}));
    QTRY_VERIFY(!cmInfo().Busy());
}

void TestCmDialog::programMessagesGoThroughTheDialog() {
    cmInstallMessagePresenter();
    Shown shown;
    whenDialogShows([&](QWidget* dialog) {
        shown = describe(dialog);
        button(dialog, 0)->click();
    });
    QCOMPARE(platform::messageBox(nullptr, QString::fromUtf8("升级已完成!"), QString::fromUtf8("提示"),
                                  platform::mb::IconInformation),
             platform::id::Ok);
    QCOMPARE(shown.title, QString::fromUtf8("提示"));
    QCOMPARE(shown.captions, QStringList{"确定"});
    platform::setMessagePresenter({});
}

void TestCmDialog::mainWindowClosesOnlyOnYes() {
    StandInMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // 否, then the dialog's close button, then 是.
    const QList<std::function<void(QWidget*)>> answers = {
        [](QWidget* dialog) { button(dialog, 0)->click(); },
        [](QWidget* dialog) { dialog->findChild<TcmForm*>()->SysButton(TcmForm::TagClose)->click(); },
        [](QWidget* dialog) { button(dialog, 1)->click(); },
    };
    for (int i = 0; i < answers.size(); ++i) {
        QVERIFY(window.isVisible());
        whenDialogShows(answers[i]);
        window.Skin()->SysButton(TcmForm::TagClose)->click();  // the main window's own close button
        QTRY_COMPARE(window.Confirmations.size(), i + 1);
    }
    QCOMPARE(window.Confirmations, (QList<int>{7, 0, 6}));
    QTRY_VERIFY(!window.isVisible());
}

void TestCmDialog::buttonAutoSize_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("wide");
    QTest::newRow("是: minimum width") << "是" << false;
    QTest::newRow("Cancel: minimum width") << "Cancel" << false;
    QTest::newRow("long caption: caption + 15") << "Upload the firmware again" << true;
}

void TestCmDialog::buttonAutoSize() {
    QFETCH(QString, caption);
    QFETCH(bool, wide);
    QWidget parent;
    parent.setFont(cmSongFont(12));
    TcmButton b(&parent);
    b.SetConstraints({.minWidth = 60});
    b.resize(60, 25);
    b.EnableAutoSize(true);
    b.SetCaption(caption);
    const QFontMetrics metrics(b.font());
    const int textWidth = metrics.horizontalAdvance(caption);
    QCOMPARE(textWidth + 15 > 60, wide);
    QCOMPARE(b.width(), std::max(60, textWidth + 15));
    QCOMPARE(b.height(), metrics.height() + 15);
    QCOMPARE(b.TextPos(), QPoint((b.width() - textWidth) / 2, (b.height() - metrics.height()) / 2));

    b.SetConstraints({.minWidth = 60, .maxWidth = 70});
    QCOMPARE(b.width(), std::min(70, std::max(60, textWidth + 15)));
    b.EnableAutoSize(false);
    b.SetCaption("x");
    QCOMPARE(b.width(), std::min(70, std::max(60, textWidth + 15)));  // without auto-size it keeps its size
}

QTEST_MAIN(TestCmDialog)
#include "test_cm_dialog.moc"
