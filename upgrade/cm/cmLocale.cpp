#include "cmLocale.h"

#include <QFontDatabase>
#include <QStringList>

int cmLanguageOf(const QLocale& locale) {
    return locale.language() == QLocale::Chinese && locale.territory() == QLocale::China ? 1 : 0;
}

QFont cmSongFont(int pixelSize, bool bold) {
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        for (const char* name : {"宋体", "Noto Serif CJK SC", "Noto Sans CJK SC"}) {
            const QString candidate = QString::fromUtf8(name);
            if (installed.contains(candidate)) return candidate;
        }
        return QString::fromUtf8("宋体");
    }();
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}
