#pragma once
// Language and fonts shared by the skin and the message dialog.
#include <QFont>
#include <QLocale>

// 1 for Chinese as written in China (the captions and hints in Chinese), otherwise 0 (English).
int cmLanguageOf(const QLocale& locale);
inline int cmSystemLanguage() {
    return cmLanguageOf(QLocale::system());
}

// The Song typeface the windows are designed with, at a pixel size (11 points on a 96 dpi screen are
// 15 pixels, 9 points 12). Where that face is not installed, a Song-style CJK face that is, so that
// Chinese text always has its glyphs.
QFont cmSongFont(int pixelSize, bool bold = false);
