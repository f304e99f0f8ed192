#include "program_icon.h"

#include <QDirIterator>
#include <QGuiApplication>
#include <QImageReader>

QIcon programIcon(const QString& program) {
    QIcon icon;
    // :/icons/<N>x<N>/apps/<program>.png
    QDirIterator sizes(QStringLiteral(":/icons"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (sizes.hasNext()) {
        const QString file = sizes.next() + QStringLiteral("/apps/") + program + QStringLiteral(".png");
        if (QFile::exists(file)) icon.addFile(file, QImageReader(file).size());
    }
    return icon;
}

void useProgramIcon(const QString& program) {
    QGuiApplication::setWindowIcon(programIcon(program));
    QGuiApplication::setDesktopFileName(program);
}
