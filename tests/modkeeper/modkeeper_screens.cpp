// Screenshots of modkeeper's window as a person sees it, on a real X server (run under xvfb-run
// inside the lab's dplab-pc): a virtual module found, chosen and its version read, the window
// active and inactive, then its skinned exit confirmation active and inactive, answered with 否.
// The program fails when a text of the window or the dialog has no glyph in its font or does not
// fit its control, when the screen does not show the skin's picture, or when the inactive skin is
// not grey. The screenshots go to the folder given as argument.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "UnitNet.h"
#include "child_process.h"
#include "cmButton.h"
#include "cmForm.h"
#include "cmInfoDlg.h"
#include "cmLocale.h"
#include "lab.h"
#include "screen_checks.h"

using namespace screens;
using namespace std::chrono_literals;

namespace {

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
        shoot(*dialog, skin, false, folder, "confirm_active.png");
        Decoy decoy;
        decoy.start();
        check(waitForState(Qt::ApplicationInactive), "application inactive with the confirmation");
        shoot(*dialog, skin, true, folder, "confirm_inactive.png");
        check(window.screen()->grabWindow(0).save(folder + "/screen_confirm_inactive.png"),
              "saved screen_confirm_inactive.png");
        decoy.stop();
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

    kittest::ChildProcess modsim({kittest::kitBinary("modsim")}, kittest::lab::moduleNamespace(1));
    check(modsim.waitForStderr("modsim: ready", 10s), "virtual module started");

    TFormNet window;
    window.show();
    check(QTest::qWaitForWindowExposed(&window), "main window shown");
    window.activateWindow();
    check(waitForState(Qt::ApplicationActive), "application active");
    findModule(window);
    checkGlyphs(cmSongFont(15, true), window.findChild<TcmForm*>()->Caption());
    checkTexts(window);
    checkOnlyFrame(window, window.findChild<TcmForm*>(), "modkeeper's window");
    shoot(window, window.findChild<TcmForm*>(), false, folder, "modkeeper_active.png");

    Decoy decoy;
    decoy.start();
    check(waitForState(Qt::ApplicationInactive), "application inactive");
    shoot(window, window.findChild<TcmForm*>(), true, folder, "modkeeper_inactive.png");
    decoy.stop();
    takeFocusBack(window);
    check(waitForState(Qt::ApplicationActive), "application active again");

    confirmAndStay(window, folder);

    std::printf("%d failed\n", failures());
    return failures() == 0 ? 0 : 1;
}
