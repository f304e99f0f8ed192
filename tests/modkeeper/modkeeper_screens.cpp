// Screenshots of modkeeper's window as a person sees it, on a real X server (run under on_xvfb
// inside the lab's dplab-pc, with or without a window manager): a virtual module found, chosen and
// its version read (a version written in markup, which must show as text), the window active and
// inactive, its skinned exit confirmation active and inactive, answered with 否, an upgrade with
// keys typed while it runs, and the window made taller. The program fails when a text of the window
// or the dialog has no glyph in its font or does not fit its control (unless its tip shows it
// whole), when the screen does not show the skin's picture as the only frame, when the inactive
// skin is not grey, when the markup formats the version, when typed keys reach a field, or when the
// taller window shows an address holder or an URL label without underline. The screenshots go to
// the folder given as argument.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <cstdio>

#include "UnitNet.h"
#include "child_process.h"
#include "cmButton.h"
#include "cmForm.h"
#include "cmIPEdit.h"
#include "cmInfoDlg.h"
#include "cmLocale.h"
#include "lab.h"
#include "modal_answer.h"
#include "screen_checks.h"
#include "virtual_module.h"

using namespace screens;
using namespace std::chrono_literals;

namespace {

// A module answering its version with markup.
const char* const kMarkupVersion = "<b>V2</b><font color=red size=7>RED</font>";

// Room a control's frame and margins leave for its text, each side.
constexpr int kButtonPadding = 3;
constexpr int kEditPadding = 4;
constexpr int kComboArrow = 20;

// The text a control shows and the width it has for it; none for controls without text.
struct ShownText {
    QString text;
    int room = 0;
};

ShownText shownText(const QWidget* w) {
    if (auto* l = qobject_cast<const QLabel*>(w)) return {l->text(), l->contentsRect().width()};
    if (auto* b = qobject_cast<const QPushButton*>(w)) return {b->text(), b->width() - 2 * kButtonPadding};
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return {e->text(), e->width() - 2 * kEditPadding};
    if (auto* g = qobject_cast<const QGroupBox*>(w)) return {g->title(), g->width()};
    if (auto* c = qobject_cast<const QComboBox*>(w)) return {c->currentText(), c->width() - kComboArrow};
    return {};
}

// Every text the person sees has its glyphs and fits its control: labels, buttons, edits, group
// titles, the adapter box and the module lines.
void checkTexts(const QWidget& root) {
    for (const QWidget* w : root.findChildren<QWidget*>()) {
        if (!w->isVisible() || w->visibleRegion().isEmpty()) continue;
        const ShownText s = shownText(w);
        if (s.text.isEmpty()) continue;
        checkGlyphs(w->font(), s.text);
        const int width = QFontMetrics(w->font()).horizontalAdvance(s.text);
        if (width > s.room && qobject_cast<const QLabel*>(w)) {
            check(QTextDocumentFragment::fromHtml(w->toolTip()).toPlainText() == s.text,
                  QString("\"%1\" is cut in %2 and shown whole in its tip").arg(s.text, w->objectName()));
            continue;
        }
        check(
            width <= s.room,
            QString("\"%1\" fits %2 (%3 of %4 pixels)").arg(s.text, w->objectName()).arg(width).arg(s.room));
    }
    if (auto* list = root.findChild<QListWidget*>("ListBox_IP_Port")) {
        for (int i = 0; i < list->count(); ++i) {
            const QString line = list->item(i)->text();
            check(QFontMetrics(list->font()).horizontalAdvance(line) <= list->viewport()->width(),
                  "module line \"" + line + "\" fits the list");
        }
    }
}

template <class W>
W* control(const QWidget& window, const char* name) {
    W* w = window.findChild<W*>(name);
    if (!w) qFatal("no control %s", name);
    return w;
}

// What the X server shows of a widget.
QImage onScreen(const QWidget& w) {
    const QPoint at = w.mapToGlobal(QPoint(0, 0));
    return w.screen()->grabWindow(0, at.x(), at.y(), w.width(), w.height()).toImage();
}

// Finds the module, chooses it and reads its version, as a person would.
void findModule(TFormNet& window) {
    auto* list = control<QListWidget>(window, "ListBox_IP_Port");
    QTest::mouseClick(control<QPushButton>(window, "Button2"), Qt::LeftButton);
    check(QTest::qWaitFor([&] { return list->count() == 1; }, 10000), "the module is listed");
    if (list->count() != 1) return;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    QTest::mouseClick(control<QPushButton>(window, "Button4"), Qt::LeftButton);
    auto* version = control<QLabel>(window, "LaVersion");
    check(QTest::qWaitFor([&] { return !version->text().isEmpty(); }, 10000), "its version is shown");
    control<QLineEdit>(window, "Edt_Path")->setText(QString::fromUtf8("/srv/固件/app.bin"));
}

// The version written in markup shows as its characters: the text is the markup, and no red
// (its colour) reaches the screen.
void checkMarkupShownAsText(const TFormNet& window) {
    auto* version = control<QLabel>(window, "LaVersion");
    check(version->text() == QString::fromUtf8(kMarkupVersion),
          "the version is the module's text: " + version->text());
    const QImage shown = onScreen(*version);
    int red = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QColor c = shown.pixelColor(x, y);
            red += c.red() > 160 && c.green() < 90 && c.blue() < 90;
        }
    check(red == 0, QString("the markup does not colour the version (%1 red pixels)").arg(red));
}

// Keys typed on the window while an upgrade runs reach no field: the upgrade button, disabled as
// the upgrade starts, does not hand the keyboard to the MAC serial.
void upgradeWhileTyping(TFormNet& window, const QString& firmware) {
    control<QLineEdit>(window, "Edt_Path")->setText(firmware);
    auto* upgrade = control<QPushButton>(window, "But_UpData");
    const QString completed = QString::fromUtf8("升级已完成!");
    QString message;
    const QString failure = kittest::answerModal(
        [&] {
            upgrade->setFocus();
            QTest::mouseClick(upgrade, Qt::LeftButton);
            const QWidget* focus = QApplication::focusWidget();
            check(!qobject_cast<const QLineEdit*>(focus),
                  "the keyboard is in no field once the upgrade starts (" +
                      (focus ? focus->objectName() : QString("none")) + ")");
            QProcess typing;
            typing.start("xdotool", {"type", "--delay", "20", "12"});
            static_cast<void>(QTest::qWaitFor([&] { return typing.state() == QProcess::NotRunning; }, 5000));
            static_cast<void>(QTest::qWaitFor([&] { return message == completed; }, 30000));
        },
        [](QWidget* w) { return w->objectName() == "cmInfoDlg"; },
        [&](QWidget* dialog) {
            message = dialog->findChild<QLabel*>("cmInfoDlgText")->text();
            dialog->findChild<TcmButton*>("cmButton0")->click();
        },
        std::chrono::seconds(30));
    check(failure.isEmpty() && message == completed, "the upgrade completes: " + message + failure);
    for (const char* name : {"Edit_Num1", "Edit_Num2", "Edt_Path", "Edt_ComputerIP"}) {
        const QString text = control<QLineEdit>(window, name)->text();
        check(!text.contains("12"), QString("%1 took no typed key (%2)").arg(name, text));
    }
}

// Made taller, the window shows the maker's link, underlined, and still no address holder.
void taller(TFormNet& window, const QString& folder) {
    takeFocusBack(window);
    check(waitForState(Qt::ApplicationActive), "application active after the upgrade");
    window.resize(window.width(), window.height() + 60);
    auto* link = control<QLabel>(window, "RzURLLabel1");
    check(QTest::qWaitFor([&] { return !link->visibleRegion().isEmpty(); }, 5000), "the maker's link shows");
    shoot(window, window.findChild<TcmForm*>(), false, folder, "modkeeper_taller.png");
    // The underline: a row of the link's colour under the text, as wide as most of it.
    const QImage shown = onScreen(*link);
    const QColor ink = link->palette().color(QPalette::WindowText);
    const int textWidth = std::min(link->width(), QFontMetrics(link->font()).horizontalAdvance(link->text()));
    int longest = 0;
    for (int y = 0; y < shown.height(); ++y) {
        int run = 0;
        for (int x = 0; x < shown.width(); ++x) {
            const QColor c = shown.pixelColor(x, y);
            const bool inked =
                qAbs(c.red() - ink.red()) + qAbs(c.green() - ink.green()) + qAbs(c.blue() - ink.blue()) < 90;
            run = inked ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    }
    check(longest >= textWidth * 8 / 10,
          QString("the maker's link is underlined (a line of %1 of %2 pixels)").arg(longest).arg(textWidth));
    for (const TcmIPEdit* holder : window.findChildren<TcmIPEdit*>())
        check(!holder->isVisible(), holder->objectName() + " stays hidden");
}

// The exit confirmation from the skin's close button, shot active and inactive, answered with 否.
void confirmAndStay(TFormNet& window, const QString& folder) {
    bool seen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || dialog->objectName() != "cmInfoDlg" || !dialog->isVisible()) return;
        poll.stop();
        seen = true;
        check(QTest::qWaitForWindowExposed(dialog), "confirmation shown");
        check(waitForState(Qt::ApplicationActive), "application active with the confirmation");
        checkTexts(*dialog);
        const TcmForm* skin = dialog->findChild<TcmForm*>();
        checkOnlyFrame(*dialog, skin, "the confirmation");
        shootActiveAndInactive(*dialog, skin, folder, "confirm", "screen_confirm_inactive.png");
        dialog->findChild<TcmButton*>("cmButton0")->click();  // 否
    });
    poll.start(20);
    window.findChild<TcmForm*>()->SysButton(TcmForm::TagClose)->click();
    check(QTest::qWaitFor([&] { return seen && !QApplication::activeModalWidget(); }, 30000),
          "confirmation answered");
    check(window.isVisible() && window.Engine().linkActive(), "否 keeps the window open with its link");
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc == 2 && QString(argv[1]) == kDecoyArgument) return runDecoy();
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    if (!kittest::lab::insidePc()) {
        std::fprintf(stderr, "modkeeper_screens broadcasts and runs only inside the lab's dplab-pc\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    cmInstallMessagePresenter();  // as modkeeper does

    kittest::TempDir dir;
    const std::string firmware = dir.file("固件.bin");
    kittest::writeFile(firmware, std::string(300, 'x'));
    const auto modsim = kittest::startModsim({"--version", kMarkupVersion}, kittest::lab::moduleNamespace(1));

    upgrade::EngineSettings fast;  // an upgrade in a few seconds
    fast.tickMs = 100;
    fast.finalTickMs = 300;
    TFormNet window(fast);
    window.show();
    check(QTest::qWaitForWindowExposed(&window), "main window shown");
    window.activateWindow();
    check(waitForState(Qt::ApplicationActive), "application active");
    findModule(window);
    checkMarkupShownAsText(window);
    checkGlyphs(cmSongFont(15, true), window.findChild<TcmForm*>()->Caption());
    checkTexts(window);
    checkOnlyFrame(window, window.findChild<TcmForm*>(), "modkeeper's window");
    shootActiveAndInactive(window, window.findChild<TcmForm*>(), folder, "modkeeper");
    takeFocusBack(window);
    check(waitForState(Qt::ApplicationActive), "application active again");

    confirmAndStay(window, folder);
    upgradeWhileTyping(window, QString::fromStdString(firmware));
    taller(window, folder);

    std::printf("%d failed\n", failures());
    return failures() == 0 ? 0 : 1;
}
