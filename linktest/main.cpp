// duoport, the link test assistant: a serial port pane and a network pane side by side.
#include <QApplication>

#include "program.h"
#include "program_icon.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    useProgramIcon(QStringLiteral("duoport"));
    return runDuoport();
}
