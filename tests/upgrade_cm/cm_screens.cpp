// Screenshots of the skinned main window and of its exit confirmation, with the application active
// and inactive, taken from a real X server (run under xvfb-run). Another process of this program takes
// the input focus to make the application inactive. The screenshots are written to the folder given
// as argument; the program fails when what the X server shows is not the skin's picture, when the
// inactive skin is not grey, or when a text of the skin or the dialog has no glyph in its font.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "cmButton.h"
#include "cmForm.h"
#include "cmInfoDlg.h"
#include "cmLocale.h"
#include "screen_checks.h"
#include "stand_in_window.h"

using namespace screens;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc == 2 && QString(argv[1]) == kDecoyArgument) return runDecoy();
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    cmSetDlgStyle(1, 1);  // as the upgrade assistant sets it: Chinese captions, skinned

    StandInMainWindow window;
    window.show();
    check(QTest::qWaitForWindowExposed(&window), "main window shown");
    window.activateWindow();
    check(waitForState(Qt::ApplicationActive), "application active");
    checkGlyphs(cmSongFont(15, true), window.Skin()->Caption());
    checkOnlyFrame(window, window.Skin(), "main window");
    checkTitleBandMoves(window, "main window");
    shootActiveAndInactive(window, window.Skin(), folder, "main");
    takeFocusBack(window);
    check(waitForState(Qt::ApplicationActive), "application active again");

    // The exit confirmation, from the skin's close button; answered with 否.
    bool dialogSeen = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog || dialog->objectName() != "cmInfoDlg") return;
        poll.stop();
        dialogSeen = true;
        check(QTest::qWaitForWindowExposed(dialog), "confirmation shown");
        check(waitForState(Qt::ApplicationActive), "application active with the confirmation");
        const TcmForm* skin = dialog->findChild<TcmForm*>();
        checkOnlyFrame(*dialog, skin, "confirmation");
        checkGlyphs(dialog->font(), dialog->findChild<QLabel*>("cmInfoDlgText")->text());
        for (const TcmButton* b : dialog->findChildren<TcmButton*>()) {
            if (b->isHidden()) continue;
            checkGlyphs(b->font(), b->text());
            check(QFontMetrics(b->font()).horizontalAdvance(b->text()) + 15 <= b->width(),
                  b->text() + " fits its button");
        }
        // The whole screen too: the confirmation over the grey main window.
        shootActiveAndInactive(*dialog, skin, folder, "confirm", "screen_inactive.png");
        dialog->findChild<TcmButton*>("cmButton0")->click();  // 否
    });
    poll.start(20);
    window.Skin()->SysButton(TcmForm::TagClose)->click();
    check(QTest::qWaitFor([&] { return window.Confirmations.size() == 1; }, 30000), "confirmation answered");
    check(dialogSeen, "confirmation seen");
    check(window.Confirmations.value(0) == 7 && window.isVisible(), "否 keeps the window open");

    std::printf("%d failed\n", failures());
    return failures() == 0 ? 0 : 1;
}
