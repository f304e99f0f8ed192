#include "cmBitmaps.h"

#include <QFile>

QImage cmLoadBitmap(const QString& name) {
    const QString path = QStringLiteral(":/cm/") + name + QStringLiteral(".png");
    return QFile::exists(path) ? QImage(path) : QImage();
}
