// modkeeper: the module upgrade assistant.
#include <QApplication>

#include "cmInfoDlg.h"
#include "modkeeper_program.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Every message of the program is shown by its own dialog.
    cmInstallMessagePresenter();
    return runModkeeper();
}
