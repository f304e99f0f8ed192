#include "program.h"

#include <QApplication>
#include <exception>

#include "Umain.h"
#include "message_box.h"
#include "session_end.h"
#include "single_instance.h"

int runDuoport() {
    try {
        // The end of the session (log-off, shutdown, kill) closes the windows the way the user
        // would, so the network side is shut down and the program ends normally.
        platform::SessionEnd session;
        QObject::connect(&session, &platform::SessionEnd::ended, [] {
            QApplication::closeAllWindows();
            QCoreApplication::exit(0);
        });
        platform::SingleInstanceLock lock(kInstanceLockName);
        if (!lock.held()) {
            platform::messageBox(nullptr, QStringLiteral("程序已经运行!"), QStringLiteral("Talvo电子"));
            return 0;
        }
        TFrmMain window;
        window.show();
        QApplication::exec();
    } catch (const std::exception& e) {
        platform::showErrorBox(QString::fromUtf8(e.what()));
    }
    return 0;
}
