#pragma once
// The library's bitmap resources, drawn by bitmaps/draw_bitmaps.cpp at build time and compiled in.
#include <QImage>
#include <QString>

// The resource of that name ("BKMESSAGEBOX", "dlgClose", "cmInfoDlgIcon2", ...); a null image when
// there is none.
QImage cmLoadBitmap(const QString& name);
