#include "settings.h"

#include <QSettings>

namespace platform {

MakerInfo makerInfo() {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Talvo", "kit");
    return {settings.value("maker/name", QStringLiteral("Talvo电子")).toString(),
            settings.value("maker/web", QStringLiteral("https://www.talvoelec.example/")).toString()};
}

}  // namespace platform
