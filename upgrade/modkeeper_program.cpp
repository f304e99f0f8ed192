#include "modkeeper_program.h"

#include <QApplication>
#include <exception>

#include "UnitNet.h"
#include "message_box.h"
#include "session_end.h"
#include "settings.h"
#include "single_instance.h"

int runModkeeper(const upgrade::EngineSettings& settings) {
    try {
        platform::SingleInstanceLock lock(kModkeeperInstanceLock);
        if (!lock.held()) {
            platform::messageBox(nullptr, QString::fromUtf8("程序已经运行!"), QString::fromUtf8("Talvo电子"),
                                 platform::mb::Ok);
            return 0;
        }
        // The end of the session ends every message loop, also one that runs while the window is
        // being built (the port warning); the window, once built, closes without asking.
        platform::SessionEnd session;
        QObject::connect(&session, &platform::SessionEnd::ended, [] { QCoreApplication::exit(0); });
        // The MAC store a production line shares, when kit.ini names one (modkeeper/macStore).
        upgrade::EngineSettings chosen = settings;
        if (chosen.macStore.empty())
            chosen.macStore = platform::choice(QStringLiteral("modkeeper/macStore"), {}).toStdString();
        TFormNet FormNet(chosen);
        if (session.hasEnded()) return 0;
        QObject::connect(&session, &platform::SessionEnd::ended, &FormNet,
                         [&FormNet] { FormNet.EndSession(); });
        FormNet.show();
        QApplication::exec();
    } catch (const std::exception& e) {
        platform::showErrorBox(QString::fromUtf8(e.what()));
    } catch (...) {
        platform::showErrorBox(QString());
    }
    return 0;
}
